// The clocks of the stand-in layer: system time in 100-ns units since
// 1601-01-01 (UTC) and a monotonic millisecond count. Both come from one
// replaceable clock so that tests can move time without sleeping; every
// time-limited kernel wait measures its limit on the monotonic count.
#pragma once

#include <cstdint>

namespace nt {

class INtClock {
public:
    virtual ~INtClock() = default;
    // 100-ns units since 1601-01-01 UTC.
    virtual std::uint64_t SystemTime() = 0;
    // Milliseconds since an arbitrary start; never goes back.
    virtual std::uint64_t MonotonicMs() = 0;
};

// The clock in force: the real one unless a test installed another.
INtClock& Clock();

// Installs a clock (null restores the real one). The clock must outlive its
// use; waiting threads re-check their limits against the new clock.
void SetClockForTesting(INtClock* clock);

// Whether a test replaced the real clock.
bool IsClockReplaced();

// A replaced clock calls this after it moved, so that time-limited waits
// re-check their limits.
void ClockChanged();

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochIn1601Units = 116444736000000000ull;

} // namespace nt

// Current system time, 100-ns units since 1601 (UTC).
void NtQuerySystemTime(std::uint64_t* systemTime);

// Monotonic milliseconds of the clock in force.
std::uint64_t GetTickCount64();
