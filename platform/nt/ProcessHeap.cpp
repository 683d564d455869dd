/*
 * Serves heap blocks from malloc, each behind a header that holds its size and room, with a
 * failure injector for tests. Allocations and moving resizes first pass AllocationAllowed, which
 * numbers them and decides whether they fail, and then NewBlock. Under AddressSanitizer the header
 * stays poisoned between calls: HeaderOf opens it, and each path must then either Seal it again or
 * free the block. The injector's state is global and atomic, and ProcessHeapFaults only sets and
 * reads it.
 */
#include "platform/nt/ProcessHeap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QEV_POISON(addr, size) ASAN_POISON_MEMORY_REGION((addr), (size))
#define QEV_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION((addr), (size))
#else
// The casts to void use the arguments, so builds without the sanitizer give no unused warnings.
#define QEV_POISON(addr, size) ((void)(addr), (void)(size))
#define QEV_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

// Sits in front of every block; 16 bytes keep the block 16-byte aligned.
struct BlockHeader {
    std::size_t size; // bytes the caller asked for
    std::size_t room; // bytes the block can hold without moving
};
static_assert(sizeof(BlockHeader) == 16);

// Any distinct address serves as the heap's handle.
char g_heapTag;

// Largest block we hand out; keeps every size computation below free of overflow.
constexpr std::size_t kMaxBlock = (std::size_t{1} << 62);

// This count is not reset. The injector stores absolute positions in it, and g_baseline lets a
// test read a difference.
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_failAt{0};   // the allocation number that fails once; 0 = off
std::atomic<std::uint64_t> g_failFrom{0}; // allocations from this number on fail; 0 = off
std::atomic<bool> g_fired{false};
std::atomic<bool> g_denyInPlace{false};
std::atomic<std::uint64_t> g_baseline{0};
std::atomic<std::uint64_t> g_liveBlocks{0};
// The thread whose allocations alone are counted (its marker's address), or
// null for all threads.
thread_local char t_threadMarker;
std::atomic<const char*> g_onlyThread{nullptr};

// Rounds up to a whole granule: 1 and 16 give 16, 17 gives 32. Zero gets a full granule too. The
// mask works only while the granularity is a power of two.
std::size_t RoomFor(std::size_t size)
{
    if (size == 0) {
        return nt::HEAP_GRANULARITY;
    }
    return (size + nt::HEAP_GRANULARITY - 1) & ~(nt::HEAP_GRANULARITY - 1);
}

// Counts one allocation; false when the injector makes it fail.
bool AllocationAllowed()
{
    // Allocations of other threads succeed here without taking a number, so they cannot shift the
    // position a test has chosen.
    const char* only = g_onlyThread.load(std::memory_order_relaxed);
    if (only != nullptr && only != &t_threadMarker) {
        return true;
    }
    // The atomic increment gives each counted allocation its own number, so a single failure
    // position is hit once even with several threads. A call that is made to fail has still been
    // counted.
    const std::uint64_t number = g_allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint64_t failAt = g_failAt.load(std::memory_order_relaxed);
    const std::uint64_t failFrom = g_failFrom.load(std::memory_order_relaxed);
    if ((failAt != 0 && number == failAt) || (failFrom != 0 && number >= failFrom)) {
        g_fired.store(true, std::memory_order_relaxed);
        return false;
    }
    return true;
}

// Steps back from the caller's pointer to the header and leaves it readable. The block must have
// come from this heap, as nothing here can check that.
BlockHeader* HeaderOf(void* block)
{
    auto* header = reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader));
    QEV_UNPOISON(header, sizeof(BlockHeader));
    return header;
}

// Leaves the header and the unused room poisoned, so that reads before the
// block or past its size are caught under AddressSanitizer.
void Seal(BlockHeader* header)
{
    char* data = reinterpret_cast<char*>(header + 1);
    // The tail is poisoned before the header, because its bounds are read from the header.
    QEV_POISON(data + header->size, header->room - header->size);
    QEV_POISON(header, sizeof(BlockHeader));
}

void* NewBlock(std::uint32_t flags, std::size_t size)
{
    const std::size_t room = RoomFor(size);
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + room));
    if (header == nullptr) {
        return nullptr;
    }
    header->size = size;
    header->room = room;
    void* data = header + 1;
    if ((flags & nt::HEAP_ZERO_MEMORY) != 0) {
        // Only the requested bytes are cleared. The spare room is left as malloc gave it, and a
        // later growth with the zero flag clears what it adds.
        std::memset(data, 0, size);
    }
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    Seal(header);
    return data;
}

bool IsProcessHeap(void* heap)
{
    return heap == &g_heapTag;
}

} // namespace

void* RtlGetProcessHeap()
{
    return &g_heapTag;
}

