/*
 * Writes and reads an object as a four-byte version followed by whatever the object serializes.
 * Both writers build the complete blob in a temporary memory stream first, so an object that fails
 * leaves the caller's buffer as it was. The reader checks the version and then hands the object
 * the same stream, positioned just after it.
 */
#include "base/streams/OrnBlob.h"

#include "base/streams/OrnMemoryStream.h"

#include <cstring>

namespace {

// The version and the object's bytes, in one owned stream.
OrnCode BuildBlob(IOrnSerializable& object, OrnMemoryStream& stream)
{
    const std::uint8_t version[4] = {kOrnBlobVersion, 0, 0, 0};
    const OrnCode code = stream.Write(version, sizeof version, nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    return object.Serialize(stream);
}

} // namespace

OrnCode OrnSerializeToBlob(IOrnSerializable& object, OrnMutableBufferRef& out)
{
    OrnMemoryStream stream;
    OrnCode code = BuildBlob(object, stream);
    if (OrnFailed(code)) {
        return code;
    }
    const std::uint64_t old = out.view.length;
    // Keeps the sum below from wrapping past 64 bits, which would ask for a smaller buffer than
    // the copy needs.
    if (old > UINT64_MAX - stream.Size()) {
        return rc::OutOfMemory;
    }
    code = out.SetLength(old + stream.Size());
    if (OrnFailed(code)) {
        return code;
    }
    std::memcpy(static_cast<std::uint8_t*>(out.view.data) + old, stream.Data(),
                static_cast<std::size_t>(stream.Size()));
    return rc::Ok;
}

OrnCode OrnSerializeToBlob(IOrnSerializable& object, std::vector<std::uint8_t>& out)
{
    OrnMemoryStream stream;
    const OrnCode code = BuildBlob(object, stream);
    if (OrnFailed(code)) {
        return code;
    }
    try {
        out.insert(out.end(), stream.Data(), stream.Data() + stream.Size());
    } catch (const std::exception&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode OrnDeserializeFromBlob(IOrnSerializable& object, const void* data, std::uint64_t size)
{
    OrnMemoryStream stream(data, size);
    std::uint8_t version[4] = {};
    const OrnCode code = stream.Read(version, sizeof version, nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    // Bytes 1, 0, 0, 0 give 1. The top byte is widened before its shift because 0x80 << 24 does
    // not fit a signed int.
    const std::uint32_t value =
        version[0] | (version[1] << 8) | (version[2] << 16) | (static_cast<std::uint32_t>(version[3]) << 24);
    if (value != kOrnBlobVersion) {
        return rc::BadData;
    }
    return object.Deserialize(stream);
}
