#include "tests/cloud/ActionsTestBed.h"
#include "tests/cloud/ReporterTestBed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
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
        (void)m_session->SetCallbackSink(nullptr);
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

// A session whose first result report waits, inside the call, until the
// test lets it go.
class GatedSession final : public CQCloudSession {
public:
    using CQCloudSession::CQCloudSession;
    OrnCode ReportAppActionResults(const char16_t* appId, const char16_t* results, const char16_t* app) override
    {
        if (gate.exchange(false)) {
            {
                std::lock_guard<std::mutex> guard(lock);
                inside = true;
            }
            changed.notify_all();
            std::unique_lock<std::mutex> guard(lock);
            released = changed.wait_for(guard, std::chrono::seconds(5), [this] { return open; });
        }
        return CQCloudSession::ReportAppActionResults(appId, results, app);
    }
    std::atomic<bool> gate{false};
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, open = false, released = false;
};

// The deadlock of resending under the table lock, staged: the host's
// OnOnline resend is inside its report on one thread; on another thread a
// session call comes back online and resends from inside the call, holding
// the session's call lock. That nested resend must neither wait for the
// table nor for the first resend: the first resend's report needs the call
// lock, which the other thread keeps until its nested resend returns.
TEST_F(ActionsReporterThreadsTest, ResendInsideASessionCallDoesNotWaitForARunningResend)
{
    auto gated = std::make_unique<GatedSession>(m_loader, &m_applier, &m_core, &store, nullptr, &ops, &m_factory);
    ASSERT_EQ(gated->Status(), rc::Ok);
    ASSERT_EQ(gated->SetCredential(u"bear-secret"), rc::Ok);
    ASSERT_EQ(gated->CreateQev(), rc::Ok);
    (void)m_session->SetCallbackSink(nullptr);
    m_reporter.reset();
    m_handler = std::make_unique<CQAppActionsHandler>(&m_endpoint, &m_applier, &store, &m_hub, gated.get(), nullptr,
                                                      &CQAppActionsHandlerFactory::Instance());
    m_reporter = std::make_unique<CQConnectionStateReporter>(m_alive.get(), m_handler.get(), &m_applier, &store,
                                                             nullptr, nullptr, &m_reporterFactory);
    ASSERT_EQ(gated->SetCallbackSink(m_reporter.get()), rc::Ok);
    ASSERT_EQ(m_reporter->Start(), rc::Ok);
    m_cloud.Queue(500, "");
    ASSERT_EQ(m_handler->ReportResults(u"app1", u"[{\"id\":\"h0\"}]", nullptr), rc::Ok);
    ASSERT_EQ(State(u"app1", u"h0"), 3u);

    gated->gate = true;
    auto host = Run([&] { m_reporter->OnOnline(); });
    {
        std::unique_lock<std::mutex> guard(gated->lock);
        ASSERT_TRUE(gated->changed.wait_for(guard, std::chrono::seconds(10), [&] { return gated->inside; }));
    }
    // The reporter believes the cloud gone; this call's success brings it
    // back inside the call.
    m_reporter->OnOffline();
    auto call = Run([&] {
        OrnWideString reply;
        EXPECT_EQ(gated->SendAlive(reply), rc::Ok);
    });
    const bool callDone = call.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> guard(gated->lock);
        gated->open = true;
    }
    gated->changed.notify_all();
    Finish(call);
    Finish(host);
    EXPECT_TRUE(callDone) << "the nested resend waited for the running one";
    EXPECT_TRUE(gated->released);
    EXPECT_EQ(State(u"app1", u"h0"), 4u);
    (void)gated->SetCallbackSink(nullptr);
    m_reporter.reset();
    m_handler.reset();
}

} // namespace
