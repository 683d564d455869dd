/*
 * Drives the install side of the module through its public interfaces and compares what comes out
 * with literal journals. A test gives the shared state a script of steps, or writes a script file
 * under the machine root, and then starts a run. The run replays the steps: runner events go to
 * registered sinks, task events change the task list and go to registered listeners. Sinks and
 * listeners write each call as one text line, so order and arguments are checked together.
 * Registrations last as long as their token is held.
 */
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/base/OrnBaseInstallState.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"
#include "tests/platform/OrnBaseTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ornbasetest::Ref;
using ornbasetest::TextOut;
using Kind = OrnBaseInstallStep::Kind;

// Cuts each UTF-16 unit to one char, which keeps the text intact for ASCII only; the names used
// with it here are ASCII.
std::string Narrow(std::u16string_view s)
{
    return std::string(s.begin(), s.end());
}

// Writes every event it gets as one line.
class Journal {
public:
    void Add(std::string line)
    {
        // Events may arrive on another thread than the one that reads the journal, so both sides
        // take the lock.
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(std::move(line));
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Returns a copy made under the lock, so the caller can compare it while further events
        // are added.
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Turns each runner event into "event app id values", for example "progress app i1 5/10". The
// handover test waits on the completed counter, since it has no result of a run to wait for.
class RecordingSink final : public IOrnBaseInstallEventSink {
public:
    void OnInstallStarted(std::u16string_view a, std::u16string_view i) override { Log("started", a, i, ""); }
    void OnProgress(std::u16string_view a, std::u16string_view i, std::int64_t done, std::int64_t total) override
    {
        Log("progress", a, i, std::to_string(done) + "/" + std::to_string(total));
    }
    void OnStatus(std::u16string_view a, std::u16string_view i, std::int32_t code) override
    {
        Log("status", a, i, std::to_string(code));
    }
    void OnHeartbeat(std::u16string_view a, std::u16string_view i) override { Log("heartbeat", a, i, ""); }
    void OnPhase(std::u16string_view a, std::u16string_view i, std::uint32_t p) override
    {
        Log("phase", a, i, std::to_string(p));
    }
    void OnStep(std::u16string_view a, std::u16string_view i, std::uint32_t s) override
    {
        Log("step", a, i, std::to_string(s));
    }
    void OnCompleted(std::u16string_view a, std::u16string_view i, std::int32_t code) override
    {
        Log("completed", a, i, std::to_string(code));
        // Counted after the line is written, so a test that wakes from completed.WaitFor finds the
        // completion already in the journal.
        completed.OnChanged();
    }
    Journal journal;
    ornbasetest::CountingSink completed;
    // Points at the token of this sink's own registration when a test wants it dropped during a
    // status event; null leaves the registration alone.
    Ref<IFwRefCounted>* releaseOnStatus = nullptr;

private:
    void Log(const char* what, std::u16string_view a, std::u16string_view i, const std::string& rest)
    {
        // An empty rest adds no blank, so events without values end right after the id.
        journal.Add(std::string(what) + " " + Narrow(a) + " " + Narrow(i) + (rest.empty() ? "" : " " + rest));
        // The line is written before the token goes, so the status event itself still shows up as
        // the last one heard.
        if (releaseOnStatus != nullptr && std::string(what) == "status") {
            releaseOnStatus->Reset(); // from inside an event: must not wait for itself
        }
    }
};

// Writes each task notification as one line and answers Ok to all of them. Built with answers set
// to false, it denies its own interface in QueryListener, which must make the registration fail.
class RecordingListener final : public IOrnBaseInstallTaskListener {
public:
    explicit RecordingListener(bool answers = true) : m_answers(answers) {}
    void* QueryListener(std::uint32_t id, std::uint32_t version, std::uint32_t* listenerVersion) override
    {
        // A match reports version 3 and gives the object for requested versions 0 to 3; a higher
        // request gets null though the version is still reported. Without a match both answers are
        // zero or null.
        const bool ok = m_answers && id == kIdOrnBaseInstallTaskListener;
        if (listenerVersion != nullptr) {
            *listenerVersion = ok ? 3 : 0;
        }
        return ok && version < 4 ? this : nullptr;
    }
    FwCode OnTasksReset() override { return Log("reset"); }
    FwCode OnAllTasksFinished(std::int32_t r) override { return Log("all-finished " + std::to_string(r)); }
    FwCode OnInstallBegun() override { return Log("begun"); }
    FwCode OnTaskListChanged(std::u16string_view n) override { return Log("list-changed " + Narrow(n)); }
    FwCode OnTaskStarted(std::u16string_view n) override { return Log("started " + Narrow(n)); }
    FwCode OnTaskChanged(std::u16string_view n, std::uint32_t mode, std::int32_t state) override
    {
        return Log("changed " + Narrow(n) + " " + std::to_string(mode) + " " + std::to_string(state));
    }
    FwCode OnTaskFinished(std::u16string_view n, std::int32_t r) override
    {
        return Log("finished " + Narrow(n) + " " + std::to_string(r));
    }
    FwCode OnTaskProgress(std::u16string_view n, std::uint32_t p) override
    {
        return Log("progress " + Narrow(n) + " " + std::to_string(p));
    }
    FwCode OnTaskMessage(std::u16string_view n) override { return Log("message " + Narrow(n)); }
    FwCode OnTaskCancellable(std::u16string_view n, const std::uint8_t* c) override
    {
        // The flag comes by pointer and is printed as a number: to_string widens the byte, so 1
        // gives "1" and not a control character.
        return Log("cancellable " + Narrow(n) + " " + std::to_string(*c));
    }
    FwCode OnCancelRequested() override { return Log("cancel"); }
    FwCode OnTasksChanged() override { return Log("tasks-changed"); }
    Journal journal;

private:
    FwCode Log(std::string line)
    {
        journal.Add(std::move(line));
        return fwrc::Ok;
    }
    bool m_answers;
};

// A task listing as the product's collector reads it.
struct Record {
    // The expected listings fill this by position: name, mode, percent, aux, state, items,
    // cancellable. Moving a field would silently change what those literals mean.
    std::string name;
    std::uint32_t mode, percent, aux, state;
    std::vector<std::string> items;
    std::uint8_t cancellable;
    // Compares all fields, which lets whole listings be checked with one EXPECT_EQ.
    bool operator==(const Record&) const = default;
};

class Collector final : public IOrnBaseInstallTaskCollector {
public:
    // Copies a task into a Record while the call lasts and keeps no pointer to it. A failure to
    // get the name or the items is passed back and the task is not recorded.
    FwCode Add(IOrnBaseInstallTask* task) override
    {
        Record r{};
        TextOut name;
        if (FwCode rc = task->GetName(&name); OrnFailed(rc)) {
            return rc;
        }
        r.name = Narrow(name.text);
        task->GetMode(&r.mode);
        task->GetPercent(&r.percent);
        task->GetAuxValue(&r.aux);
        task->GetState(&r.state);
        r.cancellable = task->IsCancellable();
        IOrnBaseTextItemEnumerator* items = nullptr;
        if (FwCode rc = task->GetItems(&items); OrnFailed(rc)) {
            return rc;
        }
        // Reset comes first, so the walk does not depend on where the enumerator stands when it is
        // handed out.
        items->Reset();
        IOrnBaseTextItem* item = nullptr;
        while (items->Current(&item) == fwrc::Ok) {
            r.items.push_back(Narrow(item->GetText()));
            // Current hands out a reference, so each item is released once its text has been
            // copied.
            item->Release();
            EXPECT_EQ(items->MoveNext(), fwrc::Ok) << "moving past the last item succeeds";
        }
        // The loop stops on any code but Ok; asking again tells the real end from an error and
        // shows that the end stays the end.
        EXPECT_EQ(items->Current(&item), fwrc::EndOfEnumeration);
        items->Release();
        records.push_back(std::move(r));
        return fwrc::Ok;
    }
    FwCode Reserve(std::uint32_t count) override
    {
        // Kept so that a test can compare the announced count with the records that arrived.
        reserved = count;
        return fwrc::Ok;
    }
    std::vector<Record> records;
    std::uint32_t reserved = 0;
};

OrnBaseInstallTaskData Task(std::u16string name, std::uint32_t mode, std::uint32_t state,
                            std::vector<std::u16string> items = {})
{
    OrnBaseInstallTaskData t;
    t.name = std::move(name);
    t.mode = mode;
    t.state = state;
    t.items = std::move(items);
    // A fixed value other than zero, so that a listing which loses it is noticed; the expected
    // records carry the same 7.
    t.auxValue = 7;
    return t;
}

// Builds a step from the fields a test cares about; the rest stay empty or zero, and so does the
// task, which SetTask fills in.
OrnBaseInstallStep S(Kind kind, std::u16string appId = u"", std::u16string id = u"", std::int64_t a = 0,
                     std::int64_t b = 0)
{
    OrnBaseInstallStep step{kind, std::move(appId), std::move(id), a, b, {}};
    return step;
}

OrnBaseInstallStep SetTask(OrnBaseInstallTaskData task)
{
    OrnBaseInstallStep step = S(Kind::SetTask);
    step.task = std::move(task);
    return step;
}

class OrnBaseInstallThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root is set before the state and the module are obtained, so that they work on this
        // test's folder.
        machine::SetMachineRootForTesting(m_root.Path());
        ASSERT_EQ(OrnBaseInstallState::Get(&m_state), fwrc::Ok);
        ASSERT_EQ(ornbasetest::CreateModule(m_module.Out(), kIidOrnBaseModule0A), fwrc::Ok);
        // The runner is asked for as version 2 and the task source as version 3; the first test
        // checks that neighbouring versions are refused.
        ASSERT_EQ(m_module->RequestInstallRunner({m_runner.OutVoid(), 2}), fwrc::Ok);
        ASSERT_EQ(m_module->RequestTaskSource({m_source.OutVoid(), 3}), fwrc::Ok);
    }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    // Runs the script and returns the result of the run, which is separate from the code of the
    // call. The result starts at 1, so a Run that forgot to write it would not pass for 0. EXPECT
    // is used because ASSERT cannot stand in a function that returns a value.
    std::int32_t RunToEnd()
    {
        std::int32_t result = 1;
        EXPECT_EQ(m_runner->Run(&result, 60000, 0), fwrc::Ok);
        return result;
    }

