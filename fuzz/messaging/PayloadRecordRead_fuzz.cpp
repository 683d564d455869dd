// Host message payload records: any bytes give a record or a code, never a
// read out of bounds or an allocation the bytes cannot back. A record that
// was read writes to a blob that reads back to a record writing the same
// blob. The first byte picks the payload type, the rest is the blob.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "messaging/MsgPayload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    constexpr unsigned kTypes = static_cast<unsigned>(QevPayloadType::U32String) + 1;
    const auto type = static_cast<QevPayloadType>(data[0] % kTypes);
    ++data;
    --size;

    std::unique_ptr<CQMsgPayload> record = CreateMsgPayload(type);
    if (record == nullptr || OrnFailed(OrnDeserializeFromBlob(*record, data, size))) {
        return 0;
    }
    std::vector<std::uint8_t> first;
    if (OrnFailed(OrnSerializeToBlob(*record, first))) {
        std::abort();
    }
    std::unique_ptr<CQMsgPayload> again = CreateMsgPayload(type);
    std::vector<std::uint8_t> second;
    if (again == nullptr || OrnFailed(OrnDeserializeFromBlob(*again, first.data(), first.size())) ||
        OrnFailed(OrnSerializeToBlob(*again, second)) || first != second) {
        std::abort();
    }
    return 0;
}
