// The process's default heap, as the native heap functions offer it: allocate,
// resize (optionally in place only) and free. Blocks come from malloc with a
// small header; a block has room up to its size rounded to the heap's 16-byte
// granularity, and an in-place resize succeeds only within that room.
//
// ProcessHeapFaults lets tests make allocations fail for real, so that
// out-of-memory paths run in tests rather than only in review.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nt {
// Flags of the heap functions.
constexpr std::uint32_t HEAP_ZERO_MEMORY = 0x00000008;
constexpr std::uint32_t HEAP_REALLOC_IN_PLACE_ONLY = 0x00000010;
// Every block's room is a multiple of this many bytes.
constexpr std::size_t HEAP_GRANULARITY = 16;
} // namespace nt

// The heap of the process environment block.
void* RtlGetProcessHeap();

// A new block of size bytes (at least one granule), or null when memory runs
// out or an injected failure fires. HEAP_ZERO_MEMORY clears the block.
void* RtlAllocateHeap(void* heap, std::uint32_t flags, std::size_t size);

// Resizes a block. With HEAP_REALLOC_IN_PLACE_ONLY the block never moves: the
// call succeeds only when size fits the block's room and returns the same
// pointer, else null with the block untouched. Without it the block may move;
// on failure the old block stays valid. HEAP_ZERO_MEMORY clears bytes added
// beyond the old size.
void* RtlReAllocateHeap(void* heap, std::uint32_t flags, void* block, std::size_t size);

// Frees a block; a null block is accepted and does nothing. Returns false for
// a heap other than the process heap.
bool RtlFreeHeap(void* heap, std::uint32_t flags, void* block);

// Test control over the process heap. Construct one in a test; it resets the
// injector when it goes out of scope. The state is process-wide, so only one
// instance may be alive at a time. By default only allocations made on the
// thread that made the object are counted and can fail, so that background
// threads of other components are never hit; CountAllThreads widens that.
class ProcessHeapFaults {
public:
    ProcessHeapFaults();
    ~ProcessHeapFaults();
    ProcessHeapFaults(const ProcessHeapFaults&) = delete;
    ProcessHeapFaults& operator=(const ProcessHeapFaults&) = delete;

    // The n-th allocation from now fails, once (1 = the next one); 0 switches
    // the injector off. Allocations are RtlAllocateHeap calls and resizes that
    // may move the block; in-place resizes never allocate and are not counted.
    void FailNthAllocation(std::uint64_t n);
    // Every allocation from the n-th on fails (n >= 1); 0 switches it off.
    void FailAllAllocationsFrom(std::uint64_t n);
    // When denied, every in-place resize that would grow a block fails (on
    // every thread), as on a heap whose neighbouring memory is taken.
    void DenyInPlaceGrowth(bool deny);
    // From now on allocations of every thread are counted and can fail (for
    // code under test that allocates on its own threads).
    void CountAllThreads();

    // Whether an injected failure has fired since the last FailNth/FailAll.
    bool Fired() const;
    // Allocations counted since this object was made.
    std::uint64_t Allocations() const;
};

// Blocks currently allocated from the process heap (for leak checks in tests).
std::uint64_t ProcessHeapLiveBlocks();
