/*
 * Keeps one shared install state per machine root and replays an install script on its own thread.
 * StartReplay picks the script, set in the process or read from the file, and starts the thread;
 * Replay walks it and gives each step to Play, which raises the events and, for task steps,
 * changes the task list first. WaitReplay blocks until Replay signals its end. m_lock guards the
 * script, the task list, the flags and the results, and is free whenever a subscriber is called,
 * so a callback can list the tasks.
 */
#include "platform/framework/base/OrnBaseInstallState.h"

#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/base/OrnBaseInstallScriptFile.h"
#include "platform/machine/MachineRoot.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <new>

// Defined with the install objects: a task object over a copy of the data.
FwCode OrnBaseMakeInstallTask(const OrnBaseInstallTaskData& data, IOrnBaseInstallTask** task);

namespace {

std::mutex& RegistryLock()
{
    static std::mutex lock;
    return lock;
}

// Touched only with RegistryLock held; Get adds entries and nothing removes them.
std::map<std::string, std::shared_ptr<OrnBaseInstallState>>& Registry()
{
    static std::map<std::string, std::shared_ptr<OrnBaseInstallState>> registry;
    return registry;
}

IOrnBaseInstallTaskListener* Listener(void* target)
{
    return static_cast<IOrnBaseInstallTaskListener*>(target);
}

IOrnBaseInstallEventSink* Sink(void* target)
{
    return static_cast<IOrnBaseInstallEventSink*>(target);
}

} // namespace

// Looks up or builds under one lock, so two threads asking for the same root get the same object.
// A slot is filled only with a complete state; after a failure it stays empty and the next call
// tries again.
FwCode OrnBaseInstallState::Get(std::shared_ptr<OrnBaseInstallState>* state)
{
    if (state == nullptr) {
        return fwrc::BadArgument;
    }
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& slot = Registry()[machine::MachineRoot()];
    if (!slot) {
        std::shared_ptr<OrnBaseInstallState> made(new (std::nothrow) OrnBaseInstallState());
        if (!made) {
            return fwrc::OutOfMemory;
        }
        made->m_root = machine::MachineRoot();
        made->m_listeners = OrnBaseSubscriptionList::Create();
        made->m_sinks = OrnBaseSubscriptionList::Create();
        if (!made->m_listeners || !made->m_sinks) {
            return fwrc::OutOfMemory;
        }
        slot = std::move(made);
    }
    *state = slot;
    return fwrc::Ok;
}

// The thread uses this object through a plain pointer, and destroying a joinable std::thread ends
// the process, so a running replay is waited for.
OrnBaseInstallState::~OrnBaseInstallState()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// A replay under way plays its own copy, so a new script counts from the next start. An empty one
// hands the choice back to the file.
void OrnBaseInstallState::SetScript(std::vector<OrnBaseInstallStep> script)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_script = std::move(script);
}

OrnBaseInstallState::SetupResult OrnBaseInstallState::LastSetupResult()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_setupResult;
}

void OrnBaseInstallState::RecordSetupResult(std::u16string_view appId, bool failed)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_setupResult.appId.assign(appId);
    m_setupResult.failed = failed;
    ++m_setupResult.reports;
}

FwCode OrnBaseInstallState::RegisterListener(IOrnBaseInstallTaskListener* listener, IFwRefCounted** token)
{
    if (listener == nullptr || token == nullptr) {
        return fwrc::BadArgument;
    }
    *token = nullptr;
    std::uint32_t version = 0;
    if (listener->QueryListener(kIdOrnBaseInstallTaskListener, 3, &version) == nullptr) {
        return fwrc::NotSupported;
    }
    return m_listeners->AddTarget(listener, token);
}

FwCode OrnBaseInstallState::RegisterSink(IOrnBaseInstallEventSink* sink, IFwRefCounted** token)
{
    if (sink == nullptr || token == nullptr) {
        return fwrc::BadArgument;
    }
    return m_sinks->AddTarget(sink, token);
}

