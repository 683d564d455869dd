// Request-routing wire records: any bytes give a record or a code, never a
// read out of bounds or an allocation the bytes cannot back. A record that
// was read writes to bytes that read back to a record writing the same bytes.
// The first byte picks the record type, the rest is the blob.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "messaging/CQWireRecords.h"

namespace {

bool SameBytes(const ByteVector& a, const ByteVector& b)
{
    return a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Size()) == 0);
}

template <class Record>
void ReadAndRewrite(const std::uint8_t* data, std::size_t size)
{
    Record record;
    if (OrnFailed(WireDeserializeFromBlob(record, data, size))) {
        return;
    }
    ByteVector first;
    if (OrnFailed(WireSerializeToBlob(record, first))) {
        std::abort();
    }
    Record again;
    ByteVector second;
    if (OrnFailed(WireDeserializeFromBlob(again, first.Data(), first.Size())) ||
        OrnFailed(WireSerializeToBlob(again, second)) || !SameBytes(first, second)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t kind = data[0];
    ++data;
    --size;

    switch (kind % 4) {
    case 0: ReadAndRewrite<CQWireMessage>(data, size); break;
    case 1: ReadAndRewrite<CQWireReplyList>(data, size); break;
    case 2: ReadAndRewrite<CQWireDelivery>(data, size); break;
    default: ReadAndRewrite<CQWireGuidRecord>(data, size); break;
    }
    return 0;
}
