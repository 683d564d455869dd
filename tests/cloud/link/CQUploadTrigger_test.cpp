/*
 * Checks when CQUploadTrigger uploads and how long it waits between runs, without real time
 * passing. A kick marks an upload as wanted and arms the timer if it is idle; a firing runs the
 * wanted upload and arms the longer interval, and a firing with nothing wanted leaves the trigger
 * idle. The scripted target decides how each upload ends, and the factory keeps hold of the timer
 * it made so that tests can read its delays or make arming fail.
 */
#include "cloud/link/CQUploadTrigger.h"

#include "tests/cloud/CloudFakes.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

class ScriptedTarget final : public IQUploadTarget {
public:
    OrnCode UploadDeviceRecord() override
    {
        ++uploads;
        // Runs inside the upload, before its result is returned, so a kick made here reaches the
        // trigger in the middle of a run.
        if (during) {
            during();
        }
        if (failuresLeft > 0) {
            --failuresLeft;
            return rc::IoFailed;
        }
        return rc::Ok;
    }
    int uploads = 0;
    int failuresLeft = 0;
    std::function<void()> during;
};

class RecordingTimerFactory final : public CQUploadTriggerFactory {
public:
    OrnCode CreateTimer(IOrnTimerCallback* callback, std::unique_ptr<OrnTimer>& out) override
    {
        if (fail != rc::Ok) {
            return fail;
        }
        auto timer = std::make_unique<RecordingTimer>(callback);
        // The trigger owns the timer through out; this raw pointer is valid only while the trigger
        // keeps it, so Arms() must not be called after Stop.
        made = timer.get();
        out = std::move(timer);
        return rc::Ok;
    }
    RecordingTimer* made = nullptr;
    OrnCode fail = rc::Ok;
};

// The timer is scripted: the test fires it by calling OnTimer, and each
// arming is recorded as the delay the timer service would have waited.
class UploadTriggerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_trigger.ConstructionStatus(), rc::Ok); }
    std::vector<std::int32_t> Arms() { return m_factory.made->Arms(); }
    void Fire() { m_trigger.OnTimer(rc::Ok); }

    ScriptedTarget m_target;
    RecordingTimerFactory m_factory;
    // Declared last because it takes the addresses of the target and the factory, and so it is
    // destroyed before them.
    CQUploadTrigger m_trigger{&m_target, nullptr, &m_factory};
};

TEST(UploadTriggerConstruction, MissingPartsFail)
{
    RecordingTimerFactory factory;
    ScriptedTarget target;
    EXPECT_EQ(CQUploadTrigger(nullptr, nullptr, &factory).ConstructionStatus(), rc::BadArgument);
    EXPECT_EQ(CQUploadTrigger(&target, nullptr, nullptr).ConstructionStatus(), rc::BadArgument);
    factory.fail = rc::OutOfMemory;
    EXPECT_EQ(CQUploadTrigger(&target, nullptr, &factory).ConstructionStatus(), rc::OutOfMemory);
}

TEST_F(UploadTriggerTest, StartUploadsOnceThenGoesIdle)
{
    ASSERT_EQ(m_trigger.Start(), rc::Ok);
    EXPECT_EQ(Arms(), (std::vector<std::int32_t>{1000}));
    Fire();
    EXPECT_EQ(m_target.uploads, 1);
    // A successful run arms 15000 ms too; that second firing finds nothing wanted and arms nothing
    // more.
    EXPECT_EQ(Arms(), (std::vector<std::int32_t>{1000, 15000}));
    Fire();
    EXPECT_EQ(m_target.uploads, 1);
    EXPECT_FALSE(m_trigger.IsArmed());
    // The next kick waits 1000 ms again.
    ASSERT_EQ(m_trigger.Kick(), rc::Ok);
    EXPECT_EQ(Arms(), (std::vector<std::int32_t>{1000, 15000, 1000}));
}

TEST_F(UploadTriggerTest, BurstOfKicksGivesOneUpload)
{
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(m_trigger.Kick(), rc::Ok);
    }
    EXPECT_EQ(Arms(), (std::vector<std::int32_t>{1000}));
    Fire();
    EXPECT_EQ(m_target.uploads, 1);
}

