#include "cloud/session/CQCloudSession.h"

#include "cloud/CQCloudResult.h"
#include "tests/cloud/SessionTestBed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Shutdown while another thread waits for a slow answer: the exchange is
// cancelled, Shutdown returns within a second, and nothing leaves later.
TEST_F(SessionTest, ShutdownCancelsTheExchangeInFlight)
{
    LinkAsAdmin();
    m_cloud.Queue(200, "-", 30000);
    OrnCode fetched = rc::Ok;
    std::thread caller([&] { fetched = m_session->FetchQev(); });
    m_cloud.WaitForRequests(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_session->Shutdown(), rc::Ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    caller.join();
    EXPECT_EQ(fetched, netrc::Cancelled);
    EXPECT_EQ(m_session->FetchQev(), rc::SessionClosing);
    EXPECT_EQ(AccessToken(), u"admin-1") << "a cancelled exchange changes no credentials";
    EXPECT_EQ(m_cloud.Requests().size(), 1u);
    m_session.reset();
    EXPECT_EQ(Stored(u"CCAdminToken"), u"admin-1");
}

// Callers on several threads share one session: every exchange runs alone
// under the call lock (the cloud, which holds each answer a while, never
// answers two at once) and each gets its answer.
TEST_F(SessionTest, CallsFromSeveralThreadsAreSerialised)
{
    LinkAsAdmin();
    constexpr int kThreads = 4;
    constexpr int kCalls = 3;
    constexpr int kExchanges = kThreads / 2 * kCalls * 2 + 1;
    for (int i = 0; i < kExchanges; ++i) {
        m_cloud.Queue(200, "-", 30); // the route's own answer, held 30 ms
    }
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    // Even threads make two exchanges a round (an alive notice, an account
    // fetch); odd ones take the lock without an exchange.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                OrnWideString reply;
                const bool ran =
                    t % 2 == 0 ? m_session->SendAlive(reply) == rc::Ok && m_session->FetchQev() == rc::Ok
                               : m_session->PublishLinkState() == rc::Ok;
                ok += ran ? 1 : 0;
            }
        });
    }
    // A holder of the call lock runs its own calls in between.
    {
        OrnCriticalSectionLock holder;
        ASSERT_EQ(m_session->AcquireLock(holder), rc::Ok);
        OrnWideString reply;
        EXPECT_EQ(m_session->SendAlive(reply), rc::Ok);
        EXPECT_EQ(std::u16string(reply.Data(), reply.Length()), u"24");
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(ok.load(), kThreads * kCalls);
    EXPECT_EQ(m_cloud.Requests().size(), static_cast<std::size_t>(kExchanges));
    EXPECT_EQ(m_cloud.MostAtOnce(), 1) << "two exchanges overlapped";
}

} // namespace
