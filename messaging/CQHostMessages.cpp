/*
 * Encodes a payload record and appends its bytes to a caller's buffer.
 */
#include "messaging/CQHostMessages.h"

#include "base/core/OrnPropagate.h"

#include <cstring>
#include <vector>

OrnCode AppendPayloadBlob(CQMsgPayload& payload, OrnMutableBufferRef& buffer)
{
    std::vector<std::uint8_t> blob;
    OrnCode code = OrnSerializeToBlob(payload, blob);
    if (OrnFailed(code)) {
        return code;
    }
    // The old length is the write offset: 16 bytes plus a 10-byte blob give length 26, copied to
    // offset 16.
    const std::uint64_t old = buffer.view.length;
    ORN_RETURN_IF_FAILED(buffer.SetLength(old + blob.size()));
    std::memcpy(static_cast<std::uint8_t*>(buffer.view.data) + old, blob.data(), blob.size());
    return rc::Ok;
}
