/*
 * Creates a counting semaphore and adds counts to it, following a forward when the object holds
 * one.
 */
#include "platform/sys/OrnBasSemaphore.h"

#include "platform/nt/NtSemaphore.h"
#include "platform/sys/OrnSysStatus.h"

std::int32_t OrnBasSemaphore::Create(std::int32_t initialCount, std::int32_t maximumCount)
{
    HANDLE handle = nullptr;
    const NTSTATUS status = NtCreateSemaphore(&handle, 0x1F0003, nullptr, initialCount, maximumCount);
    if (status < 0) {
        return orn::sys::CodeFromStatus(status);
    }
    // Closes the earlier handle, which a failed creation above leaves in place.
    SetOwnedHandle(handle);
    return orn::sys::kOk;
}

std::int32_t OrnBasSemaphore::Release(std::int32_t count)
{
    const OrnBasWaitable* target = Follow(this);
    if (target == nullptr || target->GetResourceType() != ResourceHandle) {
        return orn::sys::kNotOpened;
    }
    return orn::sys::CodeFromStatus(NtReleaseSemaphore(target->GetHandle(), count, nullptr));
}
