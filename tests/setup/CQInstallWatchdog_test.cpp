/*
 * Drives the install watchdog and its task records against fake tasks, a fake clock and timers
 * that fire when a test calls Tick, so fifteen minutes of silence pass without waiting.
 * CQInstallTaskRecord copies one task and judges whether it is active; the collector gathers such
 * records into a vector. For the watchdog, a test puts a setup into the document, sets the
 * source's task list, builds the object with Make, calls Start or Touch, then moves the clock and
 * ticks. Results are read back from the document, and patches counts what was published.
 */
#include "setup/CQInstallWatchdog.h"

#include "setup/CQInstallTaskListCollector.h"
#include "tests/common/FakeClock.h"
#include "tests/setup/SetupTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace setuptest;

std::string Signed(OrnCode code) { return std::to_string(static_cast<std::int32_t>(code)); }

TEST(CQInstallTaskRecordTest, ActiveNeedsNameModeAndARunningState)
{
    // Each inactive row but the last differs from the first row in one field, so that field alone
    // must be enough: no name, state 3 or 0xFFFFFFFF, mode 0.
    const struct {
        const char16_t* name;
        std::uint32_t mode;
        std::uint32_t state;
        bool active;
    } cases[] = {
        {u"core", 1, 0, true},    {u"core", 4, 5, true},        {u"core", 2, 2, true},
        {u"", 1, 0, false},       {u"core", 1, 3, false},       {u"core", 1, 0xFFFFFFFF, false},
        {u"core", 0, 0, false},   {u"", 0, 0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        CQInstallTaskRecord record;
        record.name = c.name;
        record.mode = c.mode;
        record.state = c.state;
        EXPECT_EQ(record.IsActive(), c.active) << c.mode << " " << c.state;
    }
    // A record that was never filled is not active.
    EXPECT_FALSE(CQInstallTaskRecord{}.IsActive());
}

TEST(CQInstallTaskRecordTest, FillReadsEveryFieldAndStopsAtTheFirstFailure)
{
    OrnBaseInstallTaskData data = Task(u"core", 3, 2);
    data.items = {u"a.msi", u"b.msi", u""};
    data.percent = 40;
    data.auxValue = 7;
    data.cancellable = true;
    auto* task = new FakeTask(data, 0);
    CQInstallTaskRecord record;
    ASSERT_EQ(record.Fill(task), rc::Ok);
    // The checks below run after the test has dropped its task, so the record has to hold its own
    // values.
    task->Release();
    EXPECT_EQ(record.name, u"core");
    EXPECT_EQ(record.mode, 3u);
    EXPECT_EQ(record.items, (std::vector<std::u16string>{u"a.msi", u"b.msi", u""}));
    EXPECT_EQ(record.percent, 40u);
    EXPECT_EQ(record.auxValue, 7u);
    EXPECT_EQ(record.state, 2u);
    EXPECT_EQ(record.cancellable, 1);

    // Every read's failure, and an advance that fails, end the fill.
    for (int failAt = 1; failAt <= 7; ++failAt) {
        auto* failing = new FakeTask(data, failAt);
        CQInstallTaskRecord partial;
        EXPECT_EQ(partial.Fill(failing), rc::IoFailed) << failAt;
        failing->Release();
    }
    EXPECT_EQ(CQInstallTaskRecord{}.Fill(nullptr), rc::BadArgument);
}

TEST(CQInstallTaskRecordTest, CollectorAddsOneRecordPerTaskAndNothingForAFailedFill)
{
    CQInstallTaskRecordVector records;
    CQInstallTaskListCollector collector(records);
    ASSERT_EQ(collector.Reserve(2), rc::Ok);
    EXPECT_GE(records.capacity(), 2u);
    auto* good = new FakeTask(Task(u"one", 1, 0), 0);
    // Failure 4 strikes partway through the fill, after earlier steps have succeeded; the
    // half-filled record must not stay in the vector.
    auto* bad = new FakeTask(Task(u"two", 1, 0), 4);
    EXPECT_EQ(collector.Add(good), rc::Ok);
    EXPECT_EQ(collector.Add(bad), rc::IoFailed);
    good->Release();
    bad->Release();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, u"one");
}

class CQInstallWatchdogTest : public SetupDocumentTest {
protected:
    void Make(std::uint64_t monotonicMs = 5000000)
    {
        // The assignment alone would build the new clock before destroying the old one, and the
        // old one's uninstall would then come after the new one's install.
        clock.reset(); // the old clock uninstalls itself when it goes
        clock = std::make_unique<FakeClock>(FakeClock::kDefaultSystemTime, monotonicMs);
        watchdog = std::make_unique<CQInstallWatchdog>(&builder, reader, this, source, nullptr, &timers);
        ASSERT_EQ(watchdog->ConstructionStatus(), rc::Ok);
    }
    void TearDown() override
    {
        watchdog.reset();
        clock.reset();
        source->Release();
        reader->Release();
    }
    // State 2 with an application id is an unfinished setup that the watchdog may end; without the
    // id nothing is published.
    void PendingSetup() { SetSetup({"state/2", "applicationId/app1"}); }

    FakeTaskSource* source = new FakeTaskSource();
    CQDataTreeReader* reader = new CQDataTreeReader(&store);
    CQLocalStatePatchBuilder builder{nullptr};
    ManualWatchdogTimers timers;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<CQInstallWatchdog> watchdog;
};

TEST_F(CQInstallWatchdogTest, ConstructionNeedsEveryPartButTheLogger)
{
    CQInstallWatchdog missing(&builder, nullptr, this, source, nullptr, &timers);
    EXPECT_EQ(missing.ConstructionStatus(), rc::BadArgument);
    CQInstallWatchdog noFactory(&builder, reader, this, source, nullptr, nullptr);
    EXPECT_EQ(noFactory.ConstructionStatus(), rc::BadArgument);
}

