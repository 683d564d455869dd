/*
 * Holds one resource per object, an owned handle, a forward or another kind, and waits on whatever
 * handle the forwards lead to. Each setter frees the old resource before it stores the new one.
 */
#include "platform/sys/OrnBasWaitable.h"

#include "platform/nt/HandleTable.h"
#include "platform/nt/NtWait.h"
#include "platform/sys/OrnSysStatus.h"

void OrnBasWaitable::Destroy()
{
    FreeResource();
}

OrnBasWaitable::~OrnBasWaitable()
{
    FreeResource();
}

const OrnBasWaitable* OrnBasWaitable::Follow(const OrnBasWaitable* waitable)
{
    // A chain longer than this can only be a loop.
    for (int hops = 0; waitable != nullptr && hops < 64; ++hops) {
        // The holder may be at most the 64th waitable visited, so 63 forwards still resolve and 64
        // give null.
        if (waitable->m_resourceType != ResourceForward) {
            return waitable;
        }
        waitable = waitable->m_forward;
    }
    return nullptr;
}

void OrnBasWaitable::SetForward(OrnBasWaitable* target)
{
    FreeResource();
    if (target != nullptr) {
        m_resourceType = ResourceForward;
        // The target is not owned and must outlive this forward.
        m_forward = target;
    }
}

void OrnBasWaitable::FreeResource()
{
    if (m_ownsHandle && m_handle != nullptr) {
        (void)NtClose(m_handle); // nothing to do about a failed close while freeing
    }
    // Clearing everything makes a second call harmless, as when a derived destructor has already
    // freed the resource.
    m_resourceType = ResourceNone;
    m_subKind = 0;
    m_ownsHandle = false;
    m_handle = nullptr;
    m_forward = nullptr;
}

void OrnBasWaitable::SetOwnedHandle(HANDLE handle)
{
    FreeResource();
    m_resourceType = ResourceHandle;
    m_ownsHandle = true;
    m_handle = handle;
}

void OrnBasWaitable::SetResource(std::uint8_t type, std::uint8_t subKind, HANDLE handle)
{
    FreeResource();
    m_resourceType = type;
    m_subKind = subKind;
    m_handle = handle;
}

std::int32_t OrnBasWaitable::WaitHandle(std::int32_t ms) const
{
    const OrnBasWaitable* target = Follow(this);
    if (target == nullptr || target->m_resourceType != ResourceHandle) {
        return orn::sys::kNotOpened;
    }
    // The cast turns -1 into 0xFFFFFFFF, the wait without limit.
    const std::uint32_t status = WaitForSingleObject(target->m_handle, static_cast<std::uint32_t>(ms));
    // An abandoned object also counts as a successful wait.
    if (status == WAIT_OBJECT_0 || status == WAIT_ABANDONED_0) {
        return orn::sys::kOk;
    }
    if (status == WAIT_TIMEOUT) {
        return orn::sys::kTimeOut;
    }
    return OrnCreateErrorCodeFromWin32(GetLastError());
}