// A kick after a run waits for the 15000 ms the run armed, not 1000 ms; so
// does a kick that comes while the upload is running.
TEST_F(UploadTriggerTest, KicksAfterOrDuringARunWaitForTheRunsInterval)
{
    ASSERT_EQ(m_trigger.Kick(), rc::Ok);
    m_target.during = [this] { EXPECT_EQ(m_trigger.Kick(), rc::Ok); };
    Fire();
    // Left in place, the hook would kick during each later run, and the trigger would never go
    // idle.
    m_target.during = nullptr;
    // The successful run does not clear the kick that came while it was uploading.
    EXPECT_TRUE(m_trigger.IsPending());
    ASSERT_EQ(m_trigger.Kick(), rc::Ok);
    EXPECT_EQ(Arms(), (std::vector<std::int32_t>{1000, 15000}));
    Fire();
    EXPECT_EQ(m_target.uploads, 2);
    Fire();
    EXPECT_EQ(m_target.uploads, 2);
    EXPECT_FALSE(m_trigger.IsArmed());
}

TEST_F(UploadTriggerTest, FailedUploadsStayPendingUntilOneSucceeds)
{
    // Firings 1 to 3 fail, the fourth succeeds and the fifth finds nothing wanted: 4 uploads, and
    // one 1000 ms delay followed by four of 15000 ms.
    m_target.failuresLeft = 3;
    ASSERT_EQ(m_trigger.Kick(), rc::Ok);
    for (int i = 0; i < 3; ++i) {
        Fire();
        EXPECT_TRUE(m_trigger.IsPending());
    }
    Fire();
    EXPECT_FALSE(m_trigger.IsPending());
    Fire();
    EXPECT_EQ(m_target.uploads, 4);
    EXPECT_EQ(Arms(), (std::vector<std::int32_t>{1000, 15000, 15000, 15000, 15000}));
    EXPECT_FALSE(m_trigger.IsArmed());
}

TEST_F(UploadTriggerTest, FailedArmingIsReturnedAndTheNextKickArmsAgain)
{
    m_factory.made->failArm = true;
    EXPECT_EQ(m_trigger.Kick(), rc::TimerStopping);
    EXPECT_FALSE(m_trigger.IsArmed());
    m_factory.made->failArm = false;
    EXPECT_EQ(m_trigger.Kick(), rc::Ok);
    EXPECT_TRUE(m_trigger.IsArmed());
    // The timer records the refused arming as well, hence two entries for one that succeeded.
    EXPECT_EQ(Arms(), (std::vector<std::int32_t>{1000, 1000}));
}

TEST_F(UploadTriggerTest, FailedReArmingLeavesTheTriggerIdle)
{
    ASSERT_EQ(m_trigger.Kick(), rc::Ok);
    // Set after the kick, so the arming that fails is the one made by the run.
    m_factory.made->failArm = true;
    Fire();
    EXPECT_FALSE(m_trigger.IsArmed());
    m_factory.made->failArm = false;
    EXPECT_EQ(m_trigger.Kick(), rc::Ok);
    EXPECT_EQ(Arms().back(), 1000);
}

TEST_F(UploadTriggerTest, FailedFiringChangesNothing)
{
    ASSERT_EQ(m_trigger.Kick(), rc::Ok);
    // A firing that carries a failure code is no run: the wanted upload and the armed state both
    // stay.
    m_trigger.OnTimer(rc::CancelledAtShutdown);
    m_trigger.OnTimer(rc::TimerCancelled);
    EXPECT_EQ(m_target.uploads, 0);
    EXPECT_TRUE(m_trigger.IsArmed());
    EXPECT_TRUE(m_trigger.IsPending());
}

// After Stop the timer is gone: a kick only marks the upload wanted.
TEST_F(UploadTriggerTest, KickAfterStopOnlyMarksPending)
{
    ASSERT_EQ(m_trigger.Stop(), rc::Ok);
    EXPECT_EQ(m_trigger.Kick(), rc::Ok);
    EXPECT_TRUE(m_trigger.IsPending());
    EXPECT_FALSE(m_trigger.IsArmed());
    EXPECT_EQ(m_trigger.Stop(), rc::Ok);
}

} // namespace
