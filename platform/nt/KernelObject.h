// Kernel objects of the native API stand-in and the one lock under which all
// of them are signalled, checked and consumed (as the Windows dispatcher
// does), so that a wait on several objects is atomic.
#pragma once

#include "platform/nt/NtStatus.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace nt {

class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;

    // Whether a wait may name this object at all.
    virtual bool IsWaitable() const { return false; }
    // Under the dispatcher lock: whether a wait on it is satisfied now.
    virtual bool IsSignalled() const { return false; }
    // Under the dispatcher lock: a satisfied wait consumes the signal
    // (auto-reset events clear, semaphores count down).
    virtual void Consume() {}
};

// The dispatcher lock. Hold it to change the signal state of an object.
std::mutex& DispatcherLock();

// Wakes every waiting thread to look at its objects and limits again. The
// caller holds the dispatcher lock.
void WakeAllWaitersLocked();
// The same for a caller that does not hold it.
void WakeAllWaiters();

// Waits until one (waitAll false: the lowest signalled index wins) or all of
// the objects are signalled and consumes them, or the limit passes on the
// monotonic clock. timeoutMs null means no limit. Returns STATUS_WAIT_0 + i
// (index of the object; 0 for wait-all) or STATUS_TIMEOUT.
[[nodiscard]] NTSTATUS WaitForObjects(std::uint32_t count, KernelObject* const* objects, bool waitAll,
                                      const std::uint64_t* timeoutMs);

// Tests that move a replaced clock first let the system's threads settle:
// waits until at least n threads are blocked in kernel waits and none of
// them has been woken since it blocked. false when realMsBound (real time)
// passes first.
bool WaitForBlockedWaitersForTesting(std::size_t n, std::uint32_t realMsBound);

} // namespace nt
