/*
 * Serves system time and monotonic milliseconds through one atomic pointer to the clock in force,
 * which starts at a real clock built on clock_gettime. The free functions at the end read through
 * that pointer. Installing a clock swaps the pointer and then wakes the kernel waits.
 */
#include "platform/nt/NtClock.h"

#include "platform/nt/KernelObject.h"

#include <atomic>
#include <ctime>

namespace nt {
namespace {

class RealClock final : public INtClock {
public:
    std::uint64_t SystemTime() override
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return kUnixEpochIn1601Units + static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull +
               static_cast<std::uint64_t>(ts.tv_nsec) / 100u;
    }
    std::uint64_t MonotonicMs() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000ull +
               static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    }
};

RealClock g_realClock;
std::atomic<INtClock*> g_clock{&g_realClock};

} // namespace

INtClock& Clock()
{
    return *g_clock.load(std::memory_order_acquire);
}

void SetClockForTesting(INtClock* clock)
{
    // The store comes before the wake, so that a woken thread which loads the pointer finds the
    // new clock.
    g_clock.store(clock != nullptr ? clock : &g_realClock, std::memory_order_release);
    ClockChanged();
}

bool IsClockReplaced()
{
    return g_clock.load(std::memory_order_acquire) != &g_realClock;
}

void ClockChanged()
{
    WakeAllWaiters();
}

} // namespace nt

void NtQuerySystemTime(std::uint64_t* systemTime)
{
    if (systemTime != nullptr) {
        *systemTime = nt::Clock().SystemTime();
    }
}

std::uint64_t GetTickCount64()
{
    return nt::Clock().MonotonicMs();
}
