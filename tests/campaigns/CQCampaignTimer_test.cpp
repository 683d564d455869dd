/*
 * Checks how CQCampaignTimer turns an absolute due time into a timer delay and when it passes a
 * firing on to its owner. The clock is a variable of the fixture and the timer factory records
 * each armed delay, so no test waits. Firings are made by calling the factory's last callback
 * directly. ScheduleAt needs a started timer, which SetUp provides.
 */
#include "campaigns/CQCampaignTimer.h"

#include "base/log/OrnLog.h"
#include "tests/campaigns/CampaignTestSupport.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

namespace {

using namespace camptest;

class CampaignTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running on a timer that was never
        // started.
        ASSERT_EQ(timer.ConstructionStatus(), rc::Ok);
        ASSERT_EQ(timer.Start(), rc::Ok);
    }
    int Warnings()
    {
        int n = 0;
        for (const auto& r : logger.Records()) {
            n += r.level == kOrnLogLevelWarning ? 1 : 0;
        }
        return n;
    }

    // The order matters: factory refers to now, and timer holds pointers to owner, logger and
    // factory, so it comes last and is destroyed first.
    std::atomic<std::uint64_t> now{kStartTime};
    TestTimerFactory factory{now};
    CountingListener owner;
    CapturingLogger logger;
    CQCampaignTimer timer{&owner, &logger, &factory};
};

TEST_F(CampaignTimerTest, DueTimesBecomeDelaysWithinTheFloorAndTheTimersRange)
{
    struct Case {
        std::int64_t ahead; // 100-ns units from now
        std::int32_t ms;
    };
    // A millisecond is 10000 units, so 50010000 gives 5001. Ten minutes plus 9999 units is
    // 600000.9999 ms and is cut to 600000. Anything below 5 s, also now or the past, is raised to
    // 5000.
    const Case cases[] = {
        {10000000, 5000},                                     // 1 s
        {50000000, 5000},                                     // 5 s
        {50010000, 5001},                                     // 5.001 s
        {static_cast<std::int64_t>(10 * kMinute), 600000},    // 10 minutes
        {static_cast<std::int64_t>(10 * kMinute) + 9999, 600000}, // truncated
        {0, 5000},
        {-static_cast<std::int64_t>(kMinute), 5000},
        // 2^31 ms and beyond do not fit the timer: the wait is cut short.
        {static_cast<std::int64_t>(2147483647) * 10000, 2147483647},
        {static_cast<std::int64_t>(2147483648) * 10000, 2147483647},
        {static_cast<std::int64_t>(36000 * kMinute), 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        // A negative offset wraps when cast to unsigned, and the addition wraps back, so the sum
        // is kStartTime less one minute.
        const std::uint64_t due = kStartTime + static_cast<std::uint64_t>(c.ahead);
        ASSERT_EQ(timer.ScheduleAt(due), rc::Ok);
        ASSERT_FALSE(factory.Armed().empty());
        EXPECT_EQ(factory.Armed().back(), c.ms);
    }
    EXPECT_EQ(CQCampaignTimer::DelayFor(kCampaignNoTime - 1, 0), 5000); // far beyond: read as past
}

TEST_F(CampaignTimerTest, APastDueTimeWarnsOnce)
{
    ASSERT_EQ(timer.ScheduleAt(kStartTime - 1), rc::Ok);
    EXPECT_EQ(Warnings(), 1);
    // The second due time lies ahead, so the count stays at the one warning the first call gave.
    ASSERT_EQ(timer.ScheduleAt(kStartTime + kMinute), rc::Ok);
    EXPECT_EQ(Warnings(), 1);
}

TEST_F(CampaignTimerTest, PausedArmsNothingAndFiresSilently)
{
    timer.Pause();
    EXPECT_EQ(timer.ScheduleAt(kStartTime + kMinute), rc::Ok);
    EXPECT_TRUE(factory.Armed().empty());
    // A timer armed before the pause can still fire during it; the firing is swallowed and the
    // owner is not called.
    factory.lastCallback->OnTimer(rc::Ok);
    EXPECT_EQ(owner.Calls(), 0);
    timer.Resume();
    EXPECT_EQ(timer.ScheduleAt(kStartTime + kMinute), rc::Ok);
    // One entry after the second ScheduleAt: neither the paused call nor Resume itself armed
    // anything.
    EXPECT_EQ(factory.Armed().size(), 1u);
    factory.lastCallback->OnTimer(rc::Ok);
    EXPECT_EQ(owner.Calls(), 1);
}

TEST_F(CampaignTimerTest, FailedFiringsDoNotCallTheOwner)
{
    // The owner hears only of successful firings; a shutdown cancellation and another failure code
    // are both dropped.
    factory.lastCallback->OnTimer(rc::CancelledAtShutdown);
    factory.lastCallback->OnTimer(OrnCodeFromHex(0xA0010087));
    EXPECT_EQ(owner.Calls(), 0);
}

TEST_F(CampaignTimerTest, StoppedOrClocklessTimersDoNotArm)
{
    // Without a clock reading there is no delay to compute, so ScheduleAt hands back the clock's
    // own code and arms nothing.
    factory.clockCode = rc::OutOfMemory;
    EXPECT_EQ(timer.ScheduleAt(kStartTime + kMinute), rc::OutOfMemory);
    factory.clockCode = rc::Ok;
    EXPECT_EQ(timer.Stop(), rc::Ok);
    // Stop is not final: scheduling is refused with TimerStopped until Start is called again.
    EXPECT_EQ(timer.ScheduleAt(kStartTime + kMinute), campaignrc::TimerStopped);
    EXPECT_TRUE(factory.Armed().empty());
    ASSERT_EQ(timer.Start(), rc::Ok);
    EXPECT_EQ(timer.ScheduleAt(kStartTime + kMinute), rc::Ok);
    CQCampaignTimer ownerless(nullptr, nullptr, &factory);
    EXPECT_EQ(ownerless.ConstructionStatus(), rc::BadArgument);
}

} // namespace