// Works on a copy, so the collector runs without the lock and sees one moment of the list. count
// and showPending are filled even when the list is empty and NoInstallTask is returned. A failure
// part way stops there and takes back no task already added.
FwCode OrnBaseInstallState::ListTasks(IOrnBaseInstallTaskCollector* collector, std::uint32_t* count,
                                      std::uint8_t* showPending)
{
    if (collector == nullptr || count == nullptr || showPending == nullptr) {
        return fwrc::BadArgument;
    }
    std::vector<OrnBaseInstallTaskData> tasks;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        tasks = m_tasks;
        *showPending = m_showPending ? 1 : 0;
    }
    *count = static_cast<std::uint32_t>(tasks.size());
    if (tasks.empty()) {
        return fwrc::NoInstallTask;
    }
    if (FwCode rc = collector->Reserve(*count); OrnFailed(rc)) {
        return rc;
    }
    for (const auto& data : tasks) {
        IOrnBaseInstallTask* task = nullptr;
        if (FwCode rc = OrnBaseMakeInstallTask(data, &task); OrnFailed(rc)) {
            return rc;
        }
        const FwCode rc = collector->Add(task);
        task->Release();
        if (OrnFailed(rc)) {
            return rc;
        }
    }
    return fwrc::Ok;
}

bool OrnBaseInstallState::StartReplay()
{
    // Without a script set in the process, the machine's script file (read
    // outside the lock: it is a file of any size up to the cap).
    std::vector<OrnBaseInstallStep> fromFile;
    bool haveScript;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        haveScript = !m_script.empty();
    }
    if (!haveScript && OrnFailed(OrnBaseInstallScriptFile::Read(m_root, fromFile))) {
        fromFile.clear();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Tested again because SetScript may have run during the file read; a script set meanwhile
    // wins over the file.
    if (m_script.empty() && fromFile.empty()) {
        return false;
    }
    // A call made from an event goes no further than this, since m_running stays true until the
    // last step is played; the install thread therefore never joins itself.
    if (m_running) {
        return true;
    }
    // Joining with m_lock held cannot deadlock: Replay clears m_running in its last use of the
    // lock, so a thread found not running no longer needs it.
    if (m_thread.joinable()) {
        m_thread.join(); // the previous replay has ended
    }
    // Set here and not by the new thread, so a WaitReplay right after this call waits for the new
    // run instead of returning the previous result.
    m_running = true;
    try {
        m_thread = std::thread([this, script = m_script.empty() ? std::move(fromFile) : m_script] { Replay(script); });
    } catch (...) {
        // Without this reset, later starts would report a replay that does not exist and waits
        // would run into their timeout.
        m_running = false;
        return false;
    }
    return true;
}

// Before the first replay the condition already holds, so the call returns true at once with the
// initial result 0. On a timeout result is left untouched.
bool OrnBaseInstallState::WaitReplay(std::uint32_t timeoutMs, std::int32_t* result)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_running; })) {
        return false;
    }
    *result = m_lastResult;
    return true;
}

void OrnBaseInstallState::Replay(std::vector<OrnBaseInstallStep> script)
{
    std::int32_t result = 0;
    m_listeners->CallEach([](void* t) { Listener(t)->OnInstallBegun(); });
    for (const auto& step : script) {
        Play(step, &result);
    }
    {
        // Result and flag change together, so a waiter that sees the end also sees the right
        // result: the code of the last Completed step, or 0 without one.
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastResult = result;
        m_running = false;
    }
    m_done.notify_all();
}

