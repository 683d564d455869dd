// Blobs and saved memory-stream states: any bytes give an object or a code,
// never a read out of bounds or an allocation the bytes cannot back; a blob
// that was read is written again to the bytes it was read from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/streams/OrnBlob.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/WideStringStream.h"

namespace {

// A payload-like record: a u32, a wide string, then a u64.
struct Record : IOrnSerializable {
    std::uint32_t number = 0;
    std::u16string text;
    std::uint64_t stamp = 0;

    OrnCode Serialize(IOrnStream& s) override
    {
        OrnCode code = s.Write(&number, 4, nullptr);
        if (OrnSucceeded(code)) {
            code = WriteWideStringToStream(s, text);
        }
        if (OrnSucceeded(code)) {
            code = s.Write(&stamp, 8, nullptr);
        }
        return code;
    }
    OrnCode Deserialize(IOrnStream& s) override
    {
        OrnCode code = s.Read(&number, 4, nullptr);
        if (OrnSucceeded(code)) {
            code = ReadWideStringFromStream(s, text);
        }
        if (OrnSucceeded(code)) {
            code = s.Read(&stamp, 8, nullptr);
        }
        return code;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Record record;
    if (OrnSucceeded(OrnDeserializeFromBlob(record, data, size))) {
        std::vector<std::uint8_t> blob;
        if (OrnFailed(OrnSerializeToBlob(record, blob)) || blob.size() > size ||
            std::memcmp(blob.data(), data, blob.size()) != 0) {
            std::abort();
        }
    }

    OrnMemoryStream source(data, size);
    OrnMemoryStream loaded;
    if (OrnSucceeded(loaded.LoadState(&source, nullptr, 0))) {
        // An empty load may have no buffer at all: compare only bytes there are.
        if (loaded.Size() + 8 > size ||
            (loaded.Size() != 0 && std::memcmp(loaded.Data(), data + 8, loaded.Size()) != 0)) {
            std::abort();
        }
    }
    return 0;
}
