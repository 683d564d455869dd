/*
 * Turns registry change notifications into a manual-reset event made of a mutex, a condition
 * variable and a flag. Attach takes the key and arms it through Arm, which clears the flag and
 * registers a completion; the completion sets the flag and wakes the waiters. After a change the
 * owner calls Rearm to repeat that cycle on the same key.
 */
#include "base/OrnRegistryChangeWatcher.h"

#include "base/NtStatusConversion.h"
#include "platform/machine/RegistryNotifyKey.h"

#include <chrono>

OrnRegistryChangeWatcher::OrnRegistryChangeWatcher() : m_event(std::make_shared<Event>()) {}

OrnRegistryChangeWatcher::~OrnRegistryChangeWatcher()
{
    if (m_key) {
        // Closing completes the outstanding notification, which signals the
        // event: the wait below always ends.
        m_key->Close();
        m_key.reset();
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
    // Versions 0 and 1 get the watcher. Version 2 gets null, while known still reports 1 as the
    // highest version served.
    return version < 2 ? this : nullptr;
}

void OrnRegistryChangeWatcher::Release() { delete this; }

bool OrnRegistryChangeWatcher::WaitForChange(std::int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_event->mutex);
    if (timeoutMs < 0) {
        // The predicate tests the flag before sleeping and after each wake-up, so a change
        // signalled before the call is not missed. Waiting does not clear the flag; only Arm does.
        m_event->cv.wait(lock, [this] { return m_event->signalled; });
        return true;
    }
    return m_event->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_event->signalled; });
}

bool OrnRegistryChangeWatcher::IsSignalled()
{
    std::lock_guard<std::mutex> lock(m_event->mutex);
    return m_event->signalled;
}

OrnCode OrnRegistryChangeWatcher::Attach(std::unique_ptr<machine::RegistryNotifyKey> key, bool subtree)
{
    m_key = std::move(key);
    m_subtree = subtree ? 1 : 0;
    const OrnCode code = Arm();
    if (OrnFailed(code)) {
        // Without a key the destructor skips its wait, which no completion would end.
        m_key.reset();
    }
    return code;
}

OrnCode OrnRegistryChangeWatcher::Arm()
{
    if (!m_key) {
        return rc::NotOpened;
    }
    {
        // Arming resets the event, as the native notification does.
        std::lock_guard<std::mutex> lock(m_event->mutex);
        // This has to come before NotifyChange: a completion that runs during that call would
        // otherwise have its signal wiped out.
        m_event->signalled = false;
    }
    // The completion captures this shared pointer and not the watcher, so the event stays alive
    // even if the completion finishes after the watcher is gone.
    std::shared_ptr<Event> event = m_event;
    const NTSTATUS status = m_key->NotifyChange(m_subtree != 0, [event](std::int32_t completion) {
        std::lock_guard<std::mutex> lock(event->mutex);
        event->status = completion;
        event->signalled = true;
        event->cv.notify_all();
    });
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
