// Cloud replies: any bytes are decoded as the HTTP client decodes a reply
// body, then read as the id-and-token, account and accept replies into
// credential records, and as the account document's data command. Each
// reader answers a code; a success writes no field its reply does not own.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/streams/OrnMemoryStream.h"
#include "cloud/api/CQCloudReplies.h"
#include "cloud/api/CQHttpClient.h"
#include "document/CQQueryParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    OrnMemoryStream bytes(data, size);
    OrnWideString text;
    if (OrnFailed(CQDecodeReplyText(bytes, text))) {
        return 0;
    }
    const std::u16string_view view(text.Data(), text.Length());
    {
        CQCloudCredentials record;
        if (OrnSucceeded(CQReadIdAndTokenReply(view, record)) &&
            (!record.deviceId.IsEmpty() || !record.userToken.IsEmpty())) {
            std::abort();
        }
    }
    {
        CQCloudCredentials record;
        (void)CQReadAccountReply(view, record);
    }
    {
        CQCloudCredentials record;
        if (OrnSucceeded(CQReadAcceptReply(view, record)) && !record.adminToken.IsEmpty()) {
            std::abort();
        }
    }
    CQQueryParser parser(nullptr);
    std::vector<CQDataNode> commands;
    (void)parser.ParseText(view, commands);
    return 0;
}
