/*
 * Runs Start and Stop in a loop on one thread while three others keep firing state events, to show
 * that the forwarder's writes stay whole under that overlap. The recorded states are read after
 * the threads are joined, so nothing is still writing by then. What Fire returns is ignored, since
 * an event may arrive between a Stop and the next Start.
 */
#include "storage/CQHostServiceStateForwarder.h"

#include <gtest/gtest.h>

#include "base/components/CQComponentFactory.h"
#include "tests/messaging/FakeHostState.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Host threads fire on and off events at any time while the controller's
// thread starts and stops the forwarder: every patch written is a whole one.
TEST(CQHostServiceStateForwarder, EventsFromHostThreadsDuringStartAndStop)
{
    auto* service = new FakeStateService();
    auto* host = new FakeHostContext(service);
    RecordingDataStorage storage;
    CQHostServiceStateForwarder* forwarder = nullptr;
    ASSERT_EQ(CQCreateComponent<CQHostServiceStateForwarder>(
                  &forwarder, host, &storage, nullptr,
                  GetLocalStatePatchBuilderFactory<CQPatchBuilderForStateForwarder>()),
              rc::Ok);
    service->Set(1);

    constexpr int kRounds = 20;
    std::atomic<bool> done{false};
    std::vector<std::thread> hostThreads;
    for (int t = 0; t < 3; ++t) {
        hostThreads.emplace_back([&, t] {
            // Threads 0 and 2 begin with on, thread 1 with off.
            bool on = t % 2 == 0;
            while (!done.load()) {
                (void)service->Fire(on);
                on = !on;
                std::this_thread::yield();
            }
        });
    }
    for (int i = 0; i < kRounds; ++i) {
        service->Set(static_cast<std::uint32_t>(i % 2));
        EXPECT_EQ(forwarder->Start(), rc::Ok);
        EXPECT_EQ(forwarder->Stop(), rc::Ok);
    }
    done.store(true);
    for (std::thread& thread : hostThreads) {
        thread.join();
    }
    EXPECT_FALSE(service->HasListener());

    const auto states = storage.States();
    // Twenty is a lower bound: Start writes once per round, and events that land before Stop add
    // more.
    EXPECT_GE(states.size(), static_cast<std::size_t>(kRounds));
    for (const std::u16string& state : states) {
        EXPECT_TRUE(state == u"online" || state == u"offline");
    }
    forwarder->Release();
    host->Release();
    service->Release();
}

} // namespace