void* RtlAllocateHeap(void* heap, std::uint32_t flags, std::size_t size)
{
    // A wrong heap or an oversized request is refused before counting, so it does not use up an
    // injected failure.
    if (!IsProcessHeap(heap) || size > kMaxBlock) {
        return nullptr;
    }
    if (!AllocationAllowed()) {
        return nullptr;
    }
    return NewBlock(flags, size);
}

// Tries to resize within the room, then to move. Shrinking keeps the room: a block of 40 bytes has
// room 48, and after a shrink to 10 it can grow back to 48 in place.
void* RtlReAllocateHeap(void* heap, std::uint32_t flags, void* block, std::size_t size)
{
    if (!IsProcessHeap(heap) || block == nullptr || size > kMaxBlock) {
        return nullptr;
    }
    BlockHeader* header = HeaderOf(block);
    const std::size_t oldSize = header->size;
    const bool growing = size > oldSize;
    if (size <= header->room && !(growing && g_denyInPlace.load(std::memory_order_relaxed))) {
        QEV_UNPOISON(block, header->room);
        if (growing && (flags & nt::HEAP_ZERO_MEMORY) != 0) {
            std::memset(static_cast<char*>(block) + oldSize, 0, size - oldSize);
        }
        header->size = size;
        Seal(header);
        return block;
    }
    // The in-place flag is tested first, so a refused in-place resize is not counted. The header
    // was opened above and is sealed again before the old block is handed back as still valid.
    if ((flags & nt::HEAP_REALLOC_IN_PLACE_ONLY) != 0 || !AllocationAllowed()) {
        Seal(header);
        return nullptr;
    }
    // The zero flag is removed because the copy would overwrite most of the cleared bytes. The
    // added tail is cleared after the copy instead.
    void* moved = NewBlock(flags & ~nt::HEAP_ZERO_MEMORY, size);
    if (moved == nullptr) {
        Seal(header);
        return nullptr;
    }
    QEV_UNPOISON(block, oldSize);
    BlockHeader* movedHeader = HeaderOf(moved);
    QEV_UNPOISON(moved, size);
    std::memcpy(moved, block, oldSize < size ? oldSize : size);
    if (growing && (flags & nt::HEAP_ZERO_MEMORY) != 0) {
        std::memset(static_cast<char*>(moved) + oldSize, 0, size - oldSize);
    }
    Seal(movedHeader);
    // The whole allocation is opened before it goes back to malloc, so no poison set here outlives
    // the block.
    QEV_UNPOISON(header, sizeof(BlockHeader) + header->room);
    std::free(header);
    // NewBlock has counted the new block, so this keeps the live count unchanged across a move.
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    return moved;
}

bool RtlFreeHeap(void* heap, std::uint32_t /*flags*/, void* block)
{
    if (!IsProcessHeap(heap)) {
        return false;
    }
    if (block == nullptr) {
        return true;
    }
    BlockHeader* header = HeaderOf(block);
    QEV_UNPOISON(header, sizeof(BlockHeader) + header->room);
    std::free(header);
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

ProcessHeapFaults::ProcessHeapFaults()
{
    // The address of the thread-local marker differs between living threads, so it identifies the
    // constructing thread.
    g_onlyThread.store(&t_threadMarker);
    g_failAt.store(0);
    g_failFrom.store(0);
    g_fired.store(false);
    g_denyInPlace.store(false);
    g_baseline.store(g_allocations.load());
}

ProcessHeapFaults::~ProcessHeapFaults()
{
    g_onlyThread.store(nullptr);
    g_failAt.store(0);
    g_failFrom.store(0);
    g_fired.store(false);
    g_denyInPlace.store(false);
}

void ProcessHeapFaults::FailNthAllocation(std::uint64_t n)
{
    g_fired.store(false);
    // Turns a distance into an absolute number: after 7 counted allocations, n = 1 stores 8, the
    // number the next one gets.
    g_failAt.store(n == 0 ? 0 : g_allocations.load() + n);
}

void ProcessHeapFaults::FailAllAllocationsFrom(std::uint64_t n)
{
    g_fired.store(false);
    g_failFrom.store(n == 0 ? 0 : g_allocations.load() + n);
}

void ProcessHeapFaults::DenyInPlaceGrowth(bool deny)
{
    g_denyInPlace.store(deny);
}

void ProcessHeapFaults::CountAllThreads()
{
    g_onlyThread.store(nullptr);
}

bool ProcessHeapFaults::Fired() const
{
    return g_fired.load();
}

std::uint64_t ProcessHeapFaults::Allocations() const
{
    // Counts only what the thread filter let through, unlike the live block count, which covers
    // all threads.
    return g_allocations.load() - g_baseline.load();
}

std::uint64_t ProcessHeapLiveBlocks()
{
    return g_liveBlocks.load();
}
