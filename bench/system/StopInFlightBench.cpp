// Stopping the cloud core while an HTTP exchange is in flight: a log-in waits
// on a cloud that answers only after 20 s; Stop must cancel the exchange,
// join the worker and release the waiter. Prints each stop's time and the
// worst; the goal is at most 1 s.
#include "cloud/CQCloudCore.h"

#include "tests/cloud/CoreTestBed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 10;

TEST_F(CloudCoreTest, StopWithAnHttpRequestInFlight)
{
    double worst = 0;
    double total = 0;
    for (int run = 0; run < kRuns; ++run) {
        MakeCore();
        m_core->SetLoginWaitForTesting(30000);
        ASSERT_EQ(m_core->Start(), rc::Ok);
        m_cloud.Clear();
        m_cloud.Queue(200, "-", 20000);
        Backend().Push({0});
        auto login = std::async(std::launch::async, [&] { return m_core->Login(u"ann", u"pw"); });
        m_cloud.WaitForRequests(1);
        const auto start = Clock::now();
        ASSERT_EQ(m_core->Stop(), rc::Ok);
        ASSERT_EQ(login.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        login.get();
        m_core.reset();
        std::printf("stop %d with an HTTP request in flight: %.1f ms\n", run + 1, ms);
        worst = std::max(worst, ms);
        total += ms;
    }
    std::printf("stop with an HTTP request in flight: mean %.1f ms, worst %.1f ms (goal <= 1000 ms)\n",
                total / kRuns, worst);
    EXPECT_LE(worst, 1000.0);
}

} // namespace
