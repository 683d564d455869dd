#include "cloud/link/CQAliveNotifier.h"

#include "storage/StorageCodes.h"
#include "tests/cloud/CloudFakes.h"
#include "tests/cloud/SessionTestBed.h"
#include "tests/common/ToolRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

class AliveNotifierTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        LinkAsAdmin();
    }
    void Make()
    {
        m_notifier = std::make_unique<CQAliveNotifier>(m_session.get(), &m_aliveFactory);
        ASSERT_EQ(m_notifier->ConstructionStatus(), rc::Ok);
    }
    std::vector<std::int32_t> Arms() { return m_aliveFactory.made->Arms(); }
    int AliveRequests()
    {
        int n = 0;
        for (const auto& r : m_cloud.Requests()) {
            n += r.route == "SendAlive";
        }
        return n;
    }
    void StoreDue(const std::u16string& text)
    {
        CQConfigStorage config(nullptr);
        ASSERT_EQ(config.SetString(OrnWideStringRef::FromCString(u"QNextAliveNotice"), {text.data(), text.size()}),
                  rc::Ok);
    }
    // The due time Python's datetime gives for the clock plus `hours`.
    static std::u16string PythonDue(std::uint64_t ticks, long long hours)
    {
        const ToolResult py = RunPython("from datetime import datetime, timedelta\n"
                                        "t = datetime(1601, 1, 1) + timedelta(microseconds=" +
                                        std::to_string(ticks / 10) + ") + timedelta(hours=" + std::to_string(hours) +
                                        ")\nsys.stdout.write(t.strftime('%Y-%m-%dT%H:%M:%SZ').encode())\n");
        EXPECT_EQ(py.exitCode, 0);
        return std::u16string(py.out.begin(), py.out.end());
    }

    ScriptedAliveFactory m_aliveFactory;
    std::unique_ptr<CQAliveNotifier> m_notifier;
};

TEST_F(AliveNotifierTest, MissingDependenciesFailConstruction)
{
    CQAliveNotifier noSession(nullptr, &m_aliveFactory);
    EXPECT_EQ(noSession.ConstructionStatus(), rc::BadArgument);
    CQAliveNotifier noFactory(m_session.get(), nullptr);
    EXPECT_EQ(noFactory.ConstructionStatus(), rc::BadArgument);
}

// The cloud's 24 stores the due time 24 hours after the send, exactly as
// Python's datetime computes it, and arms the timer for 24 hours.
TEST_F(AliveNotifierTest, ReplyOfHoursStoresDueTimeAndArms)
{
    Make();
    m_notifier->OnTimer(rc::Ok);
    EXPECT_EQ(AliveRequests(), 1);
    EXPECT_EQ(Arms(), (std::vector<std::int32_t>{24 * 3600000}));
    EXPECT_EQ(Stored(u"QNextAliveNotice"), PythonDue(kSomeTicks, 24));
    // A successful notice leaves nothing to retry.
    EXPECT_EQ(m_notifier->RetryIfFailed(), rc::Ok);
    EXPECT_EQ(Arms().size(), 1u);
}

// Replies that are no usable count of hours are failed notices: retried
// after 15 minutes, the stored due time untouched. A huge count is taken as
// the longest delay the timer can hold.
TEST_F(AliveNotifierTest, UnusableRepliesRetryAfterFifteenMinutesAndHugeOnesAreClamped)
{
    struct Case {
        const char* reply;
        bool failed;
        std::int32_t arm;
        long long hours; // of the stored due time, when not failed
    } cases[] = {
        {"0", true, 900000, 0},
        {"-5", true, 900000, 0},
        {"soon", true, 900000, 0},
        {"99999999999999999999999", true, 900000, 0},
        {"0x18", false, 24 * 3600000, 24},
        {"596", false, 596 * 3600000, 596},
        {"597", false, 596 * 3600000, 596},
        {"4000000000000", false, 596 * 3600000, 596},
    };
    for (const Case& c : cases) {
        StoreDue(u"2000-01-01T00:00:00Z");
        Make();
        m_cloud.Queue(200, c.reply);
        m_notifier->OnTimer(rc::Ok);
        EXPECT_EQ(Arms(), (std::vector<std::int32_t>{c.arm})) << c.reply;
        const std::u16string expected = c.failed ? u"2000-01-01T00:00:00Z" : PythonDue(kSomeTicks, c.hours);
        EXPECT_EQ(Stored(u"QNextAliveNotice"), expected) << c.reply;
        // RetryIfFailed arms at once exactly after a failed notice.
        EXPECT_EQ(m_notifier->RetryIfFailed(), rc::Ok);
        EXPECT_EQ(Arms().size(), c.failed ? 2u : 1u) << c.reply;
        if (c.failed) {
            EXPECT_EQ(Arms().back(), 0) << c.reply;
        }
    }
}

