// Helpers of the setup tests: a live document with storage operations and
// the setup callbacks over it, scalar reads by path, a scripted install
// task source and timer factories whose ticks the test fires by hand.
#pragma once

#include "platform/framework/FwObject.h"
#include "platform/framework/base/IOrnBaseInstall.h"
#include "platform/framework/base/OrnBaseInstallState.h"
#include "setup/CQDelayedPublisherFactory.h"
#include "setup/CQInstallExecutorFactory.h"
#include "setup/CQInstallWatchdogFactory.h"
#include "setup/IQSetupCallbacks.h"
#include "tests/storage/StorageOperationsFixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace setuptest {

inline const std::string kSetup =
    "qev/devices/local/apps/installer/components/components/setup/setup/static_data/static_data";
inline const std::string kLocalData = "qev/devices/local/local_data/local_data";

// The one text below the node at `path` ("a/b/c"), if it is a scalar.
inline std::optional<std::string> ScalarAt(const CQDataNode& root, const std::string& path)
{
    const CQDataNode* node = &root;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string key = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        auto found = node->children.find(std::u16string(key.begin(), key.end()));
        if (found == node->children.end()) {
            return std::nullopt;
        }
        node = &found->second;
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    if (node->children.size() != 1 || !node->children.begin()->second.children.empty()) {
        return std::nullopt;
    }
    return Narrow(node->children.begin()->first);
}

// The document with the callbacks the setup parts use: patches go in
// through the storage operations as the data storage applies them.
class SetupDocumentTest : public StorageOperationsTest, public IQSetupCallbacks {
protected:
    void Apply(const std::vector<std::string>& lines)
    {
        CQDataNode result;
        ASSERT_EQ(ops.Insert(TreeOf(lines), result, 0, false), rc::Ok);
    }
    // The installer's setup static data with these members ("state/2").
    void SetSetup(const std::vector<std::string>& members)
    {
        std::vector<std::string> lines;
        for (const std::string& m : members) {
            lines.push_back(kSetup + "/" + m);
        }
        Apply(lines);
    }
    std::optional<std::string> Setup(const std::string& member) { return ScalarAt(Document(), kSetup + "/" + member); }
    std::optional<std::string> At(const std::string& path) { return ScalarAt(Document(), path); }

    OrnCode ApplyPatch(const CQDataNode& tree) override
    {
        std::lock_guard<std::mutex> guard(m_patchLock);
        ++patches;
        OrnCode code = applyResult;
        if (OrnSucceeded(code)) {
            CQDataNode result;
            code = ops.Insert(tree, result, 0, false);
        }
        m_patched.notify_all();
        return code;
    }
    // Waits (up to 20 s) until the condition holds, looking again after
    // every patch and every wake.
    bool WaitUntil(const std::function<bool()>& condition)
    {
        std::unique_lock<std::mutex> guard(m_patchLock);
        // The condition reads the document under its own lock, which a patch
        // takes inside the patch lock too: the same order, no deadlock.
        return m_patched.wait_for(guard, std::chrono::seconds(20), condition);
    }
    OrnCode WakeExecutor() override
    {
        std::lock_guard<std::mutex> guard(m_patchLock);
        ++wakes;
        m_patched.notify_all();
        return rc::Ok;
    }
    IQHostContext* GetHostContext() override { return hostContext; }

    std::mutex m_patchLock;
    std::condition_variable m_patched;
    std::atomic<int> patches{0};
    std::atomic<int> wakes{0};
    OrnCode applyResult = rc::Ok;
    IQHostContext* hostContext = nullptr;
};

// A task as the framework lists it; any read can be made to fail.
class FakeTask final : public FwRefCounted<IOrnBaseInstallTask> {
public:
    // failAt: 1 name, 2 mode, 3 items, 4 percent, 5 aux, 6 state; 7: the
    // items enumerator fails its advance.
    FakeTask(OrnBaseInstallTaskData data, int failAt) : m_data(std::move(data)), m_failAt(failAt) {}

    FwCode GetName(IOrnString* name) override
    {
        return m_failAt == 1 ? rc::IoFailed : name->Assign(m_data.name.data(), m_data.name.size());
    }
    FwCode GetMode(std::uint32_t* mode) override { return Read(2, m_data.mode, mode); }
    FwCode GetItems(IOrnBaseTextItemEnumerator** items) override;
    FwCode GetPercent(std::uint32_t* percent) override { return Read(4, m_data.percent, percent); }
    FwCode GetAuxValue(std::uint32_t* value) override { return Read(5, m_data.auxValue, value); }
    FwCode GetState(std::uint32_t* state) override { return Read(6, m_data.state, state); }
    std::uint8_t IsCancellable() override { return m_data.cancellable ? 1 : 0; }

private:
    FwCode Read(int index, std::uint32_t value, std::uint32_t* out)
    {
        if (m_failAt == index) {
            return rc::IoFailed;
        }
        *out = value;
        return rc::Ok;
    }
    OrnBaseInstallTaskData m_data;
    int m_failAt;
};

