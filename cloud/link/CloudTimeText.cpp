/*
 * Converts calendar fields to a tick count and back, and prints them as text. ToTicks validates
 * the fields and does its own day arithmetic, while FromTicks advances a 1601 base date by the
 * tick count.
 */
#include "cloud/link/CloudTimeText.h"

#include <cstdio>
#include <limits>

namespace cloudtime {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so the leap day falls at a year's end. 1601-01-01 becomes year
    // 1600, era 4, day 306 of the era: 4 * 146097 + 306 - 719468 = -134774.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeap(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

OrnCode ToTicks(const OrnTimeStruct& time, std::uint64_t& out)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned month = time.month;
    if (time.year < 1601 || time.year > 30827 || month < 1 || month > 12 || time.day < 1 || time.hour > 23 ||
        time.minute > 59 || time.second > 59 || time.milliseconds > 999 || time.microseconds > 999 ||
        time.nanoseconds > 999) {
        return rc::BadArgument;
    }
    // The month was range-checked above, which keeps this index within the table.
    const unsigned maxDay = kDays[month - 1] + (month == 2 && IsLeap(time.year) ? 1 : 0);
    if (time.day > maxDay) {
        return rc::BadArgument;
    }
    const std::int64_t days = DaysFromCivil(time.year, month, time.day) - DaysFromCivil(1601, 1, 1);
    const std::uint64_t seconds =
        static_cast<std::uint64_t>(days) * 86400 + time.hour * 3600u + time.minute * 60u + time.second;
    // Nanoseconds below a full 100 are cut off: 250 adds 2 ticks.
    out = seconds * 10000000ull + time.milliseconds * 10000ull + time.microseconds * 10ull + time.nanoseconds / 100;
    return rc::Ok;
}

OrnCode FromTicks(std::uint64_t ticks, OrnTimeStruct& out)
{
    // A larger count would turn negative in the signed cast below.
    if (ticks > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return rc::BadArgument;
    }
    OrnTimeStruct time; // 1601-01-01 00:00, a Monday
    time.dayOfWeek = OrnMonday;
    const std::int32_t status = OrnTimeStructApplyDifference(time, static_cast<std::int64_t>(ticks));
    if (status != 0) {
        return static_cast<OrnCode>(status);
    }
    // Assigned only on success, so a failure leaves the caller's value as it was.
    out = time;
    return rc::Ok;
}

std::u16string FormatUtc(const OrnTimeStruct& time)
{
    char text[48];
    const int n = std::snprintf(text, sizeof text, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2dZ", int{time.year},
                                static_cast<int>(time.month), int{time.day}, int{time.hour}, int{time.minute},
                                int{time.second});
    // The fraction of a second is not printed. A negative snprintf result gives an empty string.
    return std::u16string(text, text + (n > 0 ? n : 0));
}

} // namespace cloudtime
