/*
 * Recursive critical sections: a std::recursive_mutex does the locking, while an owner id and a
 * depth count beside it let a leave refuse a thread that does not hold the section. Entering takes
 * the mutex before it touches either field.
 */
#include "platform/nt/NtCriticalSection.h"

#include "platform/nt/NtThread.h"

NTSTATUS RtlInitializeCriticalSection(RTL_CRITICAL_SECTION* section)
{
    if (section == nullptr) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    section->owningThread.store(0, std::memory_order_relaxed);
    section->recursionCount = 0;
    return nt::STATUS_SUCCESS;
}

NTSTATUS RtlDeleteCriticalSection(RTL_CRITICAL_SECTION* section)
{
    return section == nullptr ? nt::STATUS_INVALID_PARAMETER : nt::STATUS_SUCCESS;
}

NTSTATUS RtlEnterCriticalSection(RTL_CRITICAL_SECTION* section)
{
    if (section == nullptr) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    section->lock.lock();
    section->owningThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
    ++section->recursionCount;
    return nt::STATUS_SUCCESS;
}

NTSTATUS RtlLeaveCriticalSection(RTL_CRITICAL_SECTION* section)
{
    if (section == nullptr) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    if (!RtlIsCriticalSectionLockedByThread(section)) {
        return nt::STATUS_RESOURCE_NOT_OWNED;
    }
    // After two enters the depth goes 2, 1, 0 and only the last leave clears the owner. This
    // happens before the unlock, or it could wipe the id of the next holder.
    if (--section->recursionCount == 0) {
        section->owningThread.store(0, std::memory_order_relaxed);
    }
    section->lock.unlock();
    return nt::STATUS_SUCCESS;
}

bool RtlIsCriticalSectionLockedByThread(RTL_CRITICAL_SECTION* section)
{
    return section != nullptr &&
           section->owningThread.load(std::memory_order_relaxed) == GetCurrentThreadId();
}
