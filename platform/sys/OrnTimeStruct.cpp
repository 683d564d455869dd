/*
 * Shifts a broken-down time by a signed count of 100-ns ticks. The fields are checked, then turned
 * into a day number and the ticks within that day; the shift is split the same way, and the new
 * day number is turned back into a date. The fields are written only once the resulting year is
 * accepted, so a refused call changes nothing.
 */
#include "platform/sys/OrnTimeStruct.h"

#include "platform/codes/OrnCodeList.h"

namespace {

constexpr std::int32_t kBadArgument = orncode::BadArgument;
constexpr std::int64_t kTicksPerDay = 864000000000;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d)
{
    // Years run from 1 March here, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // (153 * month + 2) / 5, with March as 0, is the number of days before that month: 31 for
    // April, 61 for May.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01, era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil. The sum before the division makes negative day numbers round down to
// their era, not towards zero.
void CivilFromDays(std::int64_t z, std::int64_t& y, std::int64_t& m, std::int64_t& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing by 365, so the last day of a leap year stays in it:
    // doe 1460 gives 1459 / 365 = 3, not 4.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(std::int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::int64_t DaysInMonth(std::int64_t y, std::int64_t m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

} // namespace

std::int32_t OrnTimeStructApplyDifference(OrnTimeStruct& time, std::int64_t difference)
{
    // The month is tested first because DaysInMonth uses it as a table index.
    if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > DaysInMonth(time.year, time.month) ||
        time.hour > 23 || time.minute > 59 || time.second > 59 || time.milliseconds > 999 ||
        time.microseconds > 999 || time.nanoseconds > 999) {
        return kBadArgument;
    }
    // Whole 100-ns ticks of the day; nanoseconds below 100 stay as they are.
    const std::int64_t ticksOfDay = ((time.hour * 3600LL + time.minute * 60LL + time.second) * 10000000LL) +
                                    time.milliseconds * 10000LL + time.microseconds * 10LL +
                                    time.nanoseconds / 100;
    const std::int64_t days = DaysFromCivil(time.year, time.month, time.day);
    // Days up to +-2^63 ticks fit comfortably: split to avoid overflow.
    std::int64_t dayShift = difference / kTicksPerDay;
    // The remainder has the sign of the difference and is shorter than a day, so one carry is
    // enough. Midnight moved by -1 gives ticks -1, which becomes 863999999999 on the day before.
    std::int64_t tickShift = difference % kTicksPerDay;
    std::int64_t ticks = ticksOfDay + tickShift;
    if (ticks < 0) {
        ticks += kTicksPerDay;
        --dayShift;
    } else if (ticks >= kTicksPerDay) {
        ticks -= kTicksPerDay;
        ++dayShift;
    }
    const std::int64_t newDays = days + dayShift;
    std::int64_t y = 0;
    std::int64_t m = 0;
    std::int64_t d = 0;
    CivilFromDays(newDays, y, m, d);
    if (y < 1601 || y > 30827) {
        return kBadArgument;
    }
    time.year = static_cast<std::uint16_t>(y);
    time.month = static_cast<OrnMonth>(m);
    time.day = static_cast<std::uint16_t>(d);
    // The remainder is negative for days before 1970, hence the added 7: day -1 gives 10 % 7 = 3,
    // a Wednesday.
    time.dayOfWeek = static_cast<OrnDayOfWeek>(((newDays % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
    const std::int64_t seconds = ticks / 10000000;
    const std::int64_t rest = ticks % 10000000;
    time.hour = static_cast<std::uint16_t>(seconds / 3600);
    time.minute = static_cast<std::uint16_t>(seconds / 60 % 60);
    time.second = static_cast<std::uint16_t>(seconds % 60);
    time.milliseconds = static_cast<std::uint16_t>(rest / 10000);
    time.microseconds = static_cast<std::uint16_t>(rest / 10 % 1000);
    // The part below 100 ns comes from the old value: 250 moved by one tick becomes 350.
    time.nanoseconds = static_cast<std::uint16_t>(rest % 10 * 100 + time.nanoseconds % 100);
    return 0;
}
