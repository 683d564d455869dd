#include "cloud/link/CQConnectionStateReporter.h"

#include "cloud/CQCloudResult.h"
#include "cloud/link/CQAliveNotifier.h"
#include "host/HostContext.h"
#include "tests/cloud/ActionsTestBed.h"
#include "tests/cloud/CloudFakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// The reporter as the module builds it: the real monitor over the host's
// real state service (whose listener release waits for a call in flight),
// the real application actions handler and the real session.
class ReporterOverHostStateTest : public ActionsTest {
protected:
    void SetUp() override
    {
        ActionsTest::SetUp();
        m_state = OrnPtr<HostStateService>::Adopt(new HostStateService(0));
        m_sessions = OrnPtr<HostSessionService>::Adopt(new HostSessionService());
        m_host = OrnPtr<HostContext>::Adopt(new HostContext(m_state.Get(), m_sessions.Get()));
        m_alive = std::make_unique<CQAliveNotifier>(m_session.get(), &m_aliveFactory);
        ASSERT_EQ(m_alive->ConstructionStatus(), rc::Ok);
        m_reporter = std::make_unique<CQConnectionStateReporter>(
            m_alive.get(), m_handler.get(), &m_applier, &store, &m_log, m_host.Get(),
            &CQConnectionStateReporterFactory::Instance());
        ASSERT_EQ(m_reporter->ConstructionStatus(), rc::Ok);
        ASSERT_EQ(m_session->SetCallbackSink(m_reporter.get()), rc::Ok);
    }
    void TearDown() override
    {
        m_session.reset();
        m_reporter.reset();
        m_alive.reset();
        ActionsTest::TearDown();
    }

    ScriptedAliveFactory m_aliveFactory;
    OrnPtr<HostStateService> m_state;
    OrnPtr<HostSessionService> m_sessions;
    OrnPtr<HostContext> m_host;
    std::unique_ptr<CQAliveNotifier> m_alive;
    std::unique_ptr<CQConnectionStateReporter> m_reporter;
};

// The account is dropped (a 404 to the account fetch) while the host state
// turns on: the state thread's call (reporter online, resend of a held
// result) waits for the session's call lock, which the fetch holds while it
// drops the account and stops the reporter. Both calls end, and the monitor
// is released once the fetch has left the lock.
TEST_F(ReporterOverHostStateTest, AccountDroppedWhileTheHostStateTurnsOn)
{
    // A result that could not reach the cloud waits for the resend.
    InstallApp("app1");
    m_cloud.Queue(200, "-", 0, true);
    ASSERT_EQ(m_handler->ReportResults(u"app1", u"[{\"id\":\"r1\"}]", nullptr), rc::Ok);
    ASSERT_EQ(State(u"app1", u"r1"), 3u);
    ASSERT_EQ(m_reporter->Start(), rc::Ok);
    ASSERT_EQ(m_state->ListenerCountForTesting(), 1u);
    m_cloud.Clear();
    // The fetch's 404 comes late enough for the state thread to be waiting
    // for the call lock by then.
    m_cloud.Queue(404, "", 1500);

    std::mutex lock;
    std::condition_variable changed;
    int finished = 0;
    OrnCode fetched = rc::Ok;
    std::thread fetch([&] {
        const OrnCode r = m_session->FetchQev();
        std::lock_guard<std::mutex> guard(lock);
        fetched = r;
        ++finished;
        changed.notify_all();
    });
    m_cloud.WaitForRequests(1);
    std::thread hostState([&] {
        m_state->Publish(1);
        std::lock_guard<std::mutex> guard(lock);
        ++finished;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(30), [&] { return finished == 2; })) {
            // The two threads wait for each other for good; nothing can end them.
            ADD_FAILURE() << "deadlock: the account drop and the host state's call wait for each other";
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
    fetch.join();
    hostState.join();
    EXPECT_EQ(fetched, cloudrc::NotFound);
    EXPECT_EQ(m_core.dropped.load(), 1);
    EXPECT_FALSE(m_reporter->IsStarted());
    EXPECT_EQ(m_state->ListenerCountForTesting(), 0u) << "the stopped reporter's monitor is released";
    EXPECT_EQ(AccessToken(), u"");
}

} // namespace
