// The framework base module's install state of one machine root: the list
// of install tasks, the registered task listeners and runner sinks, and the
// install script that a run replays. The module has no installer of its
// own: the host (or a test) sets the script, a list of steps that the
// install thread plays in order, changing the task list and raising the
// runner's and the task source's events as it goes. Without a script set,
// a run replays the machine's script file (OrnBaseInstallScriptFile), so
// an installer in another process can script one.
//
// Shared by every module object of the process on the same machine root
// and kept for the process's life; every operation is thread-safe. Events
// are raised on the install thread without the state's lock held.
#pragma once

#include "platform/framework/base/IOrnBaseInstall.h"
#include "platform/framework/base/OrnBaseSubscriptionList.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct OrnBaseInstallTaskData {
    std::u16string name;
    std::uint32_t mode = 0;
    std::vector<std::u16string> items;
    std::uint32_t percent = 0;
    std::uint32_t auxValue = 0;
    std::uint32_t state = 0xFFFFFFFF;
    bool cancellable = false;
};

struct OrnBaseInstallStep {
    enum class Kind {
        // Runner events, with appId and id.
        Started,
        Progress,  // a = done, b = total
        Status,    // a = code
        Heartbeat,
        Phase,     // a = phase
        Step,      // a = step
        Completed, // a = code; the run's result
        // Task events.
        SetTask,         // task: added (list changed) or updated (task changed)
        RemoveTask,      // appId = task name
        TaskProgress,    // appId = task name, a = percent
        TaskFinished,    // appId = task name, a = result; the task's state becomes 3
        TaskCancellable, // appId = task name, a = flag
        AllFinished,     // a = result
        TasksReset,      // the list is emptied
        CancelRequested,
        ShowPending, // a = flag reported by the listing
    };
    Kind kind;
    std::u16string appId;
    std::u16string id;
    std::int64_t a = 0;
    std::int64_t b = 0;
    OrnBaseInstallTaskData task;
};

class OrnBaseInstallState {
public:
    // The state of the current machine root.
    [[nodiscard]] static FwCode Get(std::shared_ptr<OrnBaseInstallState>* state);

    ~OrnBaseInstallState();

    void SetScript(std::vector<OrnBaseInstallStep> script);
    // The last report of the setup-result receiver.
    struct SetupResult {
        std::u16string appId;
        bool failed = false;
        int reports = 0;
    };
    SetupResult LastSetupResult();
    void RecordSetupResult(std::u16string_view appId, bool failed);

    [[nodiscard]] FwCode RegisterListener(IOrnBaseInstallTaskListener* listener, IFwRefCounted** token);
    [[nodiscard]] FwCode RegisterSink(IOrnBaseInstallEventSink* sink, IFwRefCounted** token);
    [[nodiscard]] FwCode ListTasks(IOrnBaseInstallTaskCollector* collector, std::uint32_t* count,
                                   std::uint8_t* showPending);
    // Starts a replay unless one runs; false without a script.
    bool StartReplay();
    // Waits up to timeoutMs for the replay to end: true with its result.
    bool WaitReplay(std::uint32_t timeoutMs, std::int32_t* result);

private:
    OrnBaseInstallState() = default;
    void Replay(std::vector<OrnBaseInstallStep> script);
    void Play(const OrnBaseInstallStep& step, std::int32_t* result);

    std::string m_root;
    std::mutex m_lock;
    std::condition_variable m_done;
    std::vector<OrnBaseInstallStep> m_script;
    std::vector<OrnBaseInstallTaskData> m_tasks;
    bool m_showPending = false;
    bool m_running = false;
    std::int32_t m_lastResult = 0;
    SetupResult m_setupResult;
    std::thread m_thread;
    std::shared_ptr<OrnBaseSubscriptionList> m_listeners;
    std::shared_ptr<OrnBaseSubscriptionList> m_sinks;
};