    // Declared first and so destroyed last: the folder is still there while the interfaces and the
    // state are released.
    TempDir m_root;
    std::shared_ptr<OrnBaseInstallState> m_state;
    Ref<IOrnBaseModule> m_module;
    Ref<IOrnBaseInstallRunner> m_runner;
    Ref<IOrnBaseInstallTaskSource> m_source;
};

TEST_F(OrnBaseInstallThreads, NothingToInstallSaysSo)
{
    std::int32_t result = 0;
    // Having nothing to do is no failure of the call: Run answers Ok and the result carries
    // NoInstallTask.
    ASSERT_EQ(m_runner->Run(&result, 5000, 0), fwrc::Ok);
    EXPECT_EQ(result, fwrc::NoInstallTask);
    // The same call with a third argument of 1 instead of 0 is refused.
    EXPECT_EQ(m_runner->Run(&result, 5000, 1), fwrc::BadArgument);
    Collector collector;
    // Both start at 9, so the zeros below prove that ListTasks writes its outputs even when it
    // answers NoInstallTask.
    std::uint32_t count = 9;
    std::uint8_t show = 9;
    EXPECT_EQ(m_source->ListTasks(&collector, &count, &show), fwrc::NoInstallTask);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(show, 0);

    Ref<IOrnBaseInstallHandover> handover;
    ASSERT_EQ(m_module->CreateObject(7, handover.OutVoid()), fwrc::Ok);
    EXPECT_EQ(handover->ResumeInstall(), fwrc::NoInstallTask);

    // Member pointers let one loop try several request methods, each with a version it does not
    // offer.
    struct {
        FwCode (IOrnBaseModule::*request)(const OrnBaseServiceRequest&);
        std::uint32_t version;
    } const wrong[] = {
        {&IOrnBaseModule::RequestInstallRunner, 1},
        {&IOrnBaseModule::RequestInstallRunner, 3},
        {&IOrnBaseModule::RequestTaskSource, 2},
        {&IOrnBaseModule::RequestNotificationService, 3},
    };
    for (const auto& w : wrong) {
        // Starts as a non-null pointer, so the null check shows that a refused request clears the
        // output.
        void* object = &result;
        EXPECT_EQ((m_module.Get()->*w.request)({&object, w.version}), fwrc::NotSupported) << w.version;
        EXPECT_EQ(object, nullptr);
    }
    // 1 and 7 are the numbers the other tests create objects with; these lie around them and must
    // be refused.
    for (std::uint32_t version : {0u, 2u, 6u, 8u}) {
        void* object = &result;
        EXPECT_EQ(m_module->CreateObject(version, &object), fwrc::NotSupported) << version;
        EXPECT_EQ(object, nullptr);
    }
}

