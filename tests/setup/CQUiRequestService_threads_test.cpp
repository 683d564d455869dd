#include "tests/setup/UiRequestTestBed.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace localsvctest;

namespace {

// The read and the write of "version_shown" are one step: of several checks
// at once for a new number, exactly one answers true.
TEST(UiRequestNewsThreadsTest, ConcurrentChecksAnswerTrueOnce)
{
    UiRequestTestBed bed;
    for (std::uint64_t round = 1; round <= 5; ++round) {
        bed.SetNewsId(&round);
        std::atomic<int> shown{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&] {
                bool show = false;
                if (bed.Check(show) != 0) {
                    ++failed;
                } else if (show) {
                    ++shown;
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(shown.load(), 1) << "round " << round;
    }
    EXPECT_EQ(bed.VersionShown(), "5");
}

} // namespace
