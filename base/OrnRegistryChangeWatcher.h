// Signals its event when anything under a registry key changes (with the
// subtree flag, also below it). The owner waits, reads what it watches and
// calls Rearm to hear of the next change. Destroying the watcher closes its
// key, which completes the outstanding notification, so the wait for it
// always ends.
#pragma once

#include "base/OrnInterface.h"
#include "base/ResultCodes.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace machine {
class RegistryNotifyKey;
}

class OrnRegistryChangeWatcher : public IOrnInterface {
public:
    static constexpr std::uint32_t kInterfaceId = 31;

    OrnRegistryChangeWatcher();
    ~OrnRegistryChangeWatcher() override;
    OrnRegistryChangeWatcher(const OrnRegistryChangeWatcher&) = delete;
    OrnRegistryChangeWatcher& operator=(const OrnRegistryChangeWatcher&) = delete;

    // Id 31 below version 2 gives the watcher; `known` (may be null) gets the
    // highest version served under the id, 0 for other ids.
    virtual void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known);
    // Destroys the watcher.
    virtual void Release();
    // The event: manual reset, signalled at creation and by every change.
    // Waits up to timeoutMs (-1 without limit); true when signalled.
    virtual bool WaitForChange(std::int32_t timeoutMs);
    // Resets the event and arms the notification again; on failure the key is
    // closed and the watcher stays silent from then on.
    virtual OrnCode Rearm();

    // Takes the notify-only key and arms it (creation step of the key service).
    OrnCode Attach(std::unique_ptr<machine::RegistryNotifyKey> key, bool subtree);
    bool IsSignalled();
    bool HasKey() const { return m_key != nullptr; }

private:
    OrnCode Arm();

    // The event (manual reset) with the notification's completion status;
    // shared with the completion, which may run on the hive's poller.
    struct Event {
        std::mutex mutex;
        std::condition_variable cv;
        bool signalled = true;
        std::int32_t status = 0;
    };
    std::shared_ptr<Event> m_event;
    std::unique_ptr<machine::RegistryNotifyKey> m_key;
    std::uint8_t m_subtree = 0;
};