TEST_F(OrnBaseInstallThreads, ARunReplaysTheRunnerEventsInOrder)
{
    m_state->SetScript({
        S(Kind::Started, u"app", u"i1"),
        S(Kind::Progress, u"app", u"i1", 5, 10),
        S(Kind::Status, u"app", u"i1", -536805307),
        S(Kind::Heartbeat, u"app", u"i1"),
        S(Kind::Phase, u"app", u"i1", 2),
        S(Kind::Step, u"app", u"i1", 3),
        S(Kind::Completed, u"app", u"i1", -536741611),
    });
    RecordingSink sink;
    Ref<IFwRefCounted> token;
    ASSERT_EQ(m_runner->RegisterSink(&sink, token.Out()), fwrc::Ok);
    EXPECT_EQ(RunToEnd(), -536741611) << "the run answers the completion code";
    EXPECT_EQ(sink.journal.Lines(), (std::vector<std::string>{
                                        "started app i1",
                                        "progress app i1 5/10",
                                        "status app i1 -536805307",
                                        "heartbeat app i1",
                                        "phase app i1 2",
                                        "step app i1 3",
                                        "completed app i1 -536741611",
                                    }));

    // A sink may end its registration from inside an event; it hears no more.
    sink.releaseOnStatus = &token;
    // The script stays set after a run, so it can be replayed, and the completion code is still
    // answered although the sink has left.
    EXPECT_EQ(RunToEnd(), -536741611);
    // Seven lines from the first run plus started, progress and status from the second.
    EXPECT_EQ(sink.journal.Lines().size(), 10u);
    EXPECT_EQ(sink.journal.Lines().back(), "status app i1 -536805307");
    EXPECT_EQ(token.Get(), nullptr);
}

