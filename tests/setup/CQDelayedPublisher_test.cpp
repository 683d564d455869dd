/*
 * Drives the publisher by hand through its watch of a pending setup and checks what lands in the
 * setup document. The fixture itself is the callbacks object, so patches and wakes come back to
 * it, while the manual factory supplies timers and the network monitor. Trigger or Start begins a
 * watch, whose first tick only arms it and whose later ticks count time. At the limit the
 * publisher writes state 5 and wakes; a setup that is no longer pending ends the watch without
 * either.
 */
#include "setup/CQDelayedPublisher.h"

#include "tests/setup/SetupTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace setuptest;

const std::string kInternet = kLocalData + "/network_state/network_state/internet_state";

class CQDelayedPublisherTest : public SetupDocumentTest {
protected:
    void SetUp() override
    {
        SetupDocumentTest::SetUp();
        publisher = std::make_unique<CQDelayedPublisher>(&store, this, nullptr, &factory);
        ASSERT_EQ(publisher->ConstructionStatus(), rc::Ok);
    }
    // The publisher calls back into the fixture through this, so it goes while the fixture is
    // still whole.
    void TearDown() override { publisher.reset(); }

    // Ticks until the watch ends or `limit` ticks ran; the ticks it took.
    int TicksUntilEnd(int limit)
    {
        // The tick that ends the watch is counted: 5 means that four ticks left it running. -1
        // means it outlasted the limit.
        for (int i = 1; i <= limit; ++i) {
            factory.Tick();
            if (!publisher->WatchStateForTesting().watching) {
                return i;
            }
        }
        return -1;
    }
    // State 2 counts as pending here because fmwIntegrated/true is absent; with it the watch would
    // end early.
    void Pending() { SetSetup({"state/2", "applicationId/app1"}); }

    ManualPublisherFactory factory;
    std::unique_ptr<CQDelayedPublisher> publisher;
};

// The constructor reports a missing dependency through ConstructionStatus. The third argument is
// null in SetUp too, where construction succeeds, so it is optional.
TEST_F(CQDelayedPublisherTest, ConstructionNeedsStoreCallbacksAndFactory)
{
    EXPECT_EQ(CQDelayedPublisher(nullptr, this, nullptr, &factory).ConstructionStatus(), rc::BadArgument);
    EXPECT_EQ(CQDelayedPublisher(&store, nullptr, nullptr, &factory).ConstructionStatus(), rc::BadArgument);
    EXPECT_EQ(CQDelayedPublisher(&store, this, nullptr, nullptr).ConstructionStatus(), rc::BadArgument);
}

// The arming tick adds no time, so ticks 2 to 5 count 4 * 15 s = 60 s. Tick returns true once the
// watch is over.
TEST_F(CQDelayedPublisherTest, PendingSetupTimesOutOnTheFifthTick)
{
    Pending();
    ASSERT_EQ(publisher->Trigger(), rc::Ok);
    EXPECT_EQ(factory.lastPeriod, CQDelayedPublisher::kTickMs);
    for (int tick = 1; tick <= 4; ++tick) {
        EXPECT_FALSE(factory.Tick()) << tick;
        EXPECT_EQ(Setup("state"), "2");
    }
    // 5 ticks of 15 s: 75 s after the trigger.
    EXPECT_TRUE(factory.Tick());
    EXPECT_EQ(Setup("state"), "5");
    // Codes are stored as signed decimals, so one with its top bit set reads as a negative number.
    EXPECT_EQ(Setup("result"), std::to_string(static_cast<std::int32_t>(CQDelayedPublisher::kTimedOutCode)));
    EXPECT_EQ(Setup("isFramework"), "true");
    EXPECT_EQ(wakes, 1);
    const auto state = publisher->WatchStateForTesting();
    EXPECT_FALSE(state.watching);
    EXPECT_FALSE(state.armed);
}

// Start finds the setup already pending and takes the long limit: one arming tick and 20 counted
// ones, 300 s on the watch's own clock. The flag drops with the watch, so it does not carry over
// to the next.
TEST_F(CQDelayedPublisherTest, SetupPendingAtStartWaitsTwentyOneTicks)
{
    Pending();
    ASSERT_EQ(publisher->Start(), rc::Ok);
    EXPECT_TRUE(publisher->WatchStateForTesting().longWait);
    EXPECT_EQ(TicksUntilEnd(40), 21); // 315 s
    EXPECT_EQ(Setup("state"), "5");
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(publisher->WatchStateForTesting().longWait);
}

// Three ways of not being pending: no state at all, a state other than 2, and state 2 with
// fmwIntegrated/true.
TEST_F(CQDelayedPublisherTest, SetupThatIsNotPendingEndsTheWatchQuietly)
{
    for (const std::vector<std::string>& setup :
         {std::vector<std::string>{}, {"state/4"}, {"state/2", "fmwIntegrated/true"}}) {
        // Wiping the document keeps a state or fmwIntegrated from one case out of the next.
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        SetSetup(setup.empty() ? std::vector<std::string>{"applicationId/x"} : setup);
        patches = 0;
        ASSERT_EQ(publisher->Trigger(), rc::Ok);
        EXPECT_EQ(TicksUntilEnd(10), 2); // the first tick only arms
        EXPECT_EQ(patches, 0);
        EXPECT_EQ(wakes, 0);
    }
}

