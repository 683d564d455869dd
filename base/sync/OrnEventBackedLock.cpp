#include "base/sync/OrnEventBackedLock.h"

#include "platform/nt/HandleTable.h"
#include "platform/nt/NtWait.h"
#include "platform/sys/OrnBasThread.h"

namespace {
// Synchronise and modify state.
constexpr std::uint32_t kEventAccess = 0x100002;

std::atomic<OrnEventBackedLock::CreateEventFn> g_createEvent{nullptr};

HANDLE CreateLockEvent() noexcept
{
    OrnEventBackedLock::CreateEventFn create = g_createEvent.load();
    if (create == nullptr) {
        create = &ZwCreateEvent;
    }
    HANDLE event = nullptr;
    const NTSTATUS status = create(&event, kEventAccess, nullptr, SynchronizationEvent, false);
    if (status < 0 || event == nullptr) {
        return nullptr;
    }
    const auto bits = reinterpret_cast<std::uint64_t>(event);
    if ((bits & ~OrnEventBackedLock::kHandleMask) != 0) {
        // Does not fit the word's handle bits.
        (void)ZwClose(event); // never stored, so never used
        return nullptr;
    }
    return event;
}
} // namespace

void OrnEventBackedLock::SetCreateEventForTesting(CreateEventFn fn) noexcept
{
    g_createEvent.store(fn);
}

OrnCode OrnEventBackedLock::Acquire() noexcept
{
    m_users.fetch_add(1);
    HANDLE ownEvent = nullptr; // made by this call and not (yet) installed
    HANDLE waitOn = nullptr;
    for (;;) {
        std::uint64_t word = m_word.load();
        if ((word & kHeld) == 0) {
            if (m_word.compare_exchange_strong(word, word | kHeld)) {
                break;
            }
            continue;
        }
        const std::uint64_t handleBits = word & kHandleMask;
        if (handleBits == 0) {
            if (ownEvent == nullptr) {
                ownEvent = CreateLockEvent();
                if (ownEvent == nullptr) {
                    // No event to wait on: let the holder run and look again.
                    OrnBasThread::Sleep(0);
                    continue;
                }
            }
            const std::uint64_t installed =
                word | reinterpret_cast<std::uint64_t>(ownEvent) | kHeld | kWaiter;
            if (m_word.compare_exchange_strong(word, installed)) {
                waitOn = ownEvent;
                ownEvent = nullptr;
                break;
            }
            continue;
        }
        if ((word & kWaiter) == 0 && !m_word.compare_exchange_strong(word, word | kWaiter)) {
            continue;
        }
        waitOn = reinterpret_cast<HANDLE>(handleBits);
        break;
    }
    if (waitOn != nullptr) {
        // The releasing thread sets the event and leaves the held bit set:
        // the lock is ours when the wait ends.
        (void)ZwWaitForSingleObject(waitOn, false, nullptr); // an unbounded wait on our own event
    }
    if (ownEvent != nullptr) {
        (void)ZwClose(ownEvent); // the handle is ours and unused
    }
    return rc::Ok;
}

bool OrnEventBackedLock::ClearWord(std::uint64_t seen) noexcept
{
    const std::uint64_t cleared = (seen & kForeignEvent) != 0 ? (seen & ~(kHeld | kWaiter)) : 0;
    if (!m_word.compare_exchange_strong(seen, cleared)) {
        return false;
    }
    const std::uint64_t handleBits = seen & kHandleMask;
    if ((seen & kForeignEvent) == 0 && handleBits != 0) {
        (void)ZwClose(reinterpret_cast<HANDLE>(handleBits)); // the handle is ours and unused
    }
    return true;
}

void OrnEventBackedLock::Release() noexcept
{
    const std::uint32_t others = m_users.fetch_sub(1) - 1;
    std::uint64_t word = m_word.load();
    for (;;) {
        if ((word & kWaiter) != 0) {
            if (m_users.load() != 0 || others != 0) {
                // Exactly one waiter wakes and owns the lock.
                (void)ZwSetEvent(reinterpret_cast<HANDLE>(word & kHandleMask), nullptr);
                return;
            }
            const std::uint64_t withoutWaiter = word & ~kWaiter;
            if (!m_word.compare_exchange_strong(word, withoutWaiter)) {
                continue;
            }
            if (m_users.load() != 0) {
                // Someone came in meanwhile: it may be waiting on the event.
                word = withoutWaiter;
                if (m_word.compare_exchange_strong(word, withoutWaiter | kWaiter)) {
                    (void)ZwSetEvent(reinterpret_cast<HANDLE>(withoutWaiter & kHandleMask), nullptr);
                    return;
                }
                continue;
            }
            word = withoutWaiter;
        }
        // Nobody waits: free the lock; a thread on its way in takes it.
        if (ClearWord(word)) {
            return;
        }
        word = m_word.load();
    }
}
