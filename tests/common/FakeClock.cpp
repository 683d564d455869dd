/*
 * Installs itself as the nt clock while it lives and reports each move through ClockChanged.
 */
#include "tests/common/FakeClock.h"

FakeClock::FakeClock(std::uint64_t systemTime, std::uint64_t monotonicMs)
    : m_system(systemTime), m_monotonic(monotonicMs)
{
    nt::SetClockForTesting(this);
}

FakeClock::~FakeClock()
{
    nt::SetClockForTesting(nullptr);
}

void FakeClock::Advance(std::uint64_t ms)
{
    m_system.fetch_add(ms * 10000);
    m_monotonic.fetch_add(ms);
    nt::ClockChanged();
}

void FakeClock::JumpSystemTime(std::int64_t delta100ns)
{
    // A negative delta wraps modulo 2^64, so the addition moves the clock back.
    m_system.fetch_add(static_cast<std::uint64_t>(delta100ns));
    nt::ClockChanged();
}
