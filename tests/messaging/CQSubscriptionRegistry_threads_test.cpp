/*
 * Exercises the registry's lock across threads, where a live snapshot makes another thread's Add
 * wait instead of failing with WrongState. One test holds a snapshot while an adder is blocked,
 * the other lets four adders race a walker. Threads share the registry pointer by reference, so it
 * is released only after they are joined.
 */
#include "messaging/CQSubscriptionRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A snapshot holds the registry's lock: another thread's Add waits until it
// is released, and the snapshot never sees that subscriber.
TEST(CQSubscriptionRegistryThreads, AddFromAnotherThreadWaitsForTheSnapshot)
{
    IQSubscriptionRegistry* registry = nullptr;
    ASSERT_EQ(CreateSubscriptionRegistry(nullptr, nullptr, &registry), rc::Ok);
    IQSubscription* first = nullptr;
    ASSERT_EQ(registry->Add(&first, 1, 0), rc::Ok);

    IQSubscriptionSnapshot* snapshot = nullptr;
    ASSERT_EQ(registry->Build(&snapshot), rc::Ok);
    std::atomic<bool> added{false};
    IQSubscription* second = nullptr;
    std::thread adder([&] {
        EXPECT_EQ(registry->Add(&second, 2, 0), rc::Ok);
        added = true;
    });
    // Give the adder every chance to get past the lock if it could.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::yield();
    }
    // The yields can expose a missing lock but cannot prove that one exists. EXPECT matters here:
    // an early return would destroy a joinable thread, which terminates the process.
    EXPECT_FALSE(added.load());
    EXPECT_EQ(snapshot->GetPairs().Size(), 1u);
    // Must come before the join, because the adder cannot finish while the snapshot lives. After
    // the join, second can be read without a race.
    snapshot->Release();
    adder.join();
    EXPECT_TRUE(added.load());

    ASSERT_EQ(registry->Build(&snapshot), rc::Ok);
    EXPECT_EQ(snapshot->GetPairs().Size(), 2u);
    snapshot->Release();
    second->Release();
    first->Release();
    registry->Release();
}

TEST(CQSubscriptionRegistryThreads, ConcurrentAddReleaseAndWalk)
{
    IQSubscriptionRegistry* registry = nullptr;
    ASSERT_EQ(CreateSubscriptionRegistry(nullptr, nullptr, &registry), rc::Ok);
    std::vector<std::thread> threads;
    std::atomic<int> walks{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads are running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                IQSubscription* handle = nullptr;
                // The + 1 avoids subscriber 0, which Add refuses. Thread 0 uses 1 to 200 and
                // thread 3 uses 3001 to 3200, so the ranges do not overlap.
                ASSERT_EQ(registry->Add(&handle, static_cast<std::uint64_t>(t * 1000 + i + 1), 0), rc::Ok);
                handle->Release();
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            IQSubscriptionSnapshot* snapshot = nullptr;
            const OrnCode code = registry->Build(&snapshot);
            ASSERT_EQ(code, rc::Ok);
            // Each adder holds at most one subscription at a time, so four adders bound the list
            // at 4.
            EXPECT_LE(snapshot->GetPairs().Size(), 4u);
            snapshot->Release();
            ++walks;
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(walks.load(), 200);
    registry->Release();
}

} // namespace
