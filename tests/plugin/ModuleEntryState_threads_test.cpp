#include "plugin/ModuleEntryState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Whether the module is set up, as the hooks see it; a hook that finds the
// wrong state, or another hook inside, counts a fault.
std::atomic<int> g_inside{0};
std::atomic<int> g_faults{0};
bool g_setUp = false; // written only inside hooks
std::atomic<int> g_inits{0};

void Enter()
{
    if (g_inside.fetch_add(1) != 0) {
        ++g_faults;
    }
}
void Leave() { g_inside.fetch_sub(1); }

OrnCode InitHook()
{
    Enter();
    if (g_setUp) {
        ++g_faults;
    }
    g_setUp = true;
    ++g_inits;
    Leave();
    return rc::Ok;
}
OrnCode FinishHook()
{
    Enter();
    if (!g_setUp) {
        ++g_faults;
    }
    g_setUp = false;
    Leave();
    return rc::Ok;
}

constexpr ModuleDescriptor kHooks{nullptr, &InitHook, &FinishHook, nullptr};

TEST(ModuleEntryStateThreads, BalancedPairsFromManyThreadsNeverOverlapTheHooks)
{
    ModuleEntryState state(kHooks);
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&state] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(state.Init(), rc::Ok);
                // Loader notifications of other threads interleave freely.
                ASSERT_EQ(state.AttachCallback(nullptr, 2, nullptr), 1);
                ASSERT_EQ(state.Finish(), rc::Ok);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(g_faults.load(), 0);
    EXPECT_FALSE(g_setUp);
    EXPECT_EQ(state.InitCountForTesting(), 0u);
    EXPECT_GE(g_inits.load(), 1);
}

} // namespace
