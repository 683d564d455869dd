/*
 * Implements a counting semaphore as a waitable kernel object reached through handles. Creating
 * one puts it in the handle table; releasing looks it up, raises the count under the dispatcher
 * lock and wakes the waiters. The object does not take that lock itself, so its callers must hold
 * it around a change of the count.
 */
#include "platform/nt/NtSemaphore.h"

#include "platform/nt/HandleTable.h"
#include "platform/nt/KernelObject.h"

#include <memory>
#include <new>

namespace {

class SemaphoreObject final : public nt::KernelObject {
public:
    SemaphoreObject(std::int32_t count, std::int32_t maximum) : m_count(count), m_maximum(maximum) {}
    bool IsWaitable() const override { return true; }
    bool IsSignalled() const override { return m_count > 0; }
    // Takes one unit with no check of its own, so the count must be above 0, as IsSignalled
    // reports, when this is called.
    void Consume() override { --m_count; }
    // Under the dispatcher lock.
    NTSTATUS Add(std::int32_t n, std::int32_t* previous)
    {
        // Subtracting keeps the test free of overflow, which m_count + n could hit. With a maximum
        // of 5 and a count of 3, adding 2 passes and adding 3 is refused.
        if (n > m_maximum - m_count) {
            return nt::STATUS_SEMAPHORE_LIMIT_EXCEEDED;
        }
        if (previous != nullptr) {
            *previous = m_count;
        }
        m_count += n;
        return nt::STATUS_SUCCESS;
    }

private:
    std::int32_t m_count;
    const std::int32_t m_maximum;
};

} // namespace

NTSTATUS NtCreateSemaphore(HANDLE* semaphoreHandle, std::uint32_t, const void*, std::int32_t initialCount,
                           std::int32_t maximumCount)
{
    if (semaphoreHandle == nullptr || maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    std::shared_ptr<SemaphoreObject> semaphore(new (std::nothrow)
                                                   SemaphoreObject(initialCount, maximumCount));
    HANDLE handle = semaphore ? nt::InsertHandle(std::move(semaphore)) : nullptr;
    if (handle == nullptr) {
        return nt::STATUS_INSUFFICIENT_RESOURCES;
    }
    *semaphoreHandle = handle;
    return nt::STATUS_SUCCESS;
}

NTSTATUS NtReleaseSemaphore(HANDLE semaphoreHandle, std::int32_t releaseCount, std::int32_t* previousCount)
{
    if (releaseCount <= 0) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    auto semaphore = nt::ReferenceHandleAs<SemaphoreObject>(semaphoreHandle);
    if (!semaphore) {
        // The typed lookup comes back empty for both a bad handle and another kind of object; the
        // untyped one tells them apart.
        return nt::ReferenceHandle(semaphoreHandle) ? nt::STATUS_OBJECT_TYPE_MISMATCH
                                                    : nt::STATUS_INVALID_HANDLE;
    }
    std::lock_guard<std::mutex> hold(nt::DispatcherLock());
    const NTSTATUS status = semaphore->Add(releaseCount, previousCount);
    if (status == nt::STATUS_SUCCESS) {
        nt::WakeAllWaitersLocked();
    }
    return status;
}
