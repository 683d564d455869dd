/*
 * Presents a waitable as a wait source. Assign stores the waitable as given, and GetKind and
 * GetHandle follow its forwards anew in each call.
 */
#include "base/sync/OrnWaitableRef.h"

OrnWaitableRef::~OrnWaitableRef()
{
    if (m_owned != 0) {
        delete m_waitable;
    }
}

IOrnWaitSource* OrnWaitableRef::QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known)
{
    if (id == kInterfaceId) {
        if (known != nullptr) {
            *known = 1;
        }
        // known tells an unknown id apart from the known one asked for in a version, 2 or above,
        // that is refused.
        return version < 2 ? this : nullptr;
    }
    if (known != nullptr) {
        *known = 0;
    }
    return nullptr;
}

void OrnWaitableRef::Release(const OrnAllocatorRef& allocator)
{
    OrnReleaseWithAllocator(this, allocator);
}

std::uint32_t OrnWaitableRef::GetKind()
{
    const OrnBasWaitable* target = OrnBasWaitable::Follow(m_waitable);
    if (target == nullptr) {
        return 0;
    }
    switch (target->GetResourceType()) {
    case 1:
        return 1;
    case 3:
        return 4;
    default:
        return 0;
    }
}

HANDLE OrnWaitableRef::GetHandle()
{
    const OrnBasWaitable* target = OrnBasWaitable::Follow(m_waitable);
    if (target == nullptr) {
        return nullptr;
    }
    if (target->GetResourceType() == 1 || (target->GetResourceType() == 3 && target->GetSubKind() == 3)) {
        return target->GetHandle();
    }
    return nullptr;
}

bool OrnWaitableRef::IsUnflagged()
{
    // Asks the bound waitable itself, not the one its forwards lead to.
    return m_waitable == nullptr || m_waitable->GetFlags() == 0;
}

OrnCode OrnWaitableRef::Assign(OrnBasWaitable* waitable)
{
    // Checked before anything changes, so a refused waitable leaves the old binding in place.
    const OrnBasWaitable* target = OrnBasWaitable::Follow(waitable);
    if (target == nullptr || target->GetResourceType() == 2 || target->GetResourceType() > 5) {
        return rc::IncompatibleBuffer;
    }
    // Binding the same pointer again must not delete it; the object just stops owning it.
    if (m_owned != 0 && m_waitable != waitable) {
        delete m_waitable;
    }
    m_waitable = waitable;
    m_owned = 0;
    return rc::Ok;
}
