/*
 * Follows the stored state through a registry watch and republishes it from a thread of its own.
 * The monitor's callback only sets flags and signals; Run takes the flags, arms the watch again,
 * reads the setting and publishes. Start publishes once itself before that thread exists. Stop
 * joins the thread before it closes the watch and drops the hive, because Run uses both.
 */
#include "host/HostStateWatcher.h"

#include "host/HostStateSetting.h"

#include <string>
#include <system_error>

HostStateWatcher::HostStateWatcher(HostStateService* service)
    : m_service(OrnPtr<HostStateService>::Share(service))
{
}

HostStateWatcher::~HostStateWatcher()
{
    Stop();
}

OrnCode HostStateWatcher::WatchKey()
{
    std::int64_t key = 0;
    const OrnCode code = m_hive->CreateKey(hoststate::kKeyPath, key);
    if (OrnFailed(code)) {
        return code;
    }
    m_watch = m_hive->Monitor().AddWatch(key, machine::RegistryHive::NormalizePath(hoststate::kKeyPath));
    return rc::Ok;
}

OrnCode HostStateWatcher::Arm()
{
    const std::int32_t status = m_hive->Monitor().Arm(m_watch, false, [this](std::int32_t result) {
        std::lock_guard<std::mutex> g(m_lock);
        m_changed = true;
        m_keyDeleted = result == machine::RegistryChangeMonitor::kStatusKeyDeleted;
        m_wake.notify_all();
    });
    return OrnFailed(status) ? status : rc::Ok;
}

OrnCode HostStateWatcher::Start()
{
    if (m_thread.joinable()) {
        return rc::WrongState;
    }
    // Clears what an earlier Stop left set; otherwise the new thread would return at once.
    m_stop = false;
    OrnCode code = machine::RegistryHive::Open(machine::Hive::LocalMachine, m_hive);
    if (OrnSucceeded(code)) {
        code = WatchKey();
    }
    // Armed before the first read, so no change slips in between.
    if (OrnSucceeded(code)) {
        code = Arm();
    }
    std::uint32_t state = hoststate::kDefaultState;
    if (OrnSucceeded(code)) {
        code = hoststate::Read(state);
    }
    if (OrnFailed(code)) {
        // Stop also undoes a partial start: it skips a thread that never ran and a watch that is
        // still null.
        Stop();
        return code;
    }
    m_service->Publish(state);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        Stop();
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

void HostStateWatcher::Run()
{
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
        m_wake.wait(g, [this] { return m_changed || m_stop; });
        if (m_stop) {
            return;
        }
        const bool deleted = m_keyDeleted;
        // Cleared before the read, so a change reported during the read sets the flag again and
        // the next wait returns at once.
        m_changed = false;
        m_keyDeleted = false;
        g.unlock();
        if (deleted) {
            // Someone removed the key: watch a new one (the state reads as
            // the default meanwhile).
            m_hive->Monitor().Close(m_watch);
            // If WatchKey fails, the null keeps Arm and Stop away from the closed watch.
            m_watch = nullptr;
            (void)WatchKey();
        }
        if (m_watch != nullptr) {
            (void)Arm();
        }
        std::uint32_t state = hoststate::kDefaultState;
        if (OrnSucceeded(hoststate::Read(state))) {
            m_service->Publish(state);
        }
        g.lock();
    }
}

void HostStateWatcher::Stop()
{
    {
        // Set under the lock, so the signal cannot fall between Run's check of the flags and its
        // wait.
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_watch != nullptr) {
        m_hive->Monitor().Close(m_watch);
        m_watch = nullptr;
    }
    m_hive.reset();
}
