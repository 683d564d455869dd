// How often the product may put a toaster or pop-up in front of the user:
// at most maxPerWindow displays in any window of windowMs, and none sooner
// than minGapMs after the last one. Owned by the framework object; callable
// on any thread (one lock). Times come from the injected millisecond clock
// (monotonic), so tests drive it without waiting.
#pragma once

#include "platform/framework/FwCodes.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

class OrnBaseDisplayLimiter {
public:
    struct Policy {
        std::uint32_t maxPerWindow = 2;
        std::uint64_t windowMs = 24ull * 60 * 60 * 1000;
        std::uint64_t minGapMs = 60ull * 60 * 1000;
    };
    using Clock = std::function<std::uint64_t()>;

    // Without a clock, the steady clock.
    OrnBaseDisplayLimiter(Policy policy, Clock clock);

    // 0xE001F985 while the window's quota is used up; otherwise success with
    // *value 1 while the gap after the last display runs, 0 when a display
    // would be admitted now.
    [[nodiscard]] FwCode Query(std::uint32_t* value);
    // Admits and counts one display (0), or refuses: 0xE001F985 quota used
    // up, 0xE001F984 too soon after the last one.
    [[nodiscard]] FwCode Request();

private:
    void Expire(std::uint64_t now);

    Policy m_policy;
    Clock m_clock;
    std::mutex m_lock;
    std::deque<std::uint64_t> m_shown; // times of the displays in the window, oldest first
};
