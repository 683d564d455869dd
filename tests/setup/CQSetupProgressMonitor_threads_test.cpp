/*
 * Drives a setup progress monitor with a fake task source and compares what it publishes through
 * the recording callbacks. Start and Relist hand over a task list and wait for the monitor's own
 * thread: first for a touch of the watchdog, then for the monitor's lock, after which Last holds
 * the finished refresh. Task events are called directly on the test's thread and have published by
 * the time they return, so their effect is read at once. The last tests compare random task lists
 * with a model in Python and build the monitor through the executor's factory.
 */
#include "setup/CQSetupProgressMonitor.h"

#include "setup/CQInstallExecutorFactory.h"
#include "setup/CQInstallWatchdog.h"

#include "base/log/OrnLog.h"
#include "storage/CQLocalStatePatchBuilder.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ToolRunner.h"
#include "tests/setup/SetupProgressFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <type_traits>

using namespace localsvctest;

namespace {

// All bits set, which is -1 as a signed number. MapState answers the state plus one, so this one
// wraps round to 0 and 0 becomes 1.
constexpr std::uint32_t kNotStarted = 0xFFFFFFFFu;

class ProgressMonitorTest : public ::testing::Test {
protected:
    // The monitor goes first because its thread may still use the source. Leaving it to member
    // destruction would be too late: that happens only after this body has released the source.
    ~ProgressMonitorTest() override
    {
        monitor.reset();
        source->Release();
    }

    // Lists the tasks, builds the monitor and waits for its first refresh.
    void Start(std::vector<TaskSpec> tasks, bool showPending = false)
    {
        source->SetTasks(std::move(tasks), showPending);
        monitor = std::make_unique<CQSetupProgressMonitor>(&builder, &callbacks, source, &watchdog, &logger);
        ASSERT_EQ(monitor->Status(), 0);
        ASSERT_TRUE(watchdog.WaitTouches(1));
        // The refresh publishes under the monitor's lock: taking it waits
        // for the patch to be applied.
        monitor->GetSnapshot();
    }
    // Re-lists through the monitor's thread, the way the source's wake-up
    // events do, and waits for the refresh's publication.
    void Relist(std::vector<TaskSpec> tasks, bool showPending = false)
    {
        source->SetTasks(std::move(tasks), showPending);
        // Read before the event is sent. If it were read afterwards, a quick refresh could already
        // be counted and the wait would be for a touch that never comes.
        const int before = watchdog.Touches();
        ASSERT_EQ(monitor->OnTasksChanged(), 0);
        ASSERT_TRUE(watchdog.WaitTouches(before + 1));
        monitor->GetSnapshot();
    }
    // The newest patch by field name. With nothing published the map is empty, so at() throws and
    // the test fails instead of reading a missing patch.
    RecordingCallbacks::Values Last()
    {
        const auto patches = callbacks.Patches();
        return patches.empty() ? RecordingCallbacks::Values{} : patches.back();
    }

