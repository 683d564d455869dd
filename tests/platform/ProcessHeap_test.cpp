/*
 * Pins down how the process heap allocates, resizes and frees, and how ProcessHeapFaults makes
 * chosen allocations fail. The tests share one heap and its count of live blocks, so they compare
 * the count with a value taken at the start and free what they allocate. A recurring rule is that
 * a refused resize leaves the old block valid, and the caller still has to free it.
 */
#include "platform/nt/ProcessHeap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ProcessHeap, InPlaceResizeSucceedsOnlyWithinTheBlocksRoom)
{
    void* heap = RtlGetProcessHeap();
    const std::uint64_t live = ProcessHeapLiveBlocks();
    // 20 bytes get a room of 32: growing to 32 stays in place, 33 does not.
    auto* block = static_cast<char*>(RtlAllocateHeap(heap, 0, 20));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ProcessHeapLiveBlocks(), live + 1);
    // The text has 19 characters, so the 20 bytes include the NUL that the string comparisons
    // below rely on.
    std::memcpy(block, "0123456789abcdefghi", 20);
    EXPECT_EQ(RtlReAllocateHeap(heap, nt::HEAP_REALLOC_IN_PLACE_ONLY, block, 32), block);
    EXPECT_EQ(RtlReAllocateHeap(heap, nt::HEAP_REALLOC_IN_PLACE_ONLY, block, 33), nullptr);
    EXPECT_STREQ(block, "0123456789abcdefghi"); // a refused resize leaves the block as it was

    // Without the flag the block moves and keeps its bytes.
    auto* moved = static_cast<char*>(RtlReAllocateHeap(heap, 0, block, 1000));
    ASSERT_NE(moved, nullptr);
    EXPECT_STREQ(moved, "0123456789abcdefghi");
    // A move takes one block and gives one back, so the count stays the same. From here on only
    // `moved` may be used or freed.
    EXPECT_EQ(ProcessHeapLiveBlocks(), live + 1);
    EXPECT_TRUE(RtlFreeHeap(heap, 0, moved));
    EXPECT_EQ(ProcessHeapLiveBlocks(), live);
    EXPECT_TRUE(RtlFreeHeap(heap, 0, nullptr));
}

TEST(ProcessHeap, ZeroFlagClearsNewBytes)
{
    void* heap = RtlGetProcessHeap();
    auto* block = static_cast<unsigned char*>(RtlAllocateHeap(heap, nt::HEAP_ZERO_MEMORY, 40));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(block[i], 0) << i;
        // Fills the old bytes with a non-zero mark, so that after growing, byte 39 shows what was
        // kept and byte 40 is the first that must have been cleared.
        block[i] = 0xAB;
    }
    block = static_cast<unsigned char*>(RtlReAllocateHeap(heap, nt::HEAP_ZERO_MEMORY, block, 300));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[39], 0xAB);
    for (int i = 40; i < 300; ++i) {
        ASSERT_EQ(block[i], 0) << i;
    }
    RtlFreeHeap(heap, 0, block);
}

TEST(ProcessHeap, RefusesForeignHeapsAndImpossibleSizes)
{
    // The address of a local serves as a heap handle that is not the process heap.
    int other = 0;
    EXPECT_EQ(RtlAllocateHeap(&other, 0, 8), nullptr);
    // Freeing null on the process heap succeeds, so it is the foreign handle that causes this
    // refusal.
    EXPECT_FALSE(RtlFreeHeap(&other, 0, nullptr));
    EXPECT_EQ(RtlAllocateHeap(RtlGetProcessHeap(), 0, ~std::size_t{0}), nullptr);
    void* block = RtlAllocateHeap(RtlGetProcessHeap(), 0, 8);
    ASSERT_NE(block, nullptr);
    // The size lies 8 below the maximum, where adding bookkeeping or rounding up could wrap round
    // to a small number. The block survives the refusal and is freed below.
    EXPECT_EQ(RtlReAllocateHeap(RtlGetProcessHeap(), 0, block, ~std::size_t{0} - 8), nullptr);
    RtlFreeHeap(RtlGetProcessHeap(), 0, block);
}

TEST(ProcessHeapFaults, FailsExactlyTheNthAllocationOnce)
{
    void* heap = RtlGetProcessHeap();
    ProcessHeapFaults faults;
    faults.FailNthAllocation(3);
    void* a = RtlAllocateHeap(heap, 0, 8);
    void* b = RtlAllocateHeap(heap, 0, 8);
    EXPECT_FALSE(faults.Fired());
    void* c = RtlAllocateHeap(heap, 0, 8);
    void* d = RtlAllocateHeap(heap, 0, 8);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_TRUE(faults.Fired());
    // The failed attempt is counted too: a, b, c and d make 4.
    EXPECT_EQ(faults.Allocations(), 4u);
    for (void* p : {a, b, d}) {
        RtlFreeHeap(heap, 0, p);
    }
}

TEST(ProcessHeapFaults, MovingResizeCountsAsAllocationAndKeepsTheOldBlock)
{
    void* heap = RtlGetProcessHeap();
    ProcessHeapFaults faults;
    auto* block = static_cast<char*>(RtlAllocateHeap(heap, 0, 16));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "fifteen chars..", 16);

    // Counting starts anew here. The block above was allocated while `faults` already existed, yet
    // the next real allocation is number 1.
    faults.FailNthAllocation(1);
    EXPECT_EQ(RtlReAllocateHeap(heap, 0, block, 16), block); // fits: no allocation, nothing fires
    EXPECT_FALSE(faults.Fired());
    EXPECT_EQ(RtlReAllocateHeap(heap, 0, block, 64), nullptr);
    EXPECT_TRUE(faults.Fired());
    EXPECT_STREQ(block, "fifteen chars..");

    // Unlike the single failure above, each allocation from the first on fails, so two in a row
    // are refused.
    faults.FailAllAllocationsFrom(1);
    EXPECT_EQ(RtlAllocateHeap(heap, 0, 1), nullptr);
    EXPECT_EQ(RtlAllocateHeap(heap, 0, 1), nullptr);
    faults.FailAllAllocationsFrom(0);

    faults.DenyInPlaceGrowth(true);
    EXPECT_EQ(RtlReAllocateHeap(heap, nt::HEAP_REALLOC_IN_PLACE_ONLY, block, 10), block); // shrinking is fine
    // The block is now 10 bytes in a room that held 16 before. Growing to 12 would fit, so the
    // refusal shows that growth is judged by the current size and not by the room.
    EXPECT_EQ(RtlReAllocateHeap(heap, nt::HEAP_REALLOC_IN_PLACE_ONLY, block, 12), nullptr);
    RtlFreeHeap(heap, 0, block);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(ProcessHeapDeathTest, ReadPastTheSizeIsCaughtEvenWithinTheRoom)
{
    // volatile keeps the compiler from dropping a read whose value is not used.
    auto* block = static_cast<volatile char*>(RtlAllocateHeap(RtlGetProcessHeap(), 0, 20));
    ASSERT_NE(block, nullptr);
    // Index 21 is past the 20 bytes asked for but inside the room of 32. EXPECT_DEATH runs the
    // read in a child process, so this process goes on and can free the block.
    EXPECT_DEATH((void)block[21], "heap-buffer-overflow|use-after-poison");
    RtlFreeHeap(RtlGetProcessHeap(), 0, const_cast<char*>(block));
}
#endif

} // namespace
