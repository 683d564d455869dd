#include "base/sync/OrnEventBackedLock.h"
#include "platform/nt/HandleTable.h"
#include "platform/nt/KernelObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Counts event creations and fails those the test asks to fail.
std::atomic<int> g_creations{0};
std::atomic<int> g_failures{0};
std::atomic<int> g_failEvery{0}; // 0: never; 1: always; n: every n-th

NTSTATUS CountingCreateEvent(HANDLE* handle, std::uint32_t access, const void* attributes, EVENT_TYPE type,
                             bool initial)
{
    const int n = ++g_creations;
    const int every = g_failEvery.load();
    if (every != 0 && n % every == 0) {
        ++g_failures;
        return nt::STATUS_INSUFFICIENT_RESOURCES;
    }
    return ZwCreateEvent(handle, access, attributes, type, initial);
}

class OrnEventBackedLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_creations = 0;
        g_failures = 0;
        g_failEvery = 0;
        OrnEventBackedLock::SetCreateEventForTesting(&CountingCreateEvent);
    }
    void TearDown() override { OrnEventBackedLock::SetCreateEventForTesting(nullptr); }
};

constexpr std::uint32_t kBoundMs = 10000; // safety net only

TEST_F(OrnEventBackedLockTest, UncontendedUseCreatesNoEvent)
{
    static OrnEventBackedLock lock; // zero-initialised storage, as in static use
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(lock.Acquire(), rc::Ok);
        EXPECT_EQ(lock.WordForTesting(), OrnEventBackedLock::kHeld);
        lock.Release();
    }
    EXPECT_EQ(g_creations.load(), 0);
    EXPECT_EQ(lock.WordForTesting(), 0u);
    EXPECT_EQ(lock.UsersForTesting(), 0u);
}

TEST_F(OrnEventBackedLockTest, ContenderCreatesTheEventWaitsAndIsHandedTheLock)
{
    OrnEventBackedLock lock;
    ASSERT_EQ(lock.Acquire(), rc::Ok);
    std::atomic<bool> acquired{false};
    std::thread second([&] {
        EXPECT_EQ(lock.Acquire(), rc::Ok);
        acquired = true;
        lock.Release();
    });
    ASSERT_TRUE(nt::WaitForBlockedWaitersForTesting(1, kBoundMs));
    const std::uint64_t word = lock.WordForTesting();
    EXPECT_EQ(word & (OrnEventBackedLock::kHeld | OrnEventBackedLock::kWaiter),
              OrnEventBackedLock::kHeld | OrnEventBackedLock::kWaiter);
    const auto event = reinterpret_cast<HANDLE>(word & OrnEventBackedLock::kHandleMask);
    ASSERT_NE(event, nullptr);
    EXPECT_NE(nt::ReferenceHandle(event), nullptr);
    EXPECT_EQ(g_creations.load(), 1);
    EXPECT_FALSE(acquired.load());

    lock.Release();
    second.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(lock.WordForTesting(), 0u);
    EXPECT_EQ(nt::ReferenceHandle(event), nullptr); // closed when the last user left
}

TEST_F(OrnEventBackedLockTest, FailedEventCreationStillWaitsForTheHolder)
{
    g_failEvery = 1;
    OrnEventBackedLock lock;
    ASSERT_EQ(lock.Acquire(), rc::Ok);
    std::atomic<bool> acquired{false};
    std::thread second([&] {
        EXPECT_EQ(lock.Acquire(), rc::Ok);
        acquired = true;
        lock.Release();
    });
    // The contender is inside Acquire and has failed to make its event at
    // least once; it must not have the lock while this thread holds it.
    for (int spins = 0; g_failures.load() < 3 && spins < 100000000; ++spins) {
        std::this_thread::yield();
    }
    ASSERT_GE(g_failures.load(), 3);
    EXPECT_EQ(lock.UsersForTesting(), 2u);
    EXPECT_FALSE(acquired.load());
    lock.Release();
    second.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(lock.WordForTesting(), 0u);
}

// Many threads increment a plain counter under the lock; lost updates (or a
// report from ThreadSanitizer) show a lock that let two threads in.
void Hammer(int failEvery)
{
    g_failEvery = failEvery;
    const std::size_t handlesBefore = nt::OpenHandleCount();
    OrnEventBackedLock lock;
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(lock.Acquire(), rc::Ok);
                counter = counter + 1;
                lock.Release();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    EXPECT_EQ(lock.WordForTesting(), 0u);
    EXPECT_EQ(lock.UsersForTesting(), 0u);
    EXPECT_EQ(nt::OpenHandleCount(), handlesBefore); // every event was closed
}

TEST_F(OrnEventBackedLockTest, ExcludesUnderHeavyContention)
{
    Hammer(0);
}

TEST_F(OrnEventBackedLockTest, ExcludesWhenEveryOtherEventCreationFails)
{
    Hammer(2);
}

} // namespace
