/*
 * Drives the guard that turns redirection off through a fake switch. FakeSwitch records the
 * requested value, hands back the old one and stores the new one, so the tests can follow the
 * guard's calls, including the one its destructor makes, in g_calls and g_state. These globals
 * outlive a test, so a test sets the ones it depends on before it builds a guard.
 */
#include "base/core/NtStatusConversion.h"
#include "base/machine/OrnWow64RedirectionGuard.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The system's switch, keeping its state and the calls made.
std::uint64_t g_state = 0;
std::vector<std::uint64_t> g_calls;
NTSTATUS g_answer = nt::STATUS_SUCCESS;

NTSTATUS FakeSwitch(std::uint64_t disable, std::uint64_t* previous)
{
    g_calls.push_back(disable);
    // NTSTATUS failures are negative; a refused call is still recorded but leaves *previous and
    // g_state alone.
    if (g_answer < 0) {
        return g_answer;
    }
    *previous = g_state;
    g_state = disable;
    return nt::STATUS_SUCCESS;
}

TEST(OrnWow64RedirectionGuardTest, InactiveGuardDoesNothing)
{
    g_calls.clear();
    {
        OrnWow64RedirectionGuard guard(false, &FakeSwitch);
        EXPECT_FALSE(guard.IsActive());
        EXPECT_EQ(guard.DisableRedirection(), rc::IncompatibleBuffer);
    }
    {
        OrnWow64RedirectionGuard guard(true, nullptr);
        EXPECT_FALSE(guard.IsActive()) << "no switch, no redirection to turn off";
    }
    EXPECT_TRUE(g_calls.empty());
}

TEST(OrnWow64RedirectionGuardTest, RestoresTheValueSavedByTheFirstCall)
{
    g_calls.clear();
    g_state = 7;
    g_answer = nt::STATUS_SUCCESS;
    {
        OrnWow64RedirectionGuard guard(true, &FakeSwitch);
        EXPECT_EQ(guard.DisableRedirection(), rc::Ok);
        EXPECT_EQ(guard.DisableRedirection(), rc::Ok);
    }
    // The second disabling call gets 1 back as the previous value, yet the destructor passes 7, so
    // only the first saved value counts.
    EXPECT_EQ(g_calls, (std::vector<std::uint64_t>{1, 1, 7}));
    EXPECT_EQ(g_state, 7u);
}

TEST(OrnWow64RedirectionGuardTest, FailingSwitchIsConvertedAndNothingRestored)
{
    g_calls.clear();
    g_answer = nt::STATUS_ACCESS_DENIED;
    {
        OrnWow64RedirectionGuard guard(true, &FakeSwitch);
        const OrnCode code = guard.DisableRedirection();
        EXPECT_LT(code, 0);
        EXPECT_EQ(code, ErrorFromNtStatus(nt::STATUS_ACCESS_DENIED));
    }
    // The one entry is the refused call; the destructor added none.
    EXPECT_EQ(g_calls.size(), 1u);
    g_answer = nt::STATUS_SUCCESS;
}

} // namespace