// The pending check runs before the limit is reached: the third tick, with 30 s counted, sees
// state 4, ends the watch and leaves that state alone.
TEST_F(CQDelayedPublisherTest, SetupLeavingPendingStateMidWatchEndsIt)
{
    Pending();
    ASSERT_EQ(publisher->Trigger(), rc::Ok);
    factory.Tick();
    factory.Tick();
    SetSetup({"state/4"});
    EXPECT_TRUE(factory.Tick());
    EXPECT_EQ(Setup("state"), "4");
    EXPECT_EQ(wakes, 0);
}

// A restart disarms the watch as well as zeroing elapsed. Were it still armed, 4 ticks would be
// enough instead of 5.
TEST_F(CQDelayedPublisherTest, SecondTriggerRestartsTheCountOnTheSameTimer)
{
    Pending();
    ASSERT_EQ(publisher->Trigger(), rc::Ok);
    factory.Tick();
    factory.Tick();
    factory.Tick();
    EXPECT_EQ(publisher->WatchStateForTesting().elapsed, 2 * CQDelayedPublisher::kTickMs);
    ASSERT_EQ(publisher->Trigger(), rc::Ok);
    EXPECT_EQ(factory.timersMade, 1);
    EXPECT_EQ(publisher->WatchStateForTesting().elapsed, 0u);
    EXPECT_EQ(TicksUntilEnd(10), 5);
    EXPECT_EQ(wakes, 1);
}

// Unlike a second Trigger, Stop gives up the timer, so the next Trigger has to make another one.
TEST_F(CQDelayedPublisherTest, StopCancelsTheWatchAndClearsTheLongWait)
{
    Pending();
    ASSERT_EQ(publisher->Start(), rc::Ok);
    ASSERT_TRUE(publisher->WatchStateForTesting().longWait);
    factory.Tick();
    EXPECT_EQ(publisher->Stop(), rc::Ok);
    auto state = publisher->WatchStateForTesting();
    EXPECT_FALSE(state.watching);
    EXPECT_FALSE(state.longWait);
    // A later trigger watches with the short limit.
    ASSERT_EQ(publisher->Trigger(), rc::Ok);
    EXPECT_EQ(factory.timersMade, 2);
    EXPECT_EQ(TicksUntilEnd(30), 5);
    EXPECT_EQ(wakes, 1);
}

// Ticks 5 and 6 fail, first in applying the patch and then in making the builder. Neither ends the
// watch or wakes; tick 7 succeeds and wakes once.
TEST_F(CQDelayedPublisherTest, FailedPublicationIsRetriedOnTheNextTick)
{
    Pending();
    ASSERT_EQ(publisher->Trigger(), rc::Ok);
    for (int tick = 0; tick < 4; ++tick) {
        factory.Tick();
    }
    applyResult = rc::IoFailed;
    EXPECT_FALSE(factory.Tick());
    EXPECT_TRUE(publisher->WatchStateForTesting().watching);
    factory.failBuilder = rc::OutOfMemory;
    applyResult = rc::Ok;
    EXPECT_FALSE(factory.Tick());
    factory.failBuilder = rc::Ok;
    EXPECT_TRUE(factory.Tick());
    EXPECT_EQ(Setup("state"), "5");
    EXPECT_EQ(wakes, 1);
}

TEST_F(CQDelayedPublisherTest, TimerThatCannotBeMadeBeginsNoWatch)
{
    factory.failTimer = rc::OutOfMemory;
    EXPECT_EQ(publisher->Trigger(), rc::OutOfMemory);
    EXPECT_FALSE(publisher->WatchStateForTesting().watching);
}

// Start writes the current state itself, before the listener has been called. After that each
// change arrives through the listener, which Stop leaves registered.
TEST_F(CQDelayedPublisherTest, InternetStateIsMirroredFromStartUntilDestruction)
{
    factory.on = false;
    ASSERT_EQ(publisher->Start(), rc::Ok);
    EXPECT_EQ(At(kInternet), "offline");
    ASSERT_NE(factory.listener, nullptr);
    EXPECT_EQ(factory.listener->OnStateOn(), rc::Ok);
    EXPECT_EQ(At(kInternet), "online");
    publisher->Stop(); // the mirror goes on
    EXPECT_EQ(factory.listener->OnStateOff(), rc::Ok);
    EXPECT_EQ(At(kInternet), "offline");
    EXPECT_FALSE(publisher->WatchStateForTesting().watching);
}

// Without the release, three Starts would leave three monitors alive.
TEST_F(CQDelayedPublisherTest, StartReleasesTheMonitorItReplaces)
{
    ASSERT_EQ(publisher->Start(), rc::Ok);
    ASSERT_EQ(publisher->Start(), rc::Ok);
    ASSERT_EQ(publisher->Start(), rc::Ok);
    EXPECT_EQ(factory.monitorsAlive, 1);
    EXPECT_EQ(At(kInternet), "online");
    publisher.reset();
    EXPECT_EQ(factory.monitorsAlive, 0);
}

TEST_F(CQDelayedPublisherTest, MonitorFailureFailsTheStart)
{
    factory.failMonitor = rc::NotOpened;
    EXPECT_EQ(publisher->Start(), rc::NotOpened);
    EXPECT_EQ(At(kInternet), std::nullopt);
}

} // namespace
