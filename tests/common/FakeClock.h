// A clock that tests move by hand, installed for the lifetime of the object:
// system time and the monotonic count stand still until Advance or a jump.
#pragma once

#include "platform/nt/NtClock.h"

#include <atomic>
#include <cstdint>

class FakeClock final : public nt::INtClock {
public:
    // 2026-01-01 00:00:00 UTC in 100-ns units since 1601.
    static constexpr std::uint64_t kDefaultSystemTime = 134116992000000000ull;

    explicit FakeClock(std::uint64_t systemTime = kDefaultSystemTime, std::uint64_t monotonicMs = 1000000);
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::uint64_t SystemTime() override { return m_system.load(); }
    std::uint64_t MonotonicMs() override { return m_monotonic.load(); }

    // Moves both clocks forward.
    void Advance(std::uint64_t ms);
    // Sets the system clock back or forward; the monotonic count stays.
    void JumpSystemTime(std::int64_t delta100ns);

private:
    std::atomic<std::uint64_t> m_system;
    std::atomic<std::uint64_t> m_monotonic;
};
