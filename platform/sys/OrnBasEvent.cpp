/*
 * Wraps a kernel event: creation stores the new handle as the object's own resource, while setting
 * and resetting first follow forwards to the waitable that holds the handle.
 */
#include "platform/sys/OrnBasEvent.h"

#include "platform/nt/NtEvent.h"
#include "platform/sys/OrnSysStatus.h"

std::int32_t OrnBasEvent::Create(std::uint32_t resetType, bool initiallySignalled)
{
    if (resetType != ManualReset && resetType != AutoReset) {
        return orn::sys::kBadArgument;
    }
    HANDLE handle = nullptr;
    const NTSTATUS status =
        NtCreateEvent(&handle, 0x1F0003, nullptr,
                      resetType == AutoReset ? SynchronizationEvent : NotificationEvent, initiallySignalled);
    if (status < 0) {
        return orn::sys::CodeFromStatus(status);
    }
    // The earlier handle is closed here, after creation succeeded, so a failed call leaves the
    // previous event usable.
    SetOwnedHandle(handle);
    return orn::sys::kOk;
}

std::int32_t OrnBasEvent::Set()
{
    const OrnBasWaitable* target = Follow(this);
    // An event without a resource resolves to itself and ends here with kNotOpened.
    if (target == nullptr || target->GetResourceType() != ResourceHandle) {
        return orn::sys::kNotOpened;
    }
    return orn::sys::CodeFromStatus(NtSetEvent(target->GetHandle(), nullptr));
}

std::int32_t OrnBasEvent::Reset()
{
    const OrnBasWaitable* target = Follow(this);
    if (target == nullptr || target->GetResourceType() != ResourceHandle) {
        return orn::sys::kNotOpened;
    }
    return orn::sys::CodeFromStatus(NtResetEvent(target->GetHandle(), nullptr));
}
