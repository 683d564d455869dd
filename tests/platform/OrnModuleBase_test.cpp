/*
 * Tests the lookup from a stack frame's address to the load base of its module.
 * LowestMappingOfFileHolding works out the expected base, and FrameAt wraps an address in the
 * frame the call takes. One test compares the two results, another passes the base on to
 * OrnModule::GetModuleDirectory, and the last covers addresses that belong to no module.
 */
#include "platform/machine/OrnModule.h"
#include "platform/sys/OrnRandom.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// The lowest mapped address of the file that holds `address`, read from
// /proc/self/maps: the kernel's account, independent of the loader's.
std::uintptr_t LowestMappingOfFileHolding(const void* address, std::string* file)
{
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::string owner;
    // First find the file of the mapping that holds the address.
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        in >> range >> perms >> offset >> dev >> inode >> path;
        const auto dash = range.find('-');
        const std::uintptr_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
        // The end of a range is exclusive: for 1000-2000, address 0x1fff matches and 0x2000
        // belongs to whatever mapping follows.
        if (a >= lo && a < hi) {
            owner = path;
            break;
        }
    }
    // No match, an anonymous mapping or a bracketed name such as [heap] gives 0, and *file is then
    // left unset.
    if (owner.empty() || owner[0] != '/') {
        return 0;
    }
    *file = owner;
    // A file is usually mapped in several pieces, and those below the matching one have already
    // been read past, so the search starts over from the top.
    std::ifstream again("/proc/self/maps");
    std::uintptr_t lowest = UINTPTR_MAX;
    while (std::getline(again, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, path;
        in >> range >> perms >> offset >> dev >> inode >> path;
        if (path == owner) {
            lowest = std::min<std::uintptr_t>(lowest, std::stoull(range.substr(0, range.find('-')), nullptr, 16));
        }
    }
    return lowest;
}

OrnBasStackFrameX64 FrameAt(const void* address)
{
    return {0, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address)), 0};
}

int LocalFunction() { return 7; }

// Addresses inside the test program, the platform library and the C
// library: each gives the load base of its own file.
TEST(OrnBasGetStackFrameModuleBase, GivesTheLoadBaseOfTheModuleHoldingTheAddress)
{
    const void* inside[] = {
        reinterpret_cast<const void*>(&LocalFunction),
        reinterpret_cast<const void*>(&OrnGenerateRandomDWord),
        reinterpret_cast<const void*>(&::getpid),
    };
    // Successive addresses must come from different files, or the loop would test the same module
    // twice.
    std::string previous;
    for (const void* address : inside) {
        std::string file;
        const std::uintptr_t expected = LowestMappingOfFileHolding(address, &file);
        ASSERT_NE(expected, 0u);
        SCOPED_TRACE(file);
        EXPECT_NE(file, previous);
        previous = file;
        const void* base = nullptr;
        ASSERT_EQ(OrnBasGetStackFrameModuleBase(FrameAt(address), base), 0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base), expected);
    }
}

TEST(OrnBasGetStackFrameModuleBase, TheBaseNamesTheModuleForItsFolder)
{
    const void* base = nullptr;
    ASSERT_EQ(OrnBasGetStackFrameModuleBase(FrameAt(reinterpret_cast<const void*>(&LocalFunction)), base), 0);
    std::u16string folder;
    ASSERT_EQ(OrnModule::GetModuleDirectory(base, folder), 0);
    char exe[PATH_MAX] = {};
    // readlink writes no terminator; holding back one byte of the zeroed buffer keeps the string
    // terminated.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    std::string expected(exe);
    // Cuts from the last slash on, so /a/b/prog becomes /a/b.
    expected.erase(expected.rfind('/'));
    const std::u16string wide(expected.begin(), expected.end());
    // The folder comes in display form (POSIX path outside the machine's drives).
    EXPECT_EQ(folder, wide);
}

TEST(OrnBasGetStackFrameModuleBase, AnAddressOutsideEveryModuleIsRefused)
{
    // The heap address is mapped memory but lies in no module, a different case from null.
    auto heap = std::make_unique<int>(1);
    const void* cases[] = {nullptr, heap.get()};
    for (const void* address : cases) {
        // A non-null marker shows up any write to the output, even one that only clears it.
        const void* base = reinterpret_cast<const void*>(0x1234);
        EXPECT_EQ(static_cast<std::uint32_t>(OrnBasGetStackFrameModuleBase(FrameAt(address), base)), 0xE0070057u);
        EXPECT_EQ(base, reinterpret_cast<const void*>(0x1234)) << "left unchanged";
    }
}

} // namespace
