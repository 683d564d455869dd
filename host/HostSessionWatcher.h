// Reports the session changes of the machine that Linux lets the host see,
// as Windows session-change codes on the host's session service: code 1
// (console connect) when the active console session changes, code 5
// (logon) when a desktop shell process appears in the active session. It
// polls every 2 s on its own thread; listeners are called on that thread.
//
// What it cannot see: locks and unlocks (8), remote connects (3),
// disconnects and logoffs; a logon that starts no desktop shell process.
#pragma once

#include "base/core/OrnInterface.h"
#include "host/HostSessionService.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class HostSessionWatcher {
public:
    struct Observation {
        std::uint32_t activeSession = 0;
        bool shellRunning = false; // a desktop shell process in that session
    };
    using Probe = std::function<Observation()>;

    static constexpr std::uint32_t kPollMs = 2000;

    // probe empty: the machine's (platform/machine InteractiveSession).
    explicit HostSessionWatcher(HostSessionService* service, Probe probe = {});
    ~HostSessionWatcher();
    HostSessionWatcher(const HostSessionWatcher&) = delete;
    HostSessionWatcher& operator=(const HostSessionWatcher&) = delete;

    // Takes the first observation (reports nothing) and starts the thread.
    [[nodiscard]] OrnCode Start();
    void Stop();
    // One observation and its reports; the thread calls it every kPollMs.
    void Poll();

    static Observation ObserveMachine();

private:
    void Run();

    OrnPtr<HostSessionService> m_service;
    Probe m_probe;
    bool m_observed = false;
    Observation m_last;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