TEST_F(CQInstallWatchdogTest, StartWithoutActiveTaskPublishesTheEndAtOnce)
{
    PendingSetup();
    // Neither entry is active: the first has state 3, the second no name. Start therefore ends the
    // setup itself, with state 4 and result 0, and makes no timer.
    source->Set({Task(u"done", 1, 3), Task(u"", 1, 0)});
    Make();
    watchdog->Start();
    EXPECT_EQ(Setup("state"), "4");
    EXPECT_EQ(Setup("result"), "0");
    EXPECT_EQ(Setup("progress"), "0");
    EXPECT_EQ(Setup("applicationId"), "app1");
    EXPECT_EQ(Setup("isFramework"), "true");
    EXPECT_EQ(Setup("fmwIntegrated"), "true");
    EXPECT_EQ(Setup("mode"), "0");
    EXPECT_EQ(timers.made, 0);
    EXPECT_FALSE(watchdog->IsWatchingForTesting());
}

TEST_F(CQInstallWatchdogTest, StartWritesNothingWithoutAnInstallerOrWithAFinishedSetup)
{
    Make();
    watchdog->Start();
    EXPECT_EQ(patches, 0);
    SetSetup({"state/5", "applicationId/app1"});
    watchdog->Start();
    EXPECT_EQ(patches, 0);
    EXPECT_EQ(Setup("state"), "5");
}

TEST_F(CQInstallWatchdogTest, StallIsPublishedAtTheFirstTickAtOrAfter900Seconds)
{
    // Also across a wrap of the 32-bit stamp: the touch lands 200 s before it.
    for (const std::uint64_t start : {std::uint64_t{5000000}, (std::uint64_t{1} << 32) - 200000}) {
        SCOPED_TRACE(start);
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        PendingSetup();
        source->Set({Task(u"core", 1, 2)});
        // The second start is 4294767296. After 900 s the low 32 bits read 700000, and 700000 -
        // 4294767296 modulo 2^32 is again 900000, so an unsigned 32-bit subtraction still gives
        // the true age.
        Make(start);
        patches = 0;
        watchdog->Start(); // active task: watch
        ASSERT_TRUE(watchdog->IsWatchingForTesting());
        EXPECT_EQ(timers.lastPeriod, CQInstallWatchdog::kPeriodMs);
        source->Set({Task(u"core", 1, 3)}); // finished, setup not
        // The ticks come 300000, 600000 and 899999 ms after the touch, the last one 1 ms short of
        // the limit.
        for (const std::uint64_t step : {300000u, 300000u, 299999u}) {
            clock->Advance(step);
            timers.Tick();
            EXPECT_EQ(patches, 0);
        }
        clock->Advance(1); // exactly 900 s since the touch
        timers.Tick();
        EXPECT_EQ(patches, 1);
        EXPECT_EQ(Setup("state"), "8");
        EXPECT_EQ(Setup("result"), Signed(CQInstallWatchdog::kStallCode));
        // The published state is final: later ticks publish nothing more.
        clock->Advance(300000);
        timers.Tick();
        EXPECT_EQ(patches, 1);
        watchdog.reset();
    }
}

TEST_F(CQInstallWatchdogTest, TouchesKeepTheStallAwayAndStopEndsTheWatch)
{
    PendingSetup();
    source->Set({});
    Make();
    ASSERT_EQ(watchdog->Touch(), rc::Ok);
    ASSERT_EQ(timers.made, 1);
    // The clock runs 8000 s in all, far past the limit, yet each gap between touches is 800 s and
    // each tick directly follows a touch.
    for (int i = 0; i < 10; ++i) {
        clock->Advance(800000);
        ASSERT_EQ(watchdog->Touch(), rc::Ok);
        timers.Tick();
    }
    EXPECT_EQ(patches, 0);
    EXPECT_EQ(timers.made, 1); // one timer per watch
    watchdog->Stop();
    EXPECT_FALSE(watchdog->IsWatchingForTesting());
    // A tick that was already due finds the stamp cleared.
    clock->Advance(5000000);
    timers.Tick();
    EXPECT_EQ(patches, 0);
}

TEST_F(CQInstallWatchdogTest, ActiveTaskBlocksAndFailedListingCountsAsNoTask)
{
    PendingSetup();
    source->Set({Task(u"core", 2, 1)});
    Make();
    ASSERT_EQ(watchdog->Touch(), rc::Ok);
    // 1000 s is past the limit, so the active task alone holds the stall back.
    clock->Advance(1000000);
    timers.Tick();
    EXPECT_EQ(patches, 0);
    // The clock stands still here: the blocked tick did not renew the stamp, so the silence is
    // already 1000 s old and the first tick without a usable list publishes.
    source->Set({Task(u"core", 2, 1)}, rc::IoFailed);
    timers.Tick();
    EXPECT_EQ(patches, 1);
    EXPECT_EQ(Setup("state"), "8");
}

TEST_F(CQInstallWatchdogTest, FailedTimerLeavesTheWatchdogIdle)
{
    PendingSetup();
    Make();
    // Touch passes the timer factory's code on and must not claim to be watching, since no tick
    // would come.
    timers.fail = rc::OutOfMemory;
    EXPECT_EQ(watchdog->Touch(), rc::OutOfMemory);
    EXPECT_FALSE(watchdog->IsWatchingForTesting());
}

TEST_F(CQInstallWatchdogTest, NoApplicationIdMeansNothingIsPublished)
{
    SetSetup({"state/2"});
    Make();
    watchdog->Start();
    EXPECT_EQ(patches, 0);
    EXPECT_EQ(Setup("state"), "2");
}

} // namespace