class FakeTextItem final : public FwRefCounted<IOrnBaseTextItem> {
public:
    explicit FakeTextItem(std::u16string text) : m_text(std::move(text)) {}
    const char16_t* GetText() override { return m_text.c_str(); }

private:
    std::u16string m_text;
};

// Advancing past the last item succeeds; the next Current fails.
class FakeItems final : public FwRefCounted<IOrnBaseTextItemEnumerator> {
public:
    FakeItems(std::vector<std::u16string> items, bool failAdvance) : m_items(std::move(items)), m_failAdvance(failAdvance)
    {
    }
    FwCode Current(IOrnBaseTextItem** item) override
    {
        if (m_at >= m_items.size()) {
            return rc::NoCurrentItem;
        }
        *item = new FakeTextItem(m_items[m_at]);
        return rc::Ok;
    }
    FwCode MoveNext() override
    {
        if (m_failAdvance) {
            return rc::IoFailed;
        }
        ++m_at;
        return rc::Ok;
    }
    FwCode Reset() override
    {
        m_at = 0;
        return rc::Ok;
    }

private:
    std::vector<std::u16string> m_items;
    bool m_failAdvance;
    std::size_t m_at = 0;
};

inline FwCode FakeTask::GetItems(IOrnBaseTextItemEnumerator** items)
{
    if (m_failAt == 3) {
        return rc::IoFailed;
    }
    *items = new FakeItems(m_data.items, m_failAt == 7);
    return rc::Ok;
}

// Lists the tasks the test sets, or fails with listCode.
class FakeTaskSource final : public FwRefCounted<IOrnBaseInstallTaskSource> {
public:
    FwCode RegisterListener(IOrnBaseInstallTaskListener*, IFwRefCounted**) override { return rc::NotImplemented; }
    FwCode ListTasks(IOrnBaseInstallTaskCollector* collector, std::uint32_t* count, std::uint8_t* showPending) override
    {
        std::vector<OrnBaseInstallTaskData> tasks;
        FwCode code = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            tasks = this->tasks;
            code = listCode;
            ++listings;
        }
        *count = static_cast<std::uint32_t>(tasks.size());
        *showPending = 0;
        if (OrnFailed(code)) {
            return code;
        }
        if (FwCode rc = collector->Reserve(static_cast<std::uint32_t>(tasks.size())); OrnFailed(rc)) {
            return rc;
        }
        for (auto& t : tasks) {
            FakeTask* task = new FakeTask(t, 0);
            const FwCode rc = collector->Add(task);
            task->Release();
            if (OrnFailed(rc)) {
                return rc;
            }
        }
        return 0;
    }
    void Set(std::vector<OrnBaseInstallTaskData> list, FwCode code = 0)
    {
        std::lock_guard<std::mutex> guard(lock);
        tasks = std::move(list);
        listCode = code;
    }
    std::mutex lock;
    std::vector<OrnBaseInstallTaskData> tasks;
    FwCode listCode = 0;
    int listings = 0;
};

inline OrnBaseInstallTaskData Task(const char16_t* name, std::uint32_t mode, std::uint32_t state)
{
    OrnBaseInstallTaskData t;
    t.name = name;
    t.mode = mode;
    t.state = state;
    return t;
}

// A timer that never fires on its own (a 24-day period); the factory keeps
// the callback so the test can tick.
inline OrnCode MakeIdleTimer(IOrnPeriodicTimerCallback* callback, std::unique_ptr<OrnPeriodicTimer>& out)
{
    out = std::make_unique<OrnPeriodicTimer>(callback, 0x7FFFFFFFu);
    return out->ConstructionStatus();
}

class ManualWatchdogTimers final : public CQInstallWatchdogFactory {
public:
    OrnCode CreateTimer(IOrnPeriodicTimerCallback* cb, std::uint32_t periodMs,
                        std::unique_ptr<OrnPeriodicTimer>& out) override
    {
        ++made;
        lastPeriod = periodMs;
        if (OrnFailed(fail)) {
            return fail;
        }
        callback = cb;
        return MakeIdleTimer(cb, out);
    }
    void Tick()
    {
        bool released = false;
        callback->OnTimer(rc::Ok, released);
    }
    IOrnPeriodicTimerCallback* callback = nullptr;
    int made = 0;
    std::uint32_t lastPeriod = 0;
    OrnCode fail = rc::Ok;
};

} // namespace setuptest

