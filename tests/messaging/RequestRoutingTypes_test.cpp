/*
 * Checks three building blocks of message routing on their own: the arithmetic that takes elapsed
 * ticks off a time budget, the creation of call ids, and a waiter that reports which of its events
 * is set. Each wait has a zero limit, so everything runs on one thread without blocking.
 */
#include "messaging/CQMessageWaiter.h"
#include "messaging/RequestRoutingTypes.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(MsgRemainingBudget, FollowsTheWrapAroundRule)
{
    // Elapsed time is the 32-bit difference now - t0, which survives a tick wrap: 0x100 -
    // 0xFFFFFF00 is 0x200, so 512 ms go and 5000 leaves 4488.
    struct Case {
        std::uint32_t budget, t0, now, expected;
    } cases[] = {
        {5000, 100, 100, 5000},
        {5000, 100, 1100, 4000},
        {5000, 100, 5100, 0},                 // used up exactly
        {5000, 100, 9000, 0},                 // overdrawn
        {5000, 0xFFFFFF00u, 0x00000100u, 4488}, // tick wrapped between
        {0, 7, 7, 0},
        {0xFFFFFFFFu, 0, 123456, 0xFFFFFFFFu}, // no limit stays no limit
        {3000, 1000, 999, 3001},              // a tick behind t0 counts as -1 elapsed (signed)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MsgRemainingBudget(c.budget, c.t0, c.now), c.expected)
            << c.budget << " " << c.t0 << " " << c.now;
    }
}

TEST(MsgCallId, IsFreshEachTime)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g{};
        ASSERT_EQ(MsgCreateCallId(g), rc::Ok);
        // The raw bytes serve as the key; passing the size keeps zero bytes from cutting the id
        // short.
        seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(MessageWaiter, ReportsTheFirstSetEventByIdAndRefusesBadInput)
{
    CQMessageWaiter* raw = nullptr;
    ASSERT_EQ(CQMessageWaiter::Create(&raw, nullptr), rc::Ok);
    OrnPtr<CQMessageWaiter> w = OrnPtr<CQMessageWaiter>::Adopt(raw);
    std::uint32_t id = 99;
    EXPECT_EQ(w->Wait(&id, 0), rc::BadArgument); // nothing to wait on
    CQMsgEvent autoReset(false, false), manual(true, false);
    EXPECT_EQ(w->Add(nullptr, 1), rc::BadArgument);
    ASSERT_EQ(w->Add(&autoReset, 0), rc::Ok);
    ASSERT_EQ(w->Add(&manual, 2), rc::Ok);
    EXPECT_EQ(w->Add(&manual, 3), rc::BadArgument); // present already
    EXPECT_EQ(w->Wait(&id, 0), rc::TimeOut);
    manual.Set();
    ASSERT_EQ(w->Wait(&id, 0), rc::Ok);
    EXPECT_EQ(id, 2u);
    autoReset.Set();
    // Both events are set now, and the one added first, with id 0, wins over id 2.
    ASSERT_EQ(w->Wait(&id, 0), rc::Ok);
    EXPECT_EQ(id, 0u);
    // The auto-reset event was taken; the manual one stays set.
    ASSERT_EQ(w->Wait(&id, 0), rc::Ok);
    EXPECT_EQ(id, 2u);
    w->Clear();
    EXPECT_EQ(w->Wait(&id, 0), rc::BadArgument);
}

} // namespace