    CapturingLogger logger{0};
    CQLocalStatePatchBuilder builder{nullptr};
    RecordingCallbacks callbacks;
    FakeWatchdog watchdog;
    FakeTaskSource* source = new FakeTaskSource;
    std::unique_ptr<CQSetupProgressMonitor> monitor;
};

// Looks for a record of this level and source file with the code among its arguments. The argument
// is stored signed, so it is cast before the comparison.
bool Logged(CapturingLogger& logger, std::int32_t level, std::uint32_t code)
{
    for (const auto& r : logger.Records()) {
        if (r.level != level || r.fileId != u"017979F7-2C6A-4E5E-9E75-CA50D4FBF63C") {
            continue;
        }
        for (const OrnLogArg& a : r.items) {
            if (a.type == kOrnLogArgResult && static_cast<std::uint32_t>(a.i32) == code) {
                return true;
            }
        }
    }
    return false;
}

// A TaskSpec gives name, mode, percentage, state and, last, the cancellable flag. Here "av" has
// mode 2 and state 2, published as mode 2 and state 3, since states are reported one higher; the
// fraction of 62.5 is cut off.
TEST_F(ProgressMonitorTest, FinishedIgnoredTaskCountsAsDoneInWeightedProgress)
{
    // total = 1 (setup) + 3 (av) = 4, done = 1: (3 * 50 + 100) / 4 = 62.5.
    Start({{u"setup", 1, 100, 3}, {u"av", 2, 50, 2}});
    const auto v = Last();
    EXPECT_EQ(v.at(u"progress"), u"62");
    EXPECT_EQ(v.at(u"applicationId"), u"av");
    EXPECT_EQ(v.at(u"state"), u"3");
    EXPECT_EQ(v.at(u"mode"), u"2");
    EXPECT_EQ(v.at(u"action"), u"none");
    EXPECT_EQ(v.at(u"isFramework"), u"true");
    EXPECT_EQ(v.at(u"fmwIntegrated"), u"true");
    EXPECT_EQ(v.at(u"result"), u"0");
}

// The name and the figures are chosen separately. Mode 2, state 1 + 1 = 2 and the cancel flag come
// from "setup", while "av", which gives the name, would have brought mode 3, state 5 and no
// cancel.
TEST_F(ProgressMonitorTest, FirstActiveRecordGivesFiguresWhileFirstNotIgnoredNameIsReported)
{
    Start({{u"setup", 2, 10, 1, 1}, {u"av", 3, 70, 4, 0}});
    const auto s = monitor->GetSnapshot();
    EXPECT_EQ(s.currentTask, u"av");
    EXPECT_EQ(s.mode, 2u);
    EXPECT_EQ(s.state, 2u);
    EXPECT_EQ(s.cancellable, 1);
    const auto v = Last();
    EXPECT_EQ(v.at(u"applicationId"), u"av");
    EXPECT_EQ(v.at(u"action"), u"cancel");
    // weight("setup") * 10 / (1 + 3) = 2.5: the first record's own figures.
    EXPECT_EQ(v.at(u"progress"), u"2");
}

// The flag overrides the record: neither its 80 percent nor its cancellable flag of 1 is
// published, and a later progress report of 90 does not lift the zero either.
TEST_F(ProgressMonitorTest, ShowPendingFlagMeansStateSevenWithoutCancelAndZeroProgress)
{
    Start({{u"av", 1, 80, 1, 1}}, true);
    auto v = Last();
    EXPECT_EQ(v.at(u"state"), u"7");
    EXPECT_EQ(v.at(u"action"), u"none");
    EXPECT_EQ(v.at(u"progress"), u"0");
    ASSERT_EQ(monitor->OnTaskProgress(u"av", 90), 0);
    EXPECT_EQ(Last().at(u"progress"), u"0");
}

// The request republishes the 40 already known under state 7; it is the next progress event that
// finds this state and turns the figure into 0.
TEST_F(ProgressMonitorTest, CancelRequestKeepsEarlierPercentageThenZeroes)
{
    Start({{u"av", 1, 40, 1, 1}});
    EXPECT_EQ(Last().at(u"progress"), u"40");
    EXPECT_EQ(Last().at(u"action"), u"cancel");
    ASSERT_EQ(monitor->OnCancelRequested(), 0);
    auto v = Last();
    EXPECT_EQ(v.at(u"state"), u"7");
    EXPECT_EQ(v.at(u"progress"), u"40");
    EXPECT_EQ(v.at(u"action"), u"none");
    ASSERT_EQ(monitor->OnTaskProgress(u"av", 60), 0);
    EXPECT_EQ(Last().at(u"progress"), u"0");
}

TEST_F(ProgressMonitorTest, FrameworkTaskFinishIsIgnoredUnlessItFails)
{
    Start({{u"fmw", 1, 0, 1}, {u"av", 1, 20, 1}});
    const auto published = callbacks.Patches().size();
    const int touches = watchdog.Touches();
    ASSERT_EQ(monitor->OnTaskFinished(u"fmw", 0), 0);
    EXPECT_EQ(callbacks.Patches().size(), published);
    EXPECT_EQ(watchdog.Touches(), touches);

    // A current task is set ("av"): the failure is only noted, state 8 waits.
    ASSERT_EQ(monitor->OnTaskFinished(u"fmw", -5), 0);
    EXPECT_EQ(callbacks.Patches().size(), published);
    EXPECT_TRUE(Logged(logger, kOrnLogLevelWarning, 0xE0010048));
    EXPECT_EQ(monitor->GetSnapshot().state, 8u);

    // No current task: the failure is published for the first active task.
    ASSERT_EQ(monitor->OnTaskFinished(u"av", 0), 0);
    EXPECT_EQ(monitor->GetSnapshot().currentTask, u"");
    // Finishing "av" cleared the current task but did not change the listing, where "av" is still
    // active. That is why the failure of "fmw" appears under its name.
    ASSERT_EQ(monitor->OnTaskFinished(u"fmw", -5), 0);
    const auto v = Last();
    EXPECT_EQ(v.at(u"applicationId"), u"av");
    EXPECT_EQ(v.at(u"state"), u"8");
    EXPECT_EQ(v.at(u"result"), u"-5");
    EXPECT_GE(watchdog.Stops(), 2);
}

TEST_F(ProgressMonitorTest, TaskStatesOutsideTheRangeLeaveStateUnchanged)
{
    Start({{u"av", 1, 10, 2}});
    EXPECT_EQ(monitor->GetSnapshot().state, 3u);
    // The nearest values outside the accepted range, which runs from -1, not started, up to 5. The
    // 3 left by the first listing has to survive both.
    for (std::uint32_t bad : {6u, static_cast<std::uint32_t>(-2)}) {
        Relist({{u"av", 1, 10, bad}});
        EXPECT_EQ(monitor->GetSnapshot().state, 3u) << bad;
        EXPECT_EQ(Last().at(u"state"), u"3");
    }
    EXPECT_TRUE(Logged(logger, kOrnLogLevelWarning, 0xE0010094));
}

TEST_F(ProgressMonitorTest, ModeAndStateMappingTables)
{
    Start({});
    struct Case {
        std::uint32_t in;
        OrnCode code;
        std::uint32_t out;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{4, 0, 4}, Case{5, static_cast<OrnCode>(0xE0010094u), 99}}) {
        // Preset so that a refused value can be seen to leave the output alone: mode 5 returns the
        // error and 99 stays.
        std::uint32_t out = 99;
        EXPECT_EQ(monitor->MapMode(c.in, out), c.code) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
    for (const Case& c : {Case{kNotStarted, 0, 0}, Case{0, 0, 1}, Case{5, 0, 6},
                          Case{6, static_cast<OrnCode>(0xE0010094u), 99},
                          Case{0xFFFFFFFEu, static_cast<OrnCode>(0xE0010094u), 99}}) {
        std::uint32_t out = 99;
        EXPECT_EQ(monitor->MapState(c.in, out), c.code) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST_F(ProgressMonitorTest, InactiveForeignTaskMakesProgressTheTasksOwnUntilReset)
{
    Start({{u"other", 0, 0, 3}, {u"av", 1, 10, 1}});
    EXPECT_GT(monitor->GetSnapshot().pendingCount, 0);
    // While the pending count is above zero the task's own 37 is published as it is. Weighted,
    // with "other" counted as finished, it would be (3 * 37 + 100) / 4 = 52.75, shown as 52.
    ASSERT_EQ(monitor->OnTaskProgress(u"av", 37), 0);
    EXPECT_EQ(Last().at(u"progress"), u"37");
    ASSERT_EQ(monitor->OnTasksReset(), 0);
    EXPECT_EQ(monitor->GetSnapshot().pendingCount, 0);
    // After the reset nothing is published: no current task.
    const auto published = callbacks.Patches().size();
    ASSERT_EQ(monitor->OnTasksReset(), 0);
    EXPECT_EQ(callbacks.Patches().size(), published);
}

TEST_F(ProgressMonitorTest, AllFinishedPublishesHundredAndFinalState)
{
    Start({{u"av", 1, 10, 1}});
    ASSERT_EQ(monitor->OnAllTasksFinished(0), 0);
    EXPECT_EQ(Last().at(u"state"), u"4");
    EXPECT_EQ(Last().at(u"progress"), u"100");
    ASSERT_EQ(monitor->OnTasksReset(), 0);
    Relist({{u"av", 1, 10, 1}});
    ASSERT_EQ(monitor->OnAllTasksFinished(-7), 0);
    EXPECT_EQ(Last().at(u"state"), u"8");
    EXPECT_EQ(Last().at(u"result"), u"-7");
    EXPECT_EQ(monitor->GetSnapshot().currentTask, u"");
    // Two finished runs, one good and one failed, give exactly two stops; the reset and the new
    // listing between them add none.
    EXPECT_EQ(watchdog.Stops(), 2);
}

TEST_F(ProgressMonitorTest, FailedListingLeavesPublishedStateUntouched)
{
    Start({{u"av", 1, 30, 1}});
    const auto published = callbacks.Patches().size();
    source->SetFailure(static_cast<FwCode>(0xE001F914u));
    // The source's own code does not reach the caller: Refresh answers with a different one. It is
    // called directly here, so there is no thread to wait for.
    EXPECT_EQ(monitor->Refresh(), static_cast<OrnCode>(0xE0010078u));
    EXPECT_EQ(callbacks.Patches().size(), published);
    EXPECT_EQ(monitor->GetSnapshot().progress, 30u);
}

TEST_F(ProgressMonitorTest, UnlistedTaskProgressNeverExceedsHundred)
{
    Start({{u"setup", 1, 100, 3}, {u"av", 1, 10, 1}});
    // "zz" is not listed: its share adds to the finished weight of "setup"
    // while the total holds only that: (100 + 100) / 1 would be 200.
    ASSERT_EQ(monitor->OnTaskProgress(u"zz", 100), 0);
    // Active tasks other than the reporting one are taken out of the total, which leaves (1 + 3) -
    // 3 = 1 for "setup" alone. Without the upper bound this would publish 200.
    EXPECT_EQ(Last().at(u"applicationId"), u"zz");
    EXPECT_EQ(Last().at(u"progress"), u"100");
}

TEST_F(ProgressMonitorTest, CancellableEventAndIgnoredTaskWithoutActiveTasks)
{
    Start({{u"av", 1, 10, 1}});
    const std::uint8_t yes = 1;
    ASSERT_EQ(monitor->OnTaskCancellable(u"av", &yes), 0);
    EXPECT_EQ(Last().at(u"action"), u"cancel");
    Relist({{u"setup", 1, 10, 1}});
    const auto published = callbacks.Patches().size();
    // Only an ignored task is listed, so there is no name to publish under. The event still
    // succeeds and leaves a warning instead of a patch.
    ASSERT_EQ(monitor->OnTaskProgress(u"setup", 50), 0);
    EXPECT_EQ(callbacks.Patches().size(), published);
    EXPECT_TRUE(Logged(logger, kOrnLogLevelWarning, 0xE0010048));
}

TEST_F(ProgressMonitorTest, QueryAnswersListenerOnlyForItsIdAndVersion)
{
    Start({});
    std::uint32_t version = 77;
    EXPECT_EQ(monitor->QueryListener(0x100001, 3, &version),
              static_cast<IOrnBaseInstallTaskListener*>(monitor.get()));
    // The version is written even when the answer is null: a known id reports the 3 it supports,
    // also to a caller asking for 4, and an unknown id reports 0.
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(monitor->QueryListener(0x100001, 4, &version), nullptr);
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(monitor->QueryListener(0x100004, 1, &version), nullptr);
    EXPECT_EQ(version, 0u);
}

// Overall percentages against an independent float32 model in Python.
TEST_F(ProgressMonitorTest, WeightedPercentagesMatchFloat32Oracle)
{
    Start({});
    std::mt19937 random(12345);
    const char16_t* doneNames[] = {u"setup", u"fmw", u"qev"};
    const char16_t* activeNames[] = {u"av", u"b", u"c", u"d"};
    std::ostringstream cases;
    std::vector<std::uint32_t> got;
    for (int i = 0; i < 60; ++i) {
        std::vector<TaskSpec> tasks;
        std::string all;
        const int done = static_cast<int>(random() % 4);
        for (int d = 0; d < done; ++d) {
            // The same finished name may be drawn more than once, and each copy then adds its
            // weight, in the monitor as in the model.
            const char16_t* n = doneNames[random() % 3];
            tasks.push_back({n, 1, 100, 3});
        }
        // At least one task is active, so the remainder that picks the reporting task below never
        // divides by zero.
        const int active = 1 + static_cast<int>(random() % 4);
        for (int a = 0; a < active; ++a) {
            tasks.push_back({activeNames[a], 1, 0, 1});
        }
        std::shuffle(tasks.begin(), tasks.end(), random);
        for (const TaskSpec& t : tasks) {
            all += (all.empty() ? "" : ",") + std::string(t.name.begin(), t.name.end()) + ":" +
                   (t.state == 3 ? "d" : "a");
        }
        Relist(tasks);
        const char16_t* reporting = activeNames[random() % active];
        const std::uint32_t p = random() % 101;
        ASSERT_EQ(monitor->OnTaskProgress(reporting, p), 0);
        got.push_back(static_cast<std::uint32_t>(std::stoul(
            [&] { auto s = Last().at(u"progress"); return std::string(s.begin(), s.end()); }())));
        const std::u16string r(reporting);
        // One line of input for the model, such as "setup:d,av:a,b:a av 50". That gives a total of
        // 1 + 3 + 1 - 1 = 4, a finished weight of 1 and (3 * 50 + 100) / 4 = 62.5, so 62. The
        // model rounds to float32 after each step to match the monitor's arithmetic.
        cases << all << ' ' << std::string(r.begin(), r.end()) << ' ' << p << '\n';
    }
    const ToolResult oracle = RunPython(R"(
def f(x): return struct.unpack('f', struct.pack('f', x))[0]
W = {'av': 3.0}
IGN = {'setup', 'fmw', 'qev'}
out = []
for line in data.decode().splitlines():
    tasks, name, p = line.split()
    tasks = [t.split(':') for t in tasks.split(',')]
    allt = [n for n, _ in tasks]
    done = [n for n, s in tasks if s == 'd']
    active = [n for n, s in tasks if s == 'a' and n not in IGN]
    total = f(0.0)
    for n in allt: total = f(total + W.get(n, 1.0))
    for n in active:
        if n != name: total = f(total - W.get(n, 1.0))
    if not total > 0: out.append(0); continue
    d = f(0.0)
    for n in done: d = f(d + W.get(n, 1.0))
    share = f(W.get(name, 1.0) * f(float(p)))
    v = f(f(share + f(100.0 * d)) / total)
    out.append(100 if v >= 100 else int(v))
sys.stdout.write(''.join('%d\n' % x for x in out).encode())
)",
                                        Bytes(cases.str()));
    ASSERT_EQ(oracle.exitCode, 0);
    std::istringstream expected(std::string(oracle.out.begin(), oracle.out.end()));
    for (std::size_t i = 0; i < got.size(); ++i) {
        std::uint32_t e = 0;
        ASSERT_TRUE(expected >> e);
        EXPECT_EQ(got[i], e) << "case " << i;
    }
}

// The install executor gets this monitor from its factory, and hands it the
// install watchdog through the watchdog's own interface.
static_assert(std::is_base_of_v<IQInstallWatchdog, CQInstallWatchdog>);

TEST_F(ProgressMonitorTest, ExecutorFactoryMakesTheMonitor)
{
    source->SetTasks({{u"av", 1, 25, 1}});
    CQInstallExecutorFactory factory;
    std::unique_ptr<IOrnBaseInstallTaskListener> made;
    // A missing patch builder is refused and the output stays null. The watchdog and the logger
    // may be missing, as the successful call below shows.
    EXPECT_EQ(factory.CreateProgressMonitor(nullptr, &callbacks, source, nullptr, nullptr, made),
              OrnCodeFromHex(0xE0010002));
    EXPECT_EQ(made, nullptr);
    ASSERT_EQ(factory.CreateProgressMonitor(&builder, &callbacks, source, nullptr, nullptr, made), 0);
    ASSERT_NE(made, nullptr);
    std::uint32_t version = 0;
    EXPECT_EQ(made->QueryListener(0x100001, 3, &version), made.get());
    // There is no watchdog here whose touches could be counted, so the test waits for the first
    // patch itself. Start's single listed task makes the result its own percentage: 3 * 25 / 3 =
    // 25.
    ASSERT_TRUE(callbacks.WaitPatches(1)); // its first refresh published
    made.reset();
    EXPECT_EQ(Last().at(u"progress"), u"25");
}

} // namespace
