// A one-word mutual-exclusion lock that creates its kernel event only when
// two threads meet and closes it again when nobody waits. Zero-initialised;
// no constructor work, so it can guard one-time set-up in static storage.
// Not recursive. Waiters are handed the lock, not left to re-contest it.
//
// Acquiring cannot fail: when no event can be made, the thread yields and
// tries again until the lock is free or another thread's event appears, so a
// caller never goes on unprotected.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/nt/NtEvent.h"

#include <atomic>
#include <cstdint>

class OrnEventBackedLock {
public:
    // Bits of the word: held, a thread waits on the event, the event is not
    // the lock's own (never set by the lock itself); the rest is the handle.
    static constexpr std::uint64_t kHeld = 1;
    static constexpr std::uint64_t kWaiter = 2;
    static constexpr std::uint64_t kForeignEvent = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kHandleMask = ~(kHeld | kWaiter | kForeignEvent);

    constexpr OrnEventBackedLock() noexcept = default;
    OrnEventBackedLock(const OrnEventBackedLock&) = delete;
    OrnEventBackedLock& operator=(const OrnEventBackedLock&) = delete;

    // Blocks until the calling thread holds the lock. Always 0.
    [[nodiscard]] OrnCode Acquire() noexcept;
    // Gives the lock up; hands it to a waiting thread when there is one.
    void Release() noexcept;

    std::uint64_t WordForTesting() const noexcept { return m_word.load(); }
    std::uint32_t UsersForTesting() const noexcept { return m_users.load(); }

    // The event creation the lock uses; tests replace it to count or fail
    // creations. Null restores ZwCreateEvent.
    using CreateEventFn = NTSTATUS (*)(HANDLE*, std::uint32_t, const void*, EVENT_TYPE, bool);
    static void SetCreateEventForTesting(CreateEventFn fn) noexcept;

private:
    // Clears the word (keeping a foreign event's bit) and closes the lock's
    // own event; false when the word changed meanwhile.
    bool ClearWord(std::uint64_t seen) noexcept;

    std::atomic<std::uint32_t> m_users{0};
    std::atomic<std::uint64_t> m_word{0};
};