void OrnBaseInstallState::Play(const OrnBaseInstallStep& step, std::int32_t* result)
{
    using Kind = OrnBaseInstallStep::Kind;
    const std::u16string_view app = step.appId;
    const std::u16string_view id = step.id;
    // Both casts keep the low 32 bits: a = -1 and a = 4294967295 each give code -1 and number
    // 4294967295. Progress passes a and b on at full width.
    const auto code = static_cast<std::int32_t>(step.a);
    const auto number = static_cast<std::uint32_t>(step.a);
    switch (step.kind) {
    case Kind::Started: m_sinks->CallEach([&](void* t) { Sink(t)->OnInstallStarted(app, id); }); return;
    case Kind::Progress: m_sinks->CallEach([&](void* t) { Sink(t)->OnProgress(app, id, step.a, step.b); }); return;
    case Kind::Status: m_sinks->CallEach([&](void* t) { Sink(t)->OnStatus(app, id, code); }); return;
    case Kind::Heartbeat: m_sinks->CallEach([&](void* t) { Sink(t)->OnHeartbeat(app, id); }); return;
    case Kind::Phase: m_sinks->CallEach([&](void* t) { Sink(t)->OnPhase(app, id, number); }); return;
    case Kind::Step: m_sinks->CallEach([&](void* t) { Sink(t)->OnStep(app, id, number); }); return;
    case Kind::Completed:
        *result = code;
        m_sinks->CallEach([&](void* t) { Sink(t)->OnCompleted(app, id, code); });
        return;
    case Kind::AllFinished: m_listeners->CallEach([&](void* t) { Listener(t)->OnAllTasksFinished(code); }); return;
    case Kind::CancelRequested: m_listeners->CallEach([](void* t) { Listener(t)->OnCancelRequested(); }); return;
    case Kind::ShowPending: {
        std::lock_guard<std::mutex> guard(m_lock);
        m_showPending = step.a != 0;
        return;
    }
    case Kind::TasksReset:
        {
            // Emptied before the event, so a listener that calls ListTasks from OnTasksReset no
            // longer sees the old tasks.
            std::lock_guard<std::mutex> guard(m_lock);
            m_tasks.clear();
        }
        m_listeners->CallEach([](void* t) { Listener(t)->OnTasksReset(); });
        return;
    default: break;
    }

    // The task events: change the list first, then tell the listeners.
    const std::u16string_view name = step.kind == Kind::SetTask ? std::u16string_view(step.task.name) : app;
    bool added = false;
    bool started = false;
    bool known = true;
    OrnBaseInstallTaskData after;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Names are unique in the list, since SetTask appends only when none matches. name views
        // the step, not the entry, so it survives the erase.
        auto it = std::find_if(m_tasks.begin(), m_tasks.end(), [&](const auto& t) { return t.name == name; });
        if (step.kind == Kind::SetTask) {
            added = it == m_tasks.end();
            if (added) {
                m_tasks.push_back(step.task);
            } else {
                // Starting means leaving state 0xFFFFFFFF: a task added with that default and then
                // set to state 1 raises OnTaskStarted, then OnTaskChanged. One first added with
                // state 1 raises only the list events.
                started = it->state == 0xFFFFFFFF && step.task.state != 0xFFFFFFFF;
                *it = step.task;
            }
            after = step.task;
        } else if (it == m_tasks.end()) {
            known = false;
        } else if (step.kind == Kind::RemoveTask) {
            m_tasks.erase(it);
        } else {
            if (step.kind == Kind::TaskProgress) {
                it->percent = number;
            } else if (step.kind == Kind::TaskFinished) {
                it->state = 3;
            } else if (step.kind == Kind::TaskCancellable) {
                it->cancellable = step.a != 0;
            }
            after = *it;
        }
    }
    if (!known) {
        return; // a script step for a task that is not listed changes nothing
    }
    switch (step.kind) {
    case Kind::SetTask:
        if (added) {
            m_listeners->CallEach([&](void* t) { Listener(t)->OnTaskListChanged(name); });
            m_listeners->CallEach([](void* t) { Listener(t)->OnTasksChanged(); });
        } else {
            if (started) {
                m_listeners->CallEach([&](void* t) { Listener(t)->OnTaskStarted(name); });
            }
            m_listeners->CallEach([&](void* t) {
                Listener(t)->OnTaskChanged(name, after.mode, static_cast<std::int32_t>(after.state));
            });
        }
        return;
    case Kind::RemoveTask:
        m_listeners->CallEach([&](void* t) { Listener(t)->OnTaskListChanged(name); });
        m_listeners->CallEach([](void* t) { Listener(t)->OnTasksChanged(); });
        return;
    case Kind::TaskProgress:
        m_listeners->CallEach([&](void* t) { Listener(t)->OnTaskProgress(name, after.percent); });
        return;
    case Kind::TaskFinished: m_listeners->CallEach([&](void* t) { Listener(t)->OnTaskFinished(name, code); }); return;
    case Kind::TaskCancellable: {
        // Listeners get the address of this local, so they must read it during the call.
        const std::uint8_t flag = after.cancellable ? 1 : 0;
        m_listeners->CallEach([&](void* t) { Listener(t)->OnTaskCancellable(name, &flag); });
        return;
    }
    default: return;
    }
}
