/*
 * Four threads each make 5000 ids, and after the joins a set merges them, so one duplicate would
 * leave fewer than 20000 entries.
 */
#include "platform/sys/OrnGuidUtils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Threads that make call ids at the same time never get the same one.
TEST(OrnGuidUtilsCreateLuidThreads, ConcurrentCallersGetDistinctIds)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    // Sized before the threads start, so each thread appends to its own list without a lock.
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) {
                GUID id{};
                if (OrnGuidUtils::CreateLuid(id) != 0) {
                    // Stopping early leaves a short list, which the size check after the joins
                    // reports.
                    return;
                }
                made[static_cast<std::size_t>(t)].emplace_back(reinterpret_cast<const char*>(&id), sizeof id);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::set<std::string> all;
    for (const auto& list : made) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kEach));
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

} // namespace
