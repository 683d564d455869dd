/*
 * Checks the clock's 100-ns count since 1601 against std::time, and its broken-down form against
 * known dates. The second part uses a subclass that overrides GetTime with a fixed instant, which
 * works because GetTimeStruct takes its time from that virtual call.
 */
#include "base/threads/OrnSystemClock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
// 369 years with 89 leap days are 134,774 days, times 86,400 seconds.
constexpr std::uint64_t kSecondsFrom1601To1970 = 11'644'473'600;

// A clock fixed at one instant, so the broken-down form can be checked exactly.
class FixedClock final : public OrnSystemClock {
public:
    explicit FixedClock(std::uint64_t now) : m_now(now) {}
    OrnCode GetTime(std::uint64_t& out) override
    {
        out = m_now;
        return rc::Ok;
    }

private:
    std::uint64_t m_now;
};

TEST(OrnSystemClock, TimeIsUtcIn100nsUnitsSince1601)
{
    OrnSystemClock clock;
    const std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr));
    std::uint64_t now = 0;
    ASSERT_EQ(clock.GetTime(now), rc::Ok);
    const std::uint64_t after = static_cast<std::uint64_t>(std::time(nullptr));
    // The division drops the fraction, as std::time does, so the bounds hold even if a second ends
    // between the calls.
    const std::uint64_t seconds = now / kUnitsPerSecond - kSecondsFrom1601To1970;
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
}

TEST(OrnSystemClock, BrokenDownTimeFollowsGetTime)
{
    struct Case {
        std::uint64_t unixSeconds;
        std::uint64_t extraUnits;
        std::uint16_t year, month, day, hour, minute, second, ms;
        std::uint32_t dayOfWeek;
    };
    // Days of the week count from Sunday as 0. In the last case 9,990,000 units / 10,000 give 999
    // ms, one step before the new year.
    const Case cases[] = {
        {0, 0, 1970, 1, 1, 0, 0, 0, 0, 4},                    // a Thursday
        {951782400, 0, 2000, 2, 29, 0, 0, 0, 0, 2},           // leap day, a Tuesday
        {1798761599, 9'990'000, 2026, 12, 31, 23, 59, 59, 999, 4},
    };
    for (const Case& c : cases) {
        FixedClock clock((c.unixSeconds + kSecondsFrom1601To1970) * kUnitsPerSecond + c.extraUnits);
        OrnTimeStruct t;
        ASSERT_EQ(clock.GetTimeStruct(t), rc::Ok);
        EXPECT_EQ(t.year, c.year) << c.unixSeconds;
        EXPECT_EQ(t.month, c.month) << c.unixSeconds;
        EXPECT_EQ(t.day, c.day) << c.unixSeconds;
        EXPECT_EQ(t.hour, c.hour) << c.unixSeconds;
        EXPECT_EQ(t.minute, c.minute) << c.unixSeconds;
        EXPECT_EQ(t.second, c.second) << c.unixSeconds;
        EXPECT_EQ(t.milliseconds, c.ms) << c.unixSeconds;
        EXPECT_EQ(t.dayOfWeek, c.dayOfWeek) << c.unixSeconds;
    }
}

TEST(OrnSystemClock, TimeBeyondTheLastYearIsRefused)
{
    // The largest count lies some 58,000 years after 1601; the conversion must fail instead of
    // returning fields.
    FixedClock clock(~std::uint64_t{0});
    OrnTimeStruct t;
    EXPECT_TRUE(OrnFailed(clock.GetTimeStruct(t)));
}

} // namespace
