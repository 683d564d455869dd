// Blobs: the u32 little-endian version 1 followed by an object's own bytes.
// Every host payload and wire record is framed this way.
#pragma once

#include "base/streams/IOrnStream.h"
#include "platform/sys/OrnBufferTraits.h"

#include <cstdint>
#include <vector>

class IOrnSerializable {
public:
    [[nodiscard]] virtual OrnCode Serialize(IOrnStream& stream) = 0;
    [[nodiscard]] virtual OrnCode Deserialize(IOrnStream& stream) = 0;
    // After the two operations, whose slots are fixed.
    virtual ~IOrnSerializable() = default;
};

constexpr std::uint32_t kOrnBlobVersion = 1;

// Appends the blob to what the byte buffer behind `out` already holds: the
// buffer grows through its descriptor (whose failure is returned, e.g.
// 0xE0010044 from a fixed buffer that is too small) and the blob is copied
// after its previous end.
[[nodiscard]] OrnCode OrnSerializeToBlob(IOrnSerializable& object, OrnMutableBufferRef& out);
// The same into a std::vector.
[[nodiscard]] OrnCode OrnSerializeToBlob(IOrnSerializable& object, std::vector<std::uint8_t>& out);

// Reads the version (another one than 1 gives 0xE0010045 without calling
// the object), then lets the object read the rest in place.
[[nodiscard]] OrnCode OrnDeserializeFromBlob(IOrnSerializable& object, const void* data, std::uint64_t size);
