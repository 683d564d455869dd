#include "tests/cloud/ReporterTestBed.h"

#include <gtest/gtest.h>

namespace {

class ConnectionStateReporterTest : public ReporterTest {
protected:
    void SetUp() override
    {
        ReporterTest::SetUp();
        MakeReporter(&m_actions);
    }
    CountingActions m_actions;
};

TEST_F(ConnectionStateReporterTest, MissingDependenciesFailConstruction)
{
    auto status = [&](CQAliveNotifier* alive, IQAppActionsHandler* actions, IQPatchSink* applier,
                      CQDocStore* docs, CQConnectionStateReporterFactory* factory) {
        return CQConnectionStateReporter(alive, actions, applier, docs, nullptr, nullptr, factory).ConstructionStatus();
    };
    EXPECT_EQ(status(nullptr, &m_actions, &m_applier, &store, &m_reporterFactory), rc::BadArgument);
    EXPECT_EQ(status(m_alive.get(), nullptr, &m_applier, &store, &m_reporterFactory), rc::BadArgument);
    EXPECT_EQ(status(m_alive.get(), &m_actions, nullptr, &store, &m_reporterFactory), rc::BadArgument);
    EXPECT_EQ(status(m_alive.get(), &m_actions, &m_applier, nullptr, &m_reporterFactory), rc::BadArgument);
    EXPECT_EQ(status(m_alive.get(), &m_actions, &m_applier, &store, &m_reporterFactory), rc::Ok);
}

TEST_F(ConnectionStateReporterTest, StartReportsTheMonitorsStateAndFailsWithoutMonitor)
{
    m_reporterFactory.monitorFailure = rc::NotImplemented;
    EXPECT_EQ(m_reporter->Start(), rc::NotImplemented);
    EXPECT_FALSE(m_reporter->IsStarted());

    m_reporterFactory.monitorFailure = rc::Ok;
    m_reporterFactory.on = false;
    ASSERT_EQ(m_reporter->Start(), rc::Ok);
    EXPECT_EQ(Network("state"), "offline");
    EXPECT_EQ(Network("offline_time"), "2026-03-14 15:09:26");
    EXPECT_EQ(Network("certificateInvalid"), "false");
}

// A failing exchange while online writes offline with the time of the
// failure; the next good one writes online, lets the handler resend and the
// alive notifier retry.
TEST_F(ConnectionStateReporterTest, ExchangesFlipTheState)
{
    ASSERT_EQ(m_reporter->Start(), rc::Ok);
    const int patches = m_applier.patches;
    ASSERT_EQ(Exchange(), rc::Ok);
    EXPECT_EQ(m_applier.patches, patches) << "online over online writes nothing";
    // An alive notice fails before the connection goes; coming back retries it.
    m_cloud.Queue(200, "soon");
    m_alive->OnTimer(rc::Ok);

    // The session hands on the HTTP client's result of each exchange; a
    // failure other than the network component's, as a time-out gives.
    EXPECT_EQ(m_reporter->OnCallResult(rc::TimeOut), rc::TimeOut);
    EXPECT_EQ(Network("state"), "offline");
    EXPECT_EQ(Network("certificateInvalid"), "false");
    EXPECT_EQ(Network("offline_time"), "2026-03-14 15:09:26");

    // A second failure an hour later keeps the first offline time.
    m_reporterFactory.ticks += cloudtime::kTicksPerHour;
    EXPECT_EQ(m_reporter->OnCallResult(rc::IoFailed), rc::IoFailed);
    EXPECT_EQ(Network("offline_time"), "2026-03-14 15:09:26");

    const std::size_t arms = m_aliveFactory.made->Arms().size();
    ASSERT_EQ(Exchange(), rc::Ok);
    EXPECT_EQ(Network("state"), "online");
    EXPECT_EQ(Network("offline_time"), "<none>");
    EXPECT_EQ(m_actions.resends, 1);
    ASSERT_EQ(m_aliveFactory.made->Arms().size(), arms + 1);
    EXPECT_EQ(m_aliveFactory.made->Arms().back(), 0);
}

// Stopping the cloud makes the next exchange a failure of the network
// component: offline with certificateInvalid; the first good exchange after
// it clears both.
TEST_F(ConnectionStateReporterTest, StoppedCloudIsANetworkFailure)
{
    ASSERT_EQ(m_reporter->Start(), rc::Ok);
    m_cloud.Stop();
    EXPECT_EQ(Exchange(), rc::NetworkFailure);
    EXPECT_EQ(Network("state"), "offline");
    EXPECT_EQ(Network("certificateInvalid"), "true");
    EXPECT_EQ(m_reporter->OnCallResult(rc::Ok), rc::Ok);
    EXPECT_EQ(Network("state"), "online");
    EXPECT_EQ(Network("certificateInvalid"), "false");
}

// A cloud whose certificate nobody trusts: the failure is stored as
// certificateInvalid.
TEST_F(ConnectionStateReporterTest, UntrustedCertificateIsStoredAsCertificateInvalid)
{
    TestCloud foreign;
    ASSERT_TRUE(foreign.Start(true));
    CQConfigStorage config(nullptr);
    const std::u16string url = foreign.BaseUrl();
    ASSERT_EQ(config.SetString(OrnWideStringRef::FromCString(u"CCUrl"), {url.data(), url.size()}), rc::Ok);
    (void)m_session->SetCallbackSink(nullptr);
    MakeSession();
    ASSERT_EQ(m_session->SetCallbackSink(m_reporter.get()), rc::Ok);
    ASSERT_EQ(m_reporter->Start(), rc::Ok);
    EXPECT_EQ(Exchange(), rc::NetworkFailure);
    EXPECT_EQ(Network("state"), "offline");
    EXPECT_EQ(Network("certificateInvalid"), "true");
    EXPECT_TRUE(foreign.Requests().empty());
}

TEST_F(ConnectionStateReporterTest, ConnectivityCallbacksDriveTheState)
{
    ASSERT_EQ(m_reporter->Start(), rc::Ok);
    ASSERT_NE(m_reporterFactory.listener, nullptr);
    EXPECT_EQ(m_reporterFactory.listener->OnStateOff(), rc::Ok);
    EXPECT_EQ(Network("state"), "offline");
    EXPECT_EQ(m_reporterFactory.listener->OnStateOn(), rc::Ok);
    EXPECT_EQ(Network("state"), "online");
    EXPECT_EQ(m_actions.resends, 1);
}

TEST_F(ConnectionStateReporterTest, StoppedReporterPassesCodesThrough)
{
    ASSERT_EQ(m_reporter->Start(), rc::Ok);
    ASSERT_EQ(m_reporter->Stop(), rc::Ok);
    const int patches = m_applier.patches;
    EXPECT_EQ(m_reporter->OnCallResult(rc::NetworkFailure), rc::NetworkFailure);
    EXPECT_EQ(m_reporter->OnCallResult(rc::IoFailed), rc::IoFailed);
    EXPECT_EQ(m_applier.patches, patches);
    EXPECT_EQ(m_actions.resends, 0);
}

TEST_F(ConnectionStateReporterTest, AccountClearedForgetsTheAliveSchedule)
{
    m_alive->OnTimer(rc::Ok);
    ASSERT_NE(Stored(u"QNextAliveNotice"), u"<missing>");
    m_reporter->OnAccountCleared();
    EXPECT_EQ(Stored(u"QNextAliveNotice"), u"<missing>");
}

} // namespace
