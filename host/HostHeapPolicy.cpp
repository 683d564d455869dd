#include "host/HostHeapPolicy.h"

#include <cstdint>
#include <cstdlib>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Small enough to come from the heap, not from a mapping of its own.
constexpr std::size_t kProbeBlock = 64 * 1024;
// The heap's free top is far below this many probes; an allocator that never
// grows the heap (a sanitizer's) ends the probing here.
constexpr int kMaxProbes = 64;

} // namespace

HostHeapPolicy::Outcome HostHeapPolicy::Apply(std::size_t reserveBytes, std::size_t largeBlockBytes)
{
    Outcome outcome;
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(largeBlockBytes)) != 1 ||
        mallopt(M_TOP_PAD, static_cast<int>(reserveBytes)) != 1) {
        return outcome;
    }
    // The padding applies from the heap's next growth: grow it now, while
    // nothing else runs, so that the whole reserve can be marked at once.
    // Only what the program break gained is marked: that range is certainly
    // this heap (an arena that cannot grow the break maps memory elsewhere).
    const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    void* probes[kMaxProbes] = {};
    int count = 0;
    while (count < kMaxProbes && reinterpret_cast<std::uintptr_t>(::sbrk(0)) == before) {
        probes[count] = std::malloc(kProbeBlock);
        if (probes[count] == nullptr) {
            break;
        }
        ++count;
    }
    for (int i = 0; i < count; ++i) {
        std::free(probes[i]);
    }
    // Freeing the probes may trim a little off the top again.
    const auto top = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if (before == static_cast<std::uintptr_t>(-1) || top == static_cast<std::uintptr_t>(-1) || top < before ||
        top - before < reserveBytes / 2) {
        return outcome;
    }
    const std::uintptr_t first = (before + kHugePage - 1) & ~(kHugePage - 1);
    if (first >= top || ::madvise(reinterpret_cast<void*>(first), top - first, MADV_HUGEPAGE) != 0) {
        return outcome;
    }
    outcome.advised = true;
    outcome.advisedBytes = top - first;
    return outcome;
}
