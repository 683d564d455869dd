// Change watches of one hive. A watch is armed once and completes once: when
// a change lands on its key (or, with the subtree flag, below it), when its
// key is deleted, or when the watch is closed. Changes count from the first
// arming on; those that land while the watch is not armed afterwards are
// remembered and complete the next arming at once, so an owner that re-arms
// after each completion misses nothing.
//
// Writes of this process wake the poller at once; writes of other processes
// (the sqlite3 tool included) are seen by polling the hive's change table.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace machine {

class RegistryHive;

class RegistryChangeMonitor {
public:
    using Completion = std::function<void(std::int32_t status)>;

    // Status a completion gets when its watch was closed before any change.
    static constexpr std::int32_t kStatusNotifyCleanup = 0x0000010B;
    // Status when the watched key was deleted.
    static constexpr std::int32_t kStatusKeyDeleted = static_cast<std::int32_t>(0xC000017C);

    struct Watch;

    explicit RegistryChangeMonitor(RegistryHive& hive);
    ~RegistryChangeMonitor();
    RegistryChangeMonitor(const RegistryChangeMonitor&) = delete;
    RegistryChangeMonitor& operator=(const RegistryChangeMonitor&) = delete;

    // A watch of one key, not armed yet.
    Watch* AddWatch(std::int64_t keyId, const std::string& keyPath);
    // Arms the watch; the completion runs once, on the monitor's thread or on
    // the caller's (Close). Completions must not call back into the registry.
    [[nodiscard]] std::int32_t Arm(Watch* watch, bool subtree, Completion completion);
    // Completes an armed watch with kStatusNotifyCleanup and forgets it. When
    // Close returns no completion of the watch runs or will run.
    void Close(Watch* watch);

    // Wakes the poller (after a write of this process).
    void Poke();

private:
    void Run();
    void PollOnce();

    RegistryHive& m_hive;
    std::mutex m_mutex; // guards m_watches, m_stop, m_poke; completions run under it
    std::condition_variable m_wake;
    std::list<Watch> m_watches;
    bool m_stop = false;
    bool m_poke = false;
    std::uint64_t m_nextId = 0;
    std::thread m_thread;
};

} // namespace machine
