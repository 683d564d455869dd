// Stopping the whole cloud component (every real part: session, core,
// publisher, upload trigger, reporter, actions, alive notices) while a cloud
// call waits for a reply that the cloud gives only after 20 s: a log-in's
// link, an application action, a refresh; and while a log-in waits at an
// account server that never answers (timed until the log-in's call ended
// too, which the host's stop waits for). Stop must cancel the call before
// any part waits for it. Prints each stop's time and the worst per call;
// the goal is at most 1 s.
#include "cloud/core/CQCloudComponent.h"

#include "tests/cloud/ComponentTestBed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr int kRuns = 5;

TEST_F(CloudComponentTest, StopWithACloudCallInFlight)
{
    double worst = 0;
    for (const InFlightCall& c : InFlightCalls()) {
        double worstOfCall = 0;
        double total = 0;
        for (int run = 0; run < kRuns; ++run) {
            const double ms = static_cast<double>(StopWithCallInFlight(c).count());
            std::printf("stop %d with %s in flight: %.0f ms\n", run + 1, c.name, ms);
            worstOfCall = std::max(worstOfCall, ms);
            total += ms;
        }
        std::printf("stop with %s in flight: mean %.1f ms, worst %.0f ms\n", c.name, total / kRuns,
                    worstOfCall);
        worst = std::max(worst, worstOfCall);
    }
    SilentServer server;
    ASSERT_TRUE(server.Start());
    double worstAtServer = 0;
    double total = 0;
    for (int run = 0; run < kRuns; ++run) {
        const double ms = static_cast<double>(StopWithLogInAtTheAccountServer(server).count());
        std::printf("stop %d with a log-in at the account server: %.0f ms\n", run + 1, ms);
        worstAtServer = std::max(worstAtServer, ms);
        total += ms;
    }
    std::printf("stop with a log-in at the account server: mean %.1f ms, worst %.0f ms\n", total / kRuns,
                worstAtServer);
    worst = std::max(worst, worstAtServer);
    std::printf("stop with a cloud call in flight: worst %.0f ms (goal <= 1000 ms)\n", worst);
    EXPECT_LE(worst, 1000.0);
}

} // namespace