// A notice the cloud did not take is a failed one, retried after 15
// minutes: also a 410, which the session answers by reading the account
// again; the 410's body is no schedule.
TEST_F(AliveNotifierTest, NoticeTheCloudDidNotTakeIsAFailedNotice)
{
    const struct {
        int status;
        const char* body;
    } cases[] = {{500, ""}, {410, "600"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        Make();
        m_cloud.Clear();
        m_cloud.Queue(c.status, c.body);
        m_notifier->OnTimer(rc::Ok);
        EXPECT_EQ(Arms(), (std::vector<std::int32_t>{900000}));
        EXPECT_EQ(Stored(u"QNextAliveNotice"), u"<missing>");
        std::vector<std::string> routes;
        for (const auto& r : m_cloud.Requests()) {
            routes.push_back(r.route);
        }
        EXPECT_EQ(routes, c.status == 410 ? (std::vector<std::string>{"SendAlive", "GetQev"})
                                          : std::vector<std::string>{"SendAlive"});
    }
}

TEST_F(AliveNotifierTest, CancelledFiringSendsNothing)
{
    Make();
    m_notifier->OnTimer(rc::CancelledAtShutdown);
    m_notifier->OnTimer(rc::TimerCancelled);
    EXPECT_EQ(AliveRequests(), 0);
    EXPECT_TRUE(Arms().empty());
}

// Start waits exactly for the stored due time, to the millisecond; a past,
// missing or unreadable one sends at once.
TEST_F(AliveNotifierTest, StartArmsForTheStoredDueTime)
{
    // The clock stands at 15:09:26.535.
    struct Case {
        const char16_t* stored;
        std::int32_t arm;
    } cases[] = {
        {u"2026-03-14T15:10:00Z", 33465},
        {u"2026-03-15T15:09:27Z", 86400000 + 465},
        {u"2026-03-14T17:10:00+02:00", 33465},
        {u"2026-03-14T15:09:26Z", 0},
        {u"2020-01-01T00:00:00Z", 0},
        {u"not a time", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        if (c.stored != nullptr) {
            StoreDue(c.stored);
        } else {
            CQConfigStorage config(nullptr);
            EXPECT_THAT(config.DeleteString(OrnWideStringRef::FromCString(u"QNextAliveNotice")),
                        ::testing::AnyOf(rc::Ok, storagerc::ValueNotFound));
        }
        Make();
        EXPECT_EQ(m_notifier->Start(), rc::Ok);
        EXPECT_EQ(Arms(), (std::vector<std::int32_t>{c.arm})) << (c.stored ? "stored" : "missing");
    }
}

TEST_F(AliveNotifierTest, ClearedScheduleMakesTheNextStartSendAtOnce)
{
    StoreDue(u"2030-01-01T00:00:00Z");
    Make();
    EXPECT_EQ(m_notifier->ClearSchedule(), rc::Ok);
    EXPECT_EQ(Stored(u"QNextAliveNotice"), u"<missing>");
    EXPECT_EQ(m_notifier->Start(), rc::Ok);
    EXPECT_EQ(Arms(), (std::vector<std::int32_t>{0}));
}

TEST_F(AliveNotifierTest, NothingArmsAfterStop)
{
    Make();
    EXPECT_EQ(m_notifier->Stop(), rc::Ok);
    EXPECT_EQ(m_notifier->Start(), rc::WrongState);
    EXPECT_EQ(m_notifier->SendNow(), rc::WrongState);
    EXPECT_EQ(m_notifier->Stop(), rc::Ok);
}

// With the real timer service: a start without a stored due time reaches
// the test cloud at once and stores the next due time.
TEST_F(AliveNotifierTest, RealTimerSendsAtStart)
{
    m_aliveFactory.fakeTimer = false;
    Make();
    ASSERT_EQ(m_notifier->Start(), rc::Ok);
    m_cloud.WaitForRequests(1);
    m_notifier->Stop(); // waits for the notice in progress
    EXPECT_EQ(AliveRequests(), 1);
    EXPECT_EQ(Stored(u"QNextAliveNotice"), PythonDue(kSomeTicks, 24));
}

} // namespace