namespace setuptest {

// The host's on/off state as the publisher sees it; counts live monitors.
class FakeStateMonitor final : public IQHostServiceState {
public:
    FakeStateMonitor(bool on, std::atomic<int>& alive) : m_on(on), m_alive(alive) { ++m_alive; }
    ~FakeStateMonitor() override { --m_alive; }
    bool IsOn() override { return m_on; }

private:
    bool m_on;
    std::atomic<int>& m_alive;
};

// Timers the test ticks by hand, monitors the test switches by hand.
class ManualPublisherFactory : public CQDelayedPublisherFactory {
public:
    OrnCode CreateTimer(IOrnPeriodicTimerCallback* cb, std::uint32_t periodMs,
                        std::unique_ptr<OrnPeriodicTimer>& out) override
    {
        ++timersMade;
        lastPeriod = periodMs;
        if (OrnFailed(failTimer)) {
            return failTimer;
        }
        callback = cb;
        return MakeIdleTimer(cb, out);
    }
    OrnCode CreatePatchBuilder(OrnLogger* logger, std::unique_ptr<CQLocalStatePatchBuilder>& out) override
    {
        if (OrnFailed(failBuilder)) {
            return failBuilder;
        }
        return CQDelayedPublisherFactory::CreatePatchBuilder(logger, out);
    }
    OrnCode CreateStateMonitor(IQHostStateListener* l, OrnLogger*, IQHostContext*,
                               std::unique_ptr<IQHostServiceState>& out) override
    {
        if (OrnFailed(failMonitor)) {
            return failMonitor;
        }
        listener = l;
        out = std::make_unique<FakeStateMonitor>(on, monitorsAlive);
        return rc::Ok;
    }
    // One tick; true when the publisher released its timer in it.
    bool Tick()
    {
        bool released = false;
        callback->OnTimer(rc::Ok, released);
        return released;
    }

    IOrnPeriodicTimerCallback* callback = nullptr;
    IQHostStateListener* listener = nullptr;
    int timersMade = 0;
    std::uint32_t lastPeriod = 0;
    bool on = true;
    std::atomic<int> monitorsAlive{0};
    OrnCode failTimer = rc::Ok;
    OrnCode failBuilder = rc::Ok;
    OrnCode failMonitor = rc::Ok;
};

} // namespace setuptest

namespace setuptest {

// Stands in for the setup progress monitor: registered with the task
// source, it only counts what it is told.
class CountingTaskListener final : public IOrnBaseInstallTaskListener {
public:
    void* QueryListener(std::uint32_t id, std::uint32_t, std::uint32_t* version) override
    {
        if (version != nullptr) {
            *version = 3;
        }
        return id == kIdOrnBaseInstallTaskListener ? static_cast<IOrnBaseInstallTaskListener*>(this) : nullptr;
    }
    FwCode OnTasksReset() override { return Count(); }
    FwCode OnAllTasksFinished(std::int32_t) override { return Count(); }
    FwCode OnInstallBegun() override { return Count(); }
    FwCode OnTaskListChanged(std::u16string_view) override { return Count(); }
    FwCode OnTaskStarted(std::u16string_view) override { return Count(); }
    FwCode OnTaskChanged(std::u16string_view, std::uint32_t, std::int32_t) override { return Count(); }
    FwCode OnTaskFinished(std::u16string_view, std::int32_t) override { return Count(); }
    FwCode OnTaskProgress(std::u16string_view, std::uint32_t) override { return Count(); }
    FwCode OnTaskMessage(std::u16string_view) override { return Count(); }
    FwCode OnTaskCancellable(std::u16string_view, const std::uint8_t*) override { return Count(); }
    FwCode OnCancelRequested() override { return Count(); }
    FwCode OnTasksChanged() override { return Count(); }

    static inline std::atomic<int> events{0};
    static inline std::atomic<int> alive{0};
    CountingTaskListener() { ++alive; }
    ~CountingTaskListener() override { --alive; }

private:
    FwCode Count()
    {
        ++events;
        return 0;
    }
};

class TestExecutorFactory final : public CQInstallExecutorFactory {
public:
    OrnCode CreateProgressMonitor(CQLocalStatePatchBuilder*, IQSetupCallbacks*, IOrnBaseInstallTaskSource*,
                                  CQInstallWatchdog*, OrnLogger*,
                                  std::unique_ptr<IOrnBaseInstallTaskListener>& out) override
    {
        ++monitorsMade;
        out = std::make_unique<CountingTaskListener>();
        return rc::Ok;
    }
    int monitorsMade = 0;
};

} // namespace setuptest
