#include "tests/cloud/ActionsTestBed.h"
#include "tests/cloud/ReporterTestBed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// The handler behind a started connection state reporter that is the
// session's callback sink: every exchange that succeeds while the reporter
// believes the cloud is gone comes back online inside that exchange and
// resends what the handler holds.
class ActionsReporterThreadsTest : public ActionsTest {
protected:
    void SetUp() override
    {
        ActionsTest::SetUp();
        m_alive = std::make_unique<CQAliveNotifier>(m_session.get(), &m_aliveFactory);
        ASSERT_EQ(m_alive->ConstructionStatus(), rc::Ok);
        m_reporter = std::make_unique<CQConnectionStateReporter>(m_alive.get(), m_handler.get(), &m_applier, &store,
                                                                 nullptr, nullptr, &m_reporterFactory);
        ASSERT_EQ(m_reporter->ConstructionStatus(), rc::Ok);
        ASSERT_EQ(m_session->SetCallbackSink(m_reporter.get()), rc::Ok);
        ASSERT_EQ(m_reporter->Start(), rc::Ok);
        InstallApp("app1");
    }
    void TearDown() override
    {
        m_session->SetCallbackSink(nullptr);
        m_reporter.reset();
        m_alive.reset();
        ActionsTest::TearDown();
    }
    // Held results for the resend passes to report: the cloud refuses them.
    void HoldResults(int n)
    {
        for (int i = 0; i < n; ++i) {
            m_cloud.Queue(500, "");
            const std::u16string list = u"[{\"id\":\"h" + std::u16string(1, char16_t(u'0' + i)) + u"\"}]";
            ASSERT_EQ(m_handler->ReportResults(u"app1", list.c_str(), nullptr), rc::Ok);
            ASSERT_EQ(State(u"app1", (u"h" + std::u16string(1, char16_t(u'0' + i))).c_str()), 3u);
        }
    }
    template <class F>
    static std::future<void> Run(F f)
    {
        return std::async(std::launch::async, f);
    }
    static void Finish(std::future<void>& f)
    {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
        f.get();
    }

    ScriptedAliveFactory m_aliveFactory;
    ScriptedReporterFactory m_reporterFactory;
    std::unique_ptr<CQAliveNotifier> m_alive;
    std::unique_ptr<CQConnectionStateReporter> m_reporter;
};

// OnOnline from the host's thread while results are reported on another
// and the reporter is stopped and started on a third: reports that come back
// online inside their own exchanges resend from there, the host's OnOnline
// resends too, and nobody waits for a lock another holds.
TEST_F(ActionsReporterThreadsTest, OnOnlineConcurrentWithReportsAndStopDoesNotDeadlock)
{
    HoldResults(3);
    auto host = Run([&] {
        for (int i = 0; i < 20; ++i) {
            m_reporter->OnOffline();
            m_reporter->OnOnline();
        }
    });
    auto reports = Run([&] {
        for (int i = 0; i < 20; ++i) {
            const std::u16string list = u"[{\"id\":\"t" + std::u16string(1, char16_t(u'a' + i)) + u"\"}]";
            EXPECT_EQ(m_handler->ReportResults(u"app1", list.c_str(), nullptr), rc::Ok);
        }
    });
    auto stops = Run([&] {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(m_reporter->Stop(), rc::Ok);
            EXPECT_EQ(m_reporter->Start(), rc::Ok);
        }
    });
    Finish(host);
    Finish(reports);
    Finish(stops);
    // Whatever a pass skipped because another ran is sent by the next one.
    ASSERT_EQ(m_handler->SendFinishedResults(), rc::Ok);
    for (const char16_t* id : {u"h0", u"h1", u"h2", u"ta", u"tt"}) {
        EXPECT_EQ(State(u"app1", id), 4u);
    }
}

// OnOnline while the session shuts down: the resend's cloud calls are
// refused with the closing code and the records stay; both return.
TEST_F(ActionsReporterThreadsTest, OnOnlineConcurrentWithShutdownReturns)
{
    HoldResults(3);
    auto host = Run([&] {
        for (int i = 0; i < 20; ++i) {
            m_reporter->OnOffline();
            m_reporter->OnOnline();
        }
    });
    auto shutdown = Run([&] { EXPECT_EQ(m_session->Shutdown(), rc::Ok); });
    Finish(host);
    Finish(shutdown);
    EXPECT_EQ(m_handler->ReportResults(u"app1", u"[{\"id\":\"late\"}]", nullptr), rc::SessionClosing);
}

} // namespace
