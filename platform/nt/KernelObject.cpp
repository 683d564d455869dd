#include "platform/nt/KernelObject.h"

#include "platform/nt/NtClock.h"

#include <chrono>
#include <condition_variable>

namespace nt {
namespace {

std::mutex g_lock;
// One wake-up for all waiters: every waiter re-checks its own objects. Simple
// and sufficient for the few threads the module runs.
std::condition_variable g_changed;
// Threads blocked since the last wake-up of all, for tests that move a
// replaced clock (see WaitForBlockedWaitersForTesting).
std::size_t g_blocked = 0;
std::uint64_t g_wakeGeneration = 0;
std::condition_variable g_blockedChanged;

bool TrySatisfy(std::uint32_t count, KernelObject* const* objects, bool waitAll, std::uint32_t* index)
{
    if (waitAll) {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!objects[i]->IsSignalled()) {
                return false;
            }
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            objects[i]->Consume();
        }
        *index = 0;
        return true;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (objects[i]->IsSignalled()) {
            objects[i]->Consume();
            *index = i;
            return true;
        }
    }
    return false;
}

// One blocking step; remainingMs null blocks until a wake-up.
void Block(std::unique_lock<std::mutex>& hold, const std::uint64_t* remainingMs)
{
    const std::uint64_t generation = g_wakeGeneration;
    ++g_blocked;
    g_blockedChanged.notify_all();
    if (remainingMs == nullptr) {
        g_changed.wait(hold);
    } else {
        g_changed.wait_for(hold, std::chrono::milliseconds(*remainingMs));
    }
    if (g_wakeGeneration == generation) {
        --g_blocked; // woken on its own (time or spuriously), not by a wake-up of all
    }
}

} // namespace

std::mutex& DispatcherLock()
{
    return g_lock;
}

void WakeAllWaitersLocked()
{
    ++g_wakeGeneration;
    g_blocked = 0;
    g_changed.notify_all();
}

void WakeAllWaiters()
{
    std::lock_guard<std::mutex> hold(g_lock);
    WakeAllWaitersLocked();
}

NTSTATUS WaitForObjects(std::uint32_t count, KernelObject* const* objects, bool waitAll,
                        const std::uint64_t* timeoutMs)
{
    std::unique_lock<std::mutex> hold(g_lock);
    const std::uint64_t start = timeoutMs != nullptr ? Clock().MonotonicMs() : 0;
    for (;;) {
        std::uint32_t index = 0;
        if (TrySatisfy(count, objects, waitAll, &index)) {
            return STATUS_WAIT_0 + static_cast<NTSTATUS>(index);
        }
        if (timeoutMs == nullptr) {
            Block(hold, nullptr);
            continue;
        }
        const std::uint64_t now = Clock().MonotonicMs();
        const std::uint64_t elapsed = now >= start ? now - start : 0;
        if (elapsed >= *timeoutMs) {
            return STATUS_TIMEOUT;
        }
        // A replaced clock wakes every waiter when it moves; the real one is
        // measured by the real wait itself.
        const std::uint64_t remaining = *timeoutMs - elapsed;
        Block(hold, IsClockReplaced() ? nullptr : &remaining);
    }
}

bool WaitForBlockedWaitersForTesting(std::size_t n, std::uint32_t realMsBound)
{
    std::unique_lock<std::mutex> hold(g_lock);
    return g_blockedChanged.wait_for(hold, std::chrono::milliseconds(realMsBound),
                                     [n] { return g_blocked >= n; });
}

} // namespace nt