TEST_F(OrnBaseInstallThreads, TaskEventsChangeTheListingAndReachListeners)
{
    // av enters the list with state 0xFFFFFFFF and is set again later with state 1. The copy keeps
    // name, mode and items, so the state is the one thing that changes.
    OrnBaseInstallTaskData av = Task(u"av", 1, 0xFFFFFFFF, {u"a.msi", u"b.cab"});
    OrnBaseInstallTaskData avRunning = av;
    avRunning.state = 1;
    m_state->SetScript({
        SetTask(av),
        SetTask(Task(u"fmw", 2, 0)),
        SetTask(avRunning),
        S(Kind::TaskProgress, u"av", u"", 40),
        S(Kind::TaskCancellable, u"av", u"", 1),
        S(Kind::TaskProgress, u"unknown", u"", 50),
        S(Kind::ShowPending, u"", u"", 1),
        S(Kind::TaskFinished, u"fmw", u"", 0),
        S(Kind::CancelRequested),
        S(Kind::AllFinished, u"", u"", -5),
    });
    // A listener that denies its interface is refused, and the token stays null.
    RecordingListener mute(false);
    Ref<IFwRefCounted> muteToken;
    EXPECT_EQ(m_source->RegisterListener(&mute, muteToken.Out()), fwrc::NotSupported);
    EXPECT_EQ(muteToken.Get(), nullptr);

    RecordingListener listener;
    Ref<IFwRefCounted> token;
    ASSERT_EQ(m_source->RegisterListener(&listener, token.Out()), fwrc::Ok);
    // The -5 of AllFinished goes to the listeners and is not the result of the run; with no
    // Completed step in the script the run answers 0.
    EXPECT_EQ(RunToEnd(), 0);
    // "begun" comes without a step of its own. A task set for the first time gives "list-changed"
    // and "tasks-changed"; setting av again with state 1 gives "started" and "changed" instead.
    // Progress for the unlisted name and ShowPending leave no line.
    EXPECT_EQ(listener.journal.Lines(), (std::vector<std::string>{
                                            "begun",
                                            "list-changed av",
                                            "tasks-changed",
                                            "list-changed fmw",
                                            "tasks-changed",
                                            "started av",
                                            "changed av 1 1",
                                            "progress av 40",
                                            "cancellable av 1",
                                            "finished fmw 0",
                                            "cancel",
                                            "all-finished -5",
                                        }));

    Collector collector;
    std::uint32_t count = 0;
    std::uint8_t show = 0;
    ASSERT_EQ(m_source->ListTasks(&collector, &count, &show), fwrc::Ok);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(collector.reserved, 2u);
    EXPECT_EQ(show, 1);
    // av has state 1 from its second setting, 40 percent and the cancellable flag from the later
    // steps. fmw was set with state 0 and shows 3 after its TaskFinished step.
    EXPECT_EQ(collector.records, (std::vector<Record>{
                                     {"av", 1, 40, 7, 1, {"a.msi", "b.cab"}, 1},
                                     {"fmw", 2, 0, 7, 3, {}, 0},
                                 }));

    // The list is the machine's: another module object lists the same, and a
    // reset empties it.
    Ref<IOrnBaseModule> other;
    ASSERT_EQ(ornbasetest::CreateModule(other.Out(), kIidOrnBaseModule11), fwrc::Ok);
    Ref<IOrnBaseInstallTaskSource> otherSource;
    ASSERT_EQ(other->RequestTaskSource({otherSource.OutVoid(), 3}), fwrc::Ok);
    Collector again;
    ASSERT_EQ(otherSource->ListTasks(&again, &count, &show), fwrc::Ok);
    EXPECT_EQ(again.records, collector.records);
    // The reset has already removed av when RemoveTask comes, so that step finds nothing to
    // remove.
    m_state->SetScript({S(Kind::TasksReset), S(Kind::RemoveTask, u"av")});
    EXPECT_EQ(RunToEnd(), 0);
    Collector empty;
    // A list emptied by a reset answers the same code as one that was never filled.
    EXPECT_EQ(m_source->ListTasks(&empty, &count, &show), fwrc::NoInstallTask);
    EXPECT_EQ(listener.journal.Lines().back(), "reset") << "removing an unlisted task tells nobody";
}

