/*
 * Runs the factory singleton from many threads at once. The first test lets them race for the
 * first creation and holds their references until the count has been read. The second lets them
 * keep fetching while the main thread destroys the singleton. Latches line the threads up so that
 * the calls overlap.
 */
#include "base/components/CQComponentFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

template <int N>
class CQRaceFactory final : public CQComponentFactory {
public:
    static inline std::atomic<int> constructed{0};
    static inline std::atomic<int> destroyed{0};
    CQRaceFactory() noexcept { ++constructed; }
    ~CQRaceFactory() { ++destroyed; }
};

TEST(CQFactorySingletonThreads, ThirtyTwoThreadsAtOnceCreateOneInstance)
{
    using F = CQRaceFactory<1>;
    using S = CQFactorySingleton<F>;
    constexpr int kThreads = 32;
    // Holds the threads back until all 32 have arrived; otherwise an early one could finish the
    // creation before the others ask.
    std::latch start(kThreads);
    std::latch gotIt(kThreads);
    std::latch release(1);
    // Each thread writes only its own slot, and the main thread reads after gotIt has been counted
    // down, so no lock is needed.
    std::vector<F*> seen(kThreads, nullptr);
    std::vector<std::uint32_t> counts(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            CQFactoryRef<F> ref = S::Instance();
            seen[static_cast<std::size_t>(i)] = ref.Get();
            gotIt.count_down();
            release.wait(); // hold the reference until everyone has one
        });
    }
    gotIt.wait();
    ASSERT_NE(seen[0], nullptr);
    // 1 for the singleton plus 32 for the threads gives 33. The number is steady because the
    // threads are blocked on release.
    EXPECT_EQ(seen[0]->RefCountForTesting(), 1u + kThreads);
    release.count_down();
    for (auto& t : threads) {
        t.join();
    }
    for (F* p : seen) {
        EXPECT_EQ(p, seen[0]);
    }
    EXPECT_EQ(F::constructed.load(), 1);
    EXPECT_EQ(seen[0]->RefCountForTesting(), 1u);
}

TEST(CQFactorySingletonThreads, DestructionWhileOthersGetLeavesEveryoneAWorkingFactory)
{
    using F = CQRaceFactory<2>;
    using S = CQFactorySingleton<F>;
    constexpr int kThreads = 8;
    // The extra place is for the main thread, so that DestroyAtUnload sets off together with the
    // getters.
    std::latch start(kThreads + 1);
    std::atomic<int> empty{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int n = 0; n < 200; ++n) {
                CQFactoryRef<F> ref = S::Instance();
                if (!ref || ref.Get()->RefCountForTesting() == 0) {
                    ++empty;
                }
            }
        });
    }
    start.arrive_and_wait();
    S::DestroyAtUnload();
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(empty.load(), 0);
    EXPECT_EQ(S::SingletonForTesting().StateForTesting(), 4);
    // After the joins no thread holds a reference, so the counts must match. The number itself
    // varies with how many calls came after the destruction.
    EXPECT_EQ(F::constructed.load(), F::destroyed.load()); // nothing left behind
}

} // namespace
