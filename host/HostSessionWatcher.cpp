/*
 * Turns repeated snapshots of the machine into session events by comparing each with the one
 * before. Start polls once on the caller's thread, then Run polls on a worker thread until Stop
 * sets m_stop and joins it. Poll uses m_observed and m_last without a lock, so two threads must
 * not run it at once.
 */
#include "host/HostSessionWatcher.h"

#include "platform/machine/InteractiveSession.h"
#include "platform/machine/OrnEnvironment.h"
#include "platform/machine/ProcessTable.h"

#include <chrono>
#include <string_view>
#include <system_error>
#include <vector>

HostSessionWatcher::HostSessionWatcher(HostSessionService* service, Probe probe)
    : m_service(OrnPtr<HostSessionService>::Share(service)), m_probe(std::move(probe))
{
    if (!m_probe) {
        m_probe = &HostSessionWatcher::ObserveMachine;
    }
}

HostSessionWatcher::~HostSessionWatcher()
{
    Stop();
}

HostSessionWatcher::Observation HostSessionWatcher::ObserveMachine()
{
    Observation seen;
    seen.activeSession = machine::ActiveConsoleSessionId();
    const std::u16string shell = machine::DesktopShellProcessName();
    std::vector<machine::ProcessEntry> processes;
    // Without a process list the observation still carries the session, with no shell seen.
    if (machine::ProcessTable::ListProcesses(processes) < 0) {
        return seen;
    }
    for (const machine::ProcessEntry& process : processes) {
        std::u16string name;
        if (process.processId == 0 || machine::ProcessTable::Name(process.processId, name) < 0) {
            continue;
        }
        const std::size_t sep = name.find_last_of(u"\\/");
        const std::u16string_view file =
            sep == std::u16string::npos ? std::u16string_view(name) : std::u16string_view(name).substr(sep + 1);
        std::uint32_t session = 0;
        if (file == shell && OrnEnvironment::GetSessionIdForProcess(session, process.processId) >= 0 &&
            session == seen.activeSession) {
            seen.shellRunning = true;
            break;
        }
    }
    return seen;
}

OrnCode HostSessionWatcher::Start()
{
    if (m_thread.joinable()) {
        return orncode::WrongState;
    }
    Poll();
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Cleared so that the watcher can be started again after a Stop.
        m_stop = false;
    }
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

void HostSessionWatcher::Stop()
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    // A listener must not call Stop from a report of the worker, which would then join itself.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void HostSessionWatcher::Poll()
{
    const Observation now = m_probe();
    if (m_observed) {
        // A session change takes precedence: moving from session 2 without a shell to session 3
        // with one reports just code 1.
        if (now.activeSession != m_last.activeSession) {
            m_service->Report(1, now.activeSession);
        } else if (now.shellRunning && !m_last.shellRunning) {
            m_service->Report(5, now.activeSession);
        }
    }
    m_observed = true;
    m_last = now;
}

void HostSessionWatcher::Run()
{
    std::unique_lock<std::mutex> g(m_lock);
    while (!m_wake.wait_for(g, std::chrono::milliseconds(kPollMs), [this] { return m_stop; })) {
        // Released so that Stop can set the flag during a poll; wait_for tests the flag before it
        // sleeps, so that stop is not missed.
        g.unlock();
        Poll();
        g.lock();
    }
}
