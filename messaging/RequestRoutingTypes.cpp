/*
 * Supplies the millisecond tick from a replaceable source, computes what is left of a time budget,
 * and creates call ids.
 */
#include "messaging/RequestRoutingTypes.h"

#include "platform/sys/OrnGuidUtils.h"

#include <atomic>
#include <chrono>

namespace {

std::uint32_t SteadyMilliseconds()
{
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::atomic<MsgTimestampSource> g_source{&SteadyMilliseconds};

} // namespace

std::uint32_t MsgGetTimestamp() { return g_source.load()(); }

void SetMsgTimestampSourceForTesting(MsgTimestampSource source)
{
    g_source.store(source != nullptr ? source : &SteadyMilliseconds);
}

std::uint32_t MsgRemainingBudget(std::uint32_t budget, std::uint32_t t0, std::uint32_t now)
{
    if (budget == kNoBudgetLimit) {
        return kNoBudgetLimit;
    }
    // Unsigned subtraction survives the wrap of the tick: t0 0xFFFFFFF0 and now 0x10 give 32
    // elapsed, so a budget of 100 leaves 68.
    const std::uint32_t elapsed = now - t0;
    if (static_cast<std::int32_t>(elapsed) < static_cast<std::int32_t>(budget)) {
        return budget - elapsed;
    }
    return 0;
}

OrnCode MsgCreateCallId(GUID& out)
{
    return OrnGuidUtils::CreateLuid(out);
}