TEST_F(OrnBaseInstallThreads, HandoverResumesAndTheReceiverKeepsTheLastResult)
{
    m_state->SetScript({S(Kind::Completed, u"app", u"h", 0)});
    RecordingSink sink;
    Ref<IFwRefCounted> token;
    ASSERT_EQ(m_runner->RegisterSink(&sink, token.Out()), fwrc::Ok);
    Ref<IOrnBaseInstallHandover> handover;
    ASSERT_EQ(m_module->CreateObject(7, handover.OutVoid()), fwrc::Ok);
    ASSERT_EQ(handover->ResumeInstall(), fwrc::Ok);
    // The resumed install is followed through its completion event, since ResumeInstall hands back
    // no result of the run.
    ASSERT_TRUE(sink.completed.WaitFor(1));
    EXPECT_EQ(sink.journal.Lines(), (std::vector<std::string>{"completed app h 0"}));

    Ref<IOrnBaseSetupResultReceiver> receiver;
    ASSERT_EQ(m_module->CreateObject(1, receiver.OutVoid()), fwrc::Ok);
    ASSERT_EQ(receiver->ReportSetupResult(u"cleaner", true), fwrc::Ok);
    ASSERT_EQ(receiver->ReportSetupResult(u"qev", false), fwrc::Ok);
    // The second report replaces the first, name and flag alike, while the counter goes on to 2.
    const auto last = m_state->LastSetupResult();
    EXPECT_EQ(last.appId, u"qev");
    EXPECT_FALSE(last.failed);
    EXPECT_EQ(last.reports, 2);
}

} // namespace

namespace {

// Puts the script where a run looks for it. mkdir -p accepts an existing folder and the stream
// replaces old content, so a test can call this again to change the script. A failed ASSERT leaves
// this helper only, not the calling test.
void WriteScriptFile(const std::string& root, const std::string& text)
{
    const std::string folder = root + "/framework/ravoredurer";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    std::ofstream(folder + "/install-script.txt") << text;
}

TEST_F(OrnBaseInstallThreads, WithoutAScriptARunReplaysTheMachinesScriptFileAndASetScriptWins)
{
    RecordingSink sink;
    Ref<IFwRefCounted> token;
    ASSERT_EQ(m_runner->RegisterSink(&sink, token.Out()), fwrc::Ok);
    WriteScriptFile(m_root.Path(), "# from the installer\nstarted app i1\nprogress app i1 1 4\ncompleted app i1 0xE0010045\n");
    // BadData is the completion code written in the file, not a complaint about it: 0xE0010045
    // read as a signed number is -536805307, the value in the journal below.
    EXPECT_EQ(RunToEnd(), fwrc::BadData);
    EXPECT_EQ(sink.journal.Lines(),
              (std::vector<std::string>{"started app i1", "progress app i1 1/4", "completed app i1 -536805307"}));

    // A broken file is no script at all.
    WriteScriptFile(m_root.Path(), "started app i1\nexplode app i1\n");
    // The first line of the new file is good, yet the run finds nothing to install. It also shows
    // that a later run sees the changed file.
    std::int32_t result = 0;
    ASSERT_EQ(m_runner->Run(&result, 5000, 0), fwrc::Ok);
    EXPECT_EQ(result, fwrc::NoInstallTask);

    // The broken file is still in place, so a result of 0 can come only from the script set here.
    m_state->SetScript({S(Kind::Completed, u"set", u"i2", 0)});
    EXPECT_EQ(RunToEnd(), 0);
    EXPECT_EQ(sink.journal.Lines().back(), "completed set i2 0");
}

} // namespace
