// Keeps the state service in step with the stored state: a change watch on
// the state's registry key wakes a thread of the host, which reads the value
// and publishes it (so listeners are called on that thread).
#pragma once

#include "base/core/ResultCodes.h"
#include "host/HostStateService.h"
#include "platform/machine/RegistryChangeMonitor.h"
#include "platform/machine/RegistryHive.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class HostStateWatcher {
public:
    explicit HostStateWatcher(HostStateService* service);
    ~HostStateWatcher();
    HostStateWatcher(const HostStateWatcher&) = delete;
    HostStateWatcher& operator=(const HostStateWatcher&) = delete;

    // Creates the key when absent, arms the watch, publishes the stored state
    // and starts the thread.
    [[nodiscard]] OrnCode Start();
    // Ends the thread and the watch; no publication follows.
    void Stop();

private:
    [[nodiscard]] OrnCode WatchKey();
    [[nodiscard]] OrnCode Arm();
    void Run();

    OrnPtr<HostStateService> m_service;
    std::shared_ptr<machine::RegistryHive> m_hive;
    machine::RegistryChangeMonitor::Watch* m_watch = nullptr;
    std::mutex m_lock; // guards the three flags below; never held while calling the monitor
    std::condition_variable m_wake;
    bool m_changed = false;
    bool m_keyDeleted = false;
    bool m_stop = false;
    std::thread m_thread;
};
