/*
 * Uses the process heap from several threads at once. The first test runs allocate, resize and
 * free in parallel and looks for damaged contents and leaked blocks; the second shows that fault
 * injection applies to the calling thread until CountAllThreads widens it. Results pass between
 * threads through plain variables that are read after join.
 */
#include "platform/nt/ProcessHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Every thread of the module allocates from the one process heap: blocks
// stay private to their thread, resizes keep their bytes, and the live count
// returns to where it was.
TEST(ProcessHeapThreads, ConcurrentAllocateResizeFree)
{
    void* heap = RtlGetProcessHeap();
    const std::uint64_t live = ProcessHeapLiveBlocks();
    std::vector<std::thread> threads;
    // One counter per thread, so no lock is needed. The threads hold a reference to the vector,
    // which must keep its size until they are joined.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([heap, t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                // The marks of the threads do not overlap: thread 0 uses 0 to 49 and thread 3 uses
                // 150 to 199. A block shared by mistake between two threads therefore shows a
                // foreign value.
                const unsigned char mark = static_cast<unsigned char>(t * 50 + i % 50);
                auto* block = static_cast<unsigned char*>(RtlAllocateHeap(heap, 0, 24));
                if (block == nullptr) {
                    ++failures[t];
                    continue;
                }
                std::memset(block, mark, 24);
                // May be refused without counting as a failure. If it succeeds, the block has not
                // moved, so `block` stays valid either way.
                void* grown = RtlReAllocateHeap(heap, nt::HEAP_REALLOC_IN_PLACE_ONLY, block, 32);
                auto* moved = static_cast<unsigned char*>(
                    RtlReAllocateHeap(heap, 0, grown != nullptr ? grown : block, 500 + i % 100));
                if (moved == nullptr) {
                    ++failures[t];
                    // A failed resize leaves the old block with the caller, and without this call
                    // the live count at the end would be too high.
                    RtlFreeHeap(heap, 0, block);
                    continue;
                }
                // Only the first 24 bytes were written, so only they are compared. The break
                // counts a damaged block once.
                for (int k = 0; k < 24; ++k) {
                    if (moved[k] != mark) {
                        ++failures[t];
                        break;
                    }
                }
                RtlFreeHeap(heap, 0, moved);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(failures[t], 0) << t;
    }
    EXPECT_EQ(ProcessHeapLiveBlocks(), live);
}

TEST(ProcessHeapThreads, InjectionHitsTheCallingThreadUnlessWidened)
{
    void* heap = RtlGetProcessHeap();
    ProcessHeapFaults faults;
    faults.FailAllAllocationsFrom(1);
    void* elsewhere = nullptr;
    // The lambda writes `elsewhere` by reference; the join below makes the value visible to this
    // thread before it is read.
    std::thread other([&] { elsewhere = RtlAllocateHeap(heap, 0, 64); });
    other.join();
    EXPECT_NE(elsewhere, nullptr); // another thread's work is not hit
    EXPECT_FALSE(faults.Fired());
    EXPECT_EQ(RtlAllocateHeap(heap, 0, 64), nullptr);
    EXPECT_TRUE(faults.Fired());
    // Only the refused attempt of this thread is counted, not the one made by `other`.
    EXPECT_EQ(faults.Allocations(), 1u);
    RtlFreeHeap(heap, 0, elsewhere);

    faults.CountAllThreads();
    // Arms the injection again after widening it, so the worker's allocation is number 1 and
    // fails.
    faults.FailNthAllocation(1);
    std::thread worker([&] { elsewhere = RtlAllocateHeap(heap, 0, 64); });
    worker.join();
    // The worker has overwritten the pointer freed above, so null here is its own result.
    EXPECT_EQ(elsewhere, nullptr);
    EXPECT_TRUE(faults.Fired());
}

} // namespace
