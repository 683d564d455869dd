// Signals its event when anything under a registry key changes (with the
// subtree flag, also below it). The owner waits, reads what it watches and
// calls Rearm to hear of the next change. Destroying the watcher closes its
// key, which completes the outstanding notification, so the wait for it
// always ends.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"
#include "base/sync/OrnWaitableRef.h"
#include "platform/sys/OrnBasEvent.h"

#include <cstdint>
#include <memory>

namespace machine {
class RegistryNotifyKey;
}

class OrnRegistryChangeWatcher : public IOrnInterface {
public:
    static constexpr std::uint32_t kInterfaceId = 31;

    // Creates its event (manual reset, initially signalled) and binds the
    // wait source to it.
    OrnRegistryChangeWatcher();
    // The event's creation result.
    [[nodiscard]] OrnCode Status() const { return m_status; }
    ~OrnRegistryChangeWatcher() override;
    OrnRegistryChangeWatcher(const OrnRegistryChangeWatcher&) = delete;
    OrnRegistryChangeWatcher& operator=(const OrnRegistryChangeWatcher&) = delete;

    // Id 31 below version 2 gives the watcher; `known` (may be null) gets the
    // highest version served under the id, 0 for other ids.
    virtual void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known);
    // Destroys the watcher.
    virtual void Release();
    // The event to wait on (alone or in a wait set): manual reset, signalled
    // at creation, reset by each arming and set by the next change.
    virtual OrnWaitableRef& GetWaitSource();
    // Waits up to timeoutMs (-1 without limit); true when signalled.
    bool WaitForChange(std::int32_t timeoutMs);
    // Resets the event and arms the notification again; on failure the key is
    // closed and the watcher stays silent from then on.
    [[nodiscard]] virtual OrnCode Rearm();

    // Takes the notify-only key and arms it (creation step of the key service).
    [[nodiscard]] OrnCode Attach(std::unique_ptr<machine::RegistryNotifyKey> key, bool subtree);
    bool IsSignalled();
    bool HasKey() const { return m_key != nullptr; }

private:
    [[nodiscard]] OrnCode Arm();

    // Set by the notification's completion on the hive's poller; closing the
    // key runs any outstanding completion before it returns, so the event
    // outlives every completion.
    OrnBasEvent m_event;
    OrnWaitableRef m_waitSource;
    std::unique_ptr<machine::RegistryNotifyKey> m_key;
    std::uint8_t m_subtree = 0;
    OrnCode m_status = rc::Ok;
};
