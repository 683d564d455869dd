/*
 * Checks how OrnCriticalSection turns NTSTATUS values into OrnCode results, how Delete behaves
 * around Initialize, and how OrnCriticalSectionLock keeps track of the section it holds. Failures
 * show up as negative codes, so two tests compare with zero. The lock object sits in an inner
 * scope: its end gives up the section while both sections still exist, which lets the test look at
 * them afterwards.
 */
#include "base/sync/OrnCriticalSection.h"
#include "platform/sys/OrnSysErrors.h"

#include <gtest/gtest.h>

namespace {

TEST(OrnCriticalSection, StatusRuleOfTheLocks)
{
    const struct {
        NTSTATUS status;
        OrnCode expected;
    } cases[] = {
        {nt::STATUS_SUCCESS, rc::Ok},
        {nt::STATUS_TIMEOUT, rc::Ok}, // top bit clear: success
        {nt::StatusFromHex(0x40000000), rc::Ok},
        {nt::STATUS_BUFFER_OVERFLOW, rc::BufferTooSmall},
        {nt::STATUS_NO_MEMORY, OrnCreateErrorCodeFromWin32(3, 8)},
        {nt::STATUS_DEVICE_BUSY, OrnCreateErrorCodeFromWin32(2, 170)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrnCriticalSection::CodeFromStatus(c.status), c.expected) << std::hex << c.status;
    }
    EXPECT_LT(OrnCriticalSection::CodeFromStatus(nt::STATUS_DEVICE_BUSY), 0);
}

TEST(OrnCriticalSection, DeleteOfAnUninitialisedSectionDoesNothing)
{
    OrnCriticalSection cs;
    EXPECT_FALSE(cs.IsInitialized());
    EXPECT_EQ(cs.Delete(), rc::Ok);
    ASSERT_EQ(cs.Initialize(), rc::Ok);
    EXPECT_TRUE(cs.IsInitialized());
    EXPECT_EQ(cs.Delete(), rc::Ok);
    EXPECT_FALSE(cs.IsInitialized());
    EXPECT_EQ(cs.Delete(), rc::Ok);
}

TEST(OrnCriticalSection, HolderReacquiringItsSectionNeverLetsGo)
{
    OrnCriticalSection a;
    OrnCriticalSection b;
    ASSERT_EQ(a.Initialize(), rc::Ok);
    ASSERT_EQ(b.Initialize(), rc::Ok);
    {
        OrnCriticalSectionLock hold;
        EXPECT_EQ(hold.Held(), nullptr);
        ASSERT_EQ(hold.Acquire(a), rc::Ok);
        ASSERT_EQ(hold.Acquire(a), rc::Ok); // entered twice, left once
        EXPECT_EQ(hold.Held(), &a);
        EXPECT_TRUE(a.IsHeldByCurrentThread());
        // Moving to another section leaves the first one.
        ASSERT_EQ(hold.Acquire(b), rc::Ok);
        // A critical section counts entries by its owner, so this fails if the second Acquire(a)
        // left an extra entry behind.
        EXPECT_FALSE(a.IsHeldByCurrentThread());
        EXPECT_TRUE(b.IsHeldByCurrentThread());
    }
    // The scope's end left b.
    EXPECT_FALSE(b.IsHeldByCurrentThread());
    // Nothing is held: a leave fails.
    EXPECT_LT(a.Leave(), 0);
}

} // namespace
