// Account server replies: the first two bytes are the status, the rest the
// body. Any input gives a code; a grant is a bounded, printable, non-empty
// secret, and a reader that fails leaves the grant empty.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/framework/base/OrnBaseAccountServerBackend.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const auto status = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    OrnBaseAccountGrant grant;
    const FwCode rc = OrnBaseAccountServerBackend::ReadReply(status, body, &grant);
    if (rc == fwrc::Ok) {
        if (grant.secret.empty() || grant.secret.size() > 4096) {
            std::abort();
        }
        for (const char16_t c : grant.secret) {
            if (c < 0x20 || c == 0x7F) {
                std::abort();
            }
        }
    } else if (!grant.secret.empty()) {
        std::abort();
    }
    return 0;
}
