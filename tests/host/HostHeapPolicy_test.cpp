#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/HostHeapPolicy.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif

bool HugePagesOnRequest()
{
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(in, modes);
    return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string FlagsOfMappingAt(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

} // namespace

// The document the plug-in loads at start lands on the main heap: after the
// policy, blocks of every size up to the large-block limit come from the
// heap's reserve, and that reserve is marked for huge pages.
TEST(HostHeapPolicy, ReserveHoldsLargeBlocksAndIsMarkedForHugePages)
{
    constexpr std::size_t kReserve = std::size_t{48} << 20;
    constexpr std::size_t kLarge = std::size_t{16} << 20;
    const HostHeapPolicy::Outcome outcome = HostHeapPolicy::Apply(kReserve, kLarge);
    if (kSanitizerAllocator) {
        // A sanitizer's allocator has no such heap: nothing is marked.
        EXPECT_FALSE(outcome.advised);
        EXPECT_EQ(outcome.advisedBytes, 0u);
        return;
    }
    if (!HugePagesOnRequest()) {
        GTEST_SKIP() << "transparent huge pages are off on this machine";
    }
    ASSERT_TRUE(outcome.advised);
    EXPECT_GE(outcome.advisedBytes, kReserve / 2);
    const auto top = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const auto first = top - outcome.advisedBytes;
    const auto marked = [&](const void* block, std::size_t size) {
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        return first <= at && at + size <= top;
    };
    // A document's worth of small nodes: apart from what fits into the
    // heap's unaligned head (under one huge page), they land in the reserve.
    constexpr std::size_t kSmall = 2048;
    constexpr std::size_t kCount = (std::size_t{8} << 20) / kSmall;
    std::vector<void*> blocks;
    std::size_t inReserve = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
        blocks.push_back(std::malloc(kSmall));
        ASSERT_NE(blocks.back(), nullptr);
        inReserve += marked(blocks.back(), kSmall) ? 1 : 0;
    }
    EXPECT_GE(inReserve, kCount * 3 / 4);
    EXPECT_TRUE(marked(blocks.back(), kSmall));
    EXPECT_NE(FlagsOfMappingAt(blocks.back()).find(" hg"), std::string::npos) << FlagsOfMappingAt(blocks.back());
    // A whole stored document in one buffer comes from the reserve as well,
    // not from a mapping of its own.
    void* large = std::malloc(kLarge - 4096);
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(marked(large, kLarge - 4096));
    std::free(large);
    for (void* block : blocks) {
        std::free(block);
    }
}
