// Stand-ins for the framework's install task source and for the parts the
// setup progress monitor reports to, shared by the setup tests.
#pragma once

#include "platform/framework/base/IOrnBaseInstall.h"
#include "setup/IQInstallWatchdog.h"
#include "setup/IQSetupCallbacks.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace localsvctest {

// Plays the install task source for the setup progress monitor and records what comes out of it.
// TaskSpec values given to FakeTaskSource become FakeTask objects in ListTasks and go to the
// collector, with item texts read through FakeTextItems. At the other end FakeWatchdog counts
// touches and stops, and RecordingCallbacks flattens each patch into a map. The source, the
// watchdog and the callbacks each guard their state with their own mutex, so a test thread can
// set, wait and read while another thread calls in.
struct TaskSpec {
    TaskSpec(std::u16string n, std::uint32_t m = 1, std::uint32_t p = 0, std::uint32_t s = 0xFFFFFFFFu,
             std::uint8_t c = 0, std::vector<std::u16string> i = {})
        : name(std::move(n)), mode(m), percent(p), state(s), cancellable(c), items(std::move(i))
    {
    }
    std::u16string name;
    std::uint32_t mode;
    std::uint32_t percent;
    std::uint32_t state;
    std::uint8_t cancellable;
    std::vector<std::u16string> items;
};

class FakeTextItem final : public FwRefCounted<IOrnBaseTextItem> {
public:
    explicit FakeTextItem(std::u16string text) : m_text(std::move(text)) {}
    // The pointer leads into m_text, so it is good only while the caller holds the item.
    const char16_t* GetText() override { return m_text.c_str(); }

private:
    std::u16string m_text;
};

// Advancing past the last item succeeds; the next Current answers
// 0xE001000E, as the framework's enumerator does.
class FakeTextItems final : public FwRefCounted<IOrnBaseTextItemEnumerator> {
public:
    explicit FakeTextItems(std::vector<std::u16string> items) : m_items(std::move(items)) {}
    // The position starts on the first item, so Current works before any MoveNext. The new item's
    // first reference passes to the caller.
    FwCode Current(IOrnBaseTextItem** item) override
    {
        // With two items, two MoveNext calls leave m_index at 2 and Current fails without writing
        // *item; an empty list fails on the first call.
        if (m_index >= m_items.size()) {
            return static_cast<FwCode>(0xE001000Eu);
        }
        *item = new FakeTextItem(m_items[m_index]);
        return 0;
    }
    FwCode MoveNext() override
    {
        // The index has no upper stop, so once past the end Current keeps failing until Reset.
        ++m_index;
        return 0;
    }
    FwCode Reset() override
    {
        m_index = 0;
        return 0;
    }

private:
    std::vector<std::u16string> m_items;
    std::size_t m_index = 0;
};

// Answers from its own copy of the spec, so a later SetTasks does not change a task already handed
// out.
class FakeTask final : public FwRefCounted<IOrnBaseInstallTask> {
public:
    explicit FakeTask(TaskSpec spec) : m_spec(std::move(spec)) {}
    // Passes back the code of Assign, so a failed assignment reaches the caller.
    FwCode GetName(IOrnString* name) override { return name->Assign(m_spec.name.data(), m_spec.name.size()); }
    FwCode GetMode(std::uint32_t* mode) override
    {
        *mode = m_spec.mode;
        return 0;
    }
    FwCode GetItems(IOrnBaseTextItemEnumerator** items) override
    {
        *items = new FakeTextItems(m_spec.items);
        return 0;
    }
    FwCode GetPercent(std::uint32_t* percent) override
    {
        *percent = m_spec.percent;
        return 0;
    }
    FwCode GetAuxValue(std::uint32_t* value) override
    {
        *value = 0;
        return 0;
    }
    FwCode GetState(std::uint32_t* state) override
    {
        *state = m_spec.state;
        return 0;
    }
    std::uint8_t IsCancellable() override { return m_spec.cancellable; }

private:
    TaskSpec m_spec;
};

