#include "platform/sys/OrnGuidUtils.h"
#include "platform/sys/OrnRandom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// 256 draws: every bit must have been seen both set and clear (a stuck bit
// or a constant fails; a fair source misses with odds of 2^-250), and the
// draws are (almost surely) all different.
TEST(OrnGenerateRandomDWord, EveryBitVariesAndDrawsDiffer)
{
    std::uint32_t seenSet = 0;
    std::uint32_t seenClear = 0;
    std::set<std::uint32_t> distinct;
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t v = OrnGenerateRandomDWord();
        seenSet |= v;
        seenClear |= ~v;
        distinct.insert(v);
    }
    EXPECT_EQ(seenSet, 0xFFFFFFFFu);
    EXPECT_EQ(seenClear, 0xFFFFFFFFu);
    EXPECT_GE(distinct.size(), 250u);
}

TEST(OrnFillRandomBytes, FillsEveryByteOfALargeBuffer)
{
    // Larger than one getrandom call is guaranteed to return at once.
    std::string buffer(1 << 20, '\0');
    ASSERT_EQ(OrnFillRandomBytes(buffer.data(), buffer.size()), 0);
    // A zero run of 64 bytes anywhere would mean a part was left unfilled.
    EXPECT_EQ(buffer.find(std::string(64, '\0')), std::string::npos);
}

std::string Bytes(const GUID& g) { return std::string(reinterpret_cast<const char*>(&g), sizeof g); }

// The counting half never repeats; the random half differs from call to
// call, so a peer that saw ids cannot name the next one.
TEST(OrnGuidUtilsCreateLuid, IdsNeverRepeatAndTheirSecondHalfIsFreshEachTime)
{
    std::set<std::string> ids;
    std::set<std::string> secondHalves;
    std::uint64_t lastCount = 0;
    for (int i = 0; i < 10000; ++i) {
        GUID id{};
        ASSERT_EQ(OrnGuidUtils::CreateLuid(id), 0);
        const std::string bytes = Bytes(id);
        ASSERT_TRUE(ids.insert(bytes).second) << "repeated at " << i;
        secondHalves.insert(bytes.substr(8));
        std::uint64_t count = 0;
        std::memcpy(&count, bytes.data(), 8);
        EXPECT_GT(count, lastCount);
        lastCount = count;
    }
    EXPECT_EQ(secondHalves.size(), ids.size());
}

// Call ids travel between processes. A forked child starts from its
// parent's counter: it must not make the id the parent makes next.
TEST(OrnGuidUtilsCreateLuid, AForkedChildMakesOtherIdsThanItsParent)
{
    GUID before{};
    ASSERT_EQ(OrnGuidUtils::CreateLuid(before), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        GUID id{};
        const bool ok = OrnGuidUtils::CreateLuid(id) == 0;
        const ssize_t n = ::write(pipeFds[1], &id, ok ? sizeof id : 0);
        ::_exit(n == static_cast<ssize_t>(sizeof id) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    GUID theirs{};
    const ssize_t got = ::read(pipeFds[0], &theirs, sizeof theirs);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof theirs));
    GUID next{};
    ASSERT_EQ(OrnGuidUtils::CreateLuid(next), 0);
    EXPECT_NE(Bytes(theirs), Bytes(next));
    EXPECT_NE(Bytes(theirs), Bytes(before));
}

} // namespace
