#include "platform/sys/OrnGuidUtils.h"

#include "platform/sys/OrnRandom.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<std::uint64_t> g_counter{0};

} // namespace

std::int32_t OrnGuidUtils::CreateLuid(GUID& out)
{
    std::uint64_t random = 0;
    const std::int32_t rc = OrnFillRandomBytes(&random, sizeof random);
    if (rc < 0) {
        return rc;
    }
    const std::uint64_t count = g_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    std::uint8_t bytes[16];
    std::memcpy(bytes, &count, 8);
    std::memcpy(bytes + 8, &random, 8);
    std::memcpy(&out, bytes, sizeof out);
    return 0;
}