// Lists whatever the test set last; fails the listing while failCode is set.
class FakeTaskSource final : public FwRefCounted<IOrnBaseInstallTaskSource> {
public:
    // Replaces the whole list. Leaving out showPending sets it back to false, and a failure code
    // set earlier stays in force.
    void SetTasks(std::vector<TaskSpec> tasks, bool showPending = false)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_tasks = std::move(tasks);
        m_showPending = showPending;
    }
    // Holds for each later listing until it is called with 0; the task list is kept meanwhile.
    void SetFailure(FwCode code)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_failCode = code;
    }
    int Listings()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_listings;
    }
    // The listener is not kept, so SetTasks notifies nobody; a test raises events on the listener
    // itself.
    FwCode RegisterListener(IOrnBaseInstallTaskListener*, IFwRefCounted**) override { return 0; }
    FwCode ListTasks(IOrnBaseInstallTaskCollector* collector, std::uint32_t* count,
                     std::uint8_t* showPending) override
    {
        // The tasks are copied under the lock and the collector is called after it is released; a
        // collector that came back into this source would otherwise block on the non-recursive
        // mutex.
        std::vector<TaskSpec> tasks;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Counted before the failure check, so Listings includes failed listings.
            ++m_listings;
            // Returns before count and showPending are written, so the caller's values stay as
            // they were.
            if (m_failCode != 0) {
                return m_failCode;
            }
            tasks = m_tasks;
            *showPending = m_showPending ? 1 : 0;
        }
        *count = static_cast<std::uint32_t>(tasks.size());
        FwCode code = collector->Reserve(*count);
        for (const TaskSpec& spec : tasks) {
            // Checked at the top of the loop so that a failed Reserve adds no task and a failed
            // Add ends the listing with its code.
            if (OrnFailed(code)) {
                break;
            }
            // Add comes before Release because this reference keeps the task alive during the
            // call; a collector that keeps the task needs a reference of its own.
            auto* task = new FakeTask(spec);
            code = collector->Add(task);
            task->Release();
        }
        return code;
    }

private:
    std::mutex m_lock;
    std::vector<TaskSpec> m_tasks;
    bool m_showPending = false;
    FwCode m_failCode = 0;
    int m_listings = 0;
};

// Counts touches and stops; a test waits for the n-th touch, which every
// publication makes first (the initial refresh included).
class FakeWatchdog final : public IQInstallWatchdog {
public:
    void Start() override {}
    void Stop() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_stops;
    }
    OrnCode Touch() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_touches;
        m_changed.notify_all();
        return 0;
    }
    int Touches()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_touches;
    }
    int Stops()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_stops;
    }
    // Counts from construction, not from this call: after one initial touch, waiting for the next
    // publication takes n = 2. Touches already made satisfy it at once; false means ten seconds
    // passed.
    bool WaitTouches(int n)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::seconds(10), [&] { return m_touches >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_touches = 0;
    int m_stops = 0;
};

// Keeps each applied patch's installer setup values.
class RecordingCallbacks final : public IQSetupCallbacks {
public:
    using Values = std::map<std::u16string, std::u16string>;

    OrnCode ApplyPatch(const CQDataNode& tree) override
    {
        Values values;
        const CQDataNode* node = &tree;
        // Walks one level per key; the repeated names are separate levels, not duplicates. A patch
        // that holds only "local_data" below "local" stops at "apps" and is stored as an empty
        // map, so it still counts in WaitPatches.
        for (const char16_t* key : {u"qev", u"devices", u"local", u"apps", u"installer", u"components",
                                    u"components", u"setup", u"setup", u"static_data", u"static_data"}) {
            auto it = node->children.find(key);
            if (it == node->children.end()) {
                node = nullptr;
                break;
            }
            node = &it->second;
        }
        if (node != nullptr) {
            for (const auto& [key, child] : node->children) {
                // Children without scalar text are left out, so in the map they look the same as
                // absent ones.
                if (const std::u16string* text = child.ScalarText()) {
                    values[key] = *text;
                }
            }
        }
        // Taken only now because the walk touches just the caller's tree and a local map.
        std::lock_guard<std::mutex> g(m_lock);
        m_patches.push_back(std::move(values));
        m_applied.notify_all();
        return m_result;
    }
    OrnCode WakeExecutor() override { return 0; }
    IQHostContext* GetHostContext() override { return nullptr; }

    // Returns a copy, so a test can go through it while more patches arrive.
    std::vector<Values> Patches()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_patches;
    }
    bool WaitPatches(std::size_t n)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_applied.wait_for(g, std::chrono::seconds(10), [&] { return m_patches.size() >= n; });
    }
    // Starts the count again: after Clear, WaitPatches(1) waits for a patch applied later.
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_patches.clear();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_applied;
    std::vector<Values> m_patches;
    OrnCode m_result = 0;
};

} // namespace localsvctest
