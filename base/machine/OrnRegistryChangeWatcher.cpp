/*
 * Links a registry key's change notification to one manual-reset event. Attach takes the key and
 * arms it, the completion sets the event, and Rearm resets it and asks for the next change.
 */
#include "base/machine/OrnRegistryChangeWatcher.h"

#include "base/core/NtStatusConversion.h"
#include "platform/machine/RegistryNotifyKey.h"

OrnRegistryChangeWatcher::OrnRegistryChangeWatcher()
{
    m_status = m_event.Create(OrnBasEvent::ManualReset, true);
    if (OrnSucceeded(m_status)) {
        m_status = m_waitSource.Assign(&m_event);
    }
}

OrnRegistryChangeWatcher::~OrnRegistryChangeWatcher()
{
    if (m_key) {
        // Closing completes the outstanding notification, which signals the
        // event: the wait below always ends.
        m_key->Close();
        m_key.reset();
        // The event is manual reset, so it is still signalled if the owner has already waited for
        // the last change.
        WaitForChange(-1);
    }
}

void* OrnRegistryChangeWatcher::QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known)
{
    if (id != kInterfaceId) {
        if (known != nullptr) {
            *known = 0;
        }
        return nullptr;
    }
    if (known != nullptr) {
        *known = 1;
    }
    return version < 2 ? this : nullptr;
}

void OrnRegistryChangeWatcher::Release() { delete this; }

OrnWaitableRef& OrnRegistryChangeWatcher::GetWaitSource() { return m_waitSource; }

bool OrnRegistryChangeWatcher::WaitForChange(std::int32_t timeoutMs) { return m_event.Wait(timeoutMs) == 0; }

bool OrnRegistryChangeWatcher::IsSignalled() { return m_event.Wait(0) == 0; }

// The subtree choice is stored before Arm reads it, and Rearm reuses it. A failed Arm has already
// reset the event; dropping the key keeps the destructor from waiting on it.
OrnCode OrnRegistryChangeWatcher::Attach(std::unique_ptr<machine::RegistryNotifyKey> key, bool subtree)
{
    m_key = std::move(key);
    m_subtree = subtree ? 1 : 0;
    const OrnCode code = Arm();
    if (OrnFailed(code)) {
        m_key.reset();
    }
    return code;
}

OrnCode OrnRegistryChangeWatcher::Arm()
{
    if (!m_key) {
        return rc::NotOpened;
    }
    // Arming resets the event, as the native notification does.
    (void)m_event.Reset();
    OrnBasEvent* event = &m_event;
    // Asked for only after the reset: in the other order, a change arriving in between would be
    // wiped out.
    const NTSTATUS status =
        m_key->NotifyChange(m_subtree != 0, [event](std::int32_t) { (void)event->Set(); });
    return ErrorFromNtStatus(status);
}

OrnCode OrnRegistryChangeWatcher::Rearm()
{
    const OrnCode code = Arm();
    if (OrnFailed(code) && m_key) {
        m_key->Close();
        m_key.reset();
    }
    return code;
}
