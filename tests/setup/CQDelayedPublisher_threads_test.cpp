#include "setup/CQDelayedPublisher.h"

#include "tests/setup/SetupTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace setuptest;

// Real timers ticking every millisecond.
class FastTimers final : public ManualPublisherFactory {
public:
    OrnCode CreateTimer(IOrnPeriodicTimerCallback* cb, std::uint32_t, std::unique_ptr<OrnPeriodicTimer>& out) override
    {
        out = std::make_unique<OrnPeriodicTimer>(cb, 1);
        return out->ConstructionStatus();
    }
};

class CQDelayedPublisherThreadsTest : public SetupDocumentTest {
protected:
    // A gate that holds the first publication inside ApplyPatch, which a
    // tick calls with the publisher's lock held.
    OrnCode ApplyPatch(const CQDataNode& tree) override
    {
        {
            std::unique_lock<std::mutex> guard(m_gateLock);
            if (m_gateArmed) {
                m_gateArmed = false;
                m_inside = true;
                m_gateChanged.notify_all();
                m_gateChanged.wait_for(guard, std::chrono::seconds(20), [&] { return m_open; });
            }
        }
        return SetupDocumentTest::ApplyPatch(tree);
    }

    FastTimers factory;
    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    bool m_gateArmed = false;
    bool m_inside = false;
    bool m_open = false;
};

TEST_F(CQDelayedPublisherThreadsTest, StopWhileATickPublishesEndsCleanly)
{
    SetSetup({"state/2", "applicationId/app1"});
    CQDelayedPublisher publisher(&store, this, nullptr, &factory);
    m_gateArmed = true;
    ASSERT_EQ(publisher.Trigger(), rc::Ok);
    {
        std::unique_lock<std::mutex> guard(m_gateLock);
        ASSERT_TRUE(m_gateChanged.wait_for(guard, std::chrono::seconds(20), [&] { return m_inside; }));
    }
    // The tick holds the publisher's lock inside ApplyPatch; Stop comes from
    // another thread meanwhile and must neither deadlock nor tear the timer
    // out from under the tick.
    std::thread stopper([&] { EXPECT_EQ(publisher.Stop(), rc::Ok); });
    {
        std::lock_guard<std::mutex> guard(m_gateLock);
        m_open = true;
    }
    m_gateChanged.notify_all();
    stopper.join();
    EXPECT_FALSE(publisher.WatchStateForTesting().watching);
    EXPECT_EQ(Setup("state"), "5");
}

TEST_F(CQDelayedPublisherThreadsTest, TriggersAndStopsRacingWithTicks)
{
    SetSetup({"state/2", "applicationId/app1"});
    CQDelayedPublisher publisher(&store, this, nullptr, &factory);
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(publisher.Trigger(), rc::Ok);
        for (unsigned spin = random() % 2000; spin > 0; --spin) {
            std::this_thread::yield();
        }
        ASSERT_EQ(publisher.Stop(), rc::Ok);
    }
    // Left alone, a watch still times out and wakes the executor (the loop
    // may have timed out watches already: start from a pending setup again).
    SetSetup({"state/2"});
    wakes = 0;
    ASSERT_EQ(publisher.Trigger(), rc::Ok);
    ASSERT_TRUE(WaitUntil([&] { return Setup("state") == "5" && wakes > 0; }));
    EXPECT_FALSE(publisher.WatchStateForTesting().watching); // stopped before the wake
}

} // namespace
