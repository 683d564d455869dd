/*
 * Turns DER time strings into numbers. Both converters fetch the bytes with GetEncoding, so the
 * node must be in memory, check the digits and pass the fields to CalendarToOrnTime, which counts
 * ticks from 1601. UtcTimeToTimeT then takes those ticks back to seconds from 1970 and applies the
 * zone offset.
 */
#include "codesign/der/CQDerTime.h"

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000ULL;

// 2000 is a leap year, 1900 is not.
bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(int y, int m, int d)
{
    // Years are counted from March, which puts the leap day last. For 1970-01-01 this gives year
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

bool Digits(const std::uint8_t* p, int count)
{
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
    }
    return true;
}

// Digits must have passed first, as other characters would give a meaningless value.
int Number(const std::uint8_t* p, int count)
{
    int v = 0;
    for (int i = 0; i < count; ++i) {
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

} // namespace

OrnCode CalendarToOrnTime(int year, int month, int day, int hour, int minute, int second, std::uint64_t* out)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The lower year bound keeps the tick count from going negative. Second 60 is accepted and
    // runs into the next minute: 23:59:60 equals 00:00:00 of the next day.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 ||
        second > 60 || hour < 0 || minute < 0 || second < 0) {
        return rc::BadArgument;
    }
    const int monthDays = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    if (day > monthDays) {
        return rc::BadArgument;
    }
    const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second +
                                 static_cast<std::int64_t>(kSecondsFrom1601To1970);
    *out = static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
    return rc::Ok;
}

OrnCode CQDerTime::Validate()
{
    return Tag() == dertag::GeneralizedTime ? rc::Ok : qsig::BadStructure;
}

OrnCode CQDerTime::ToTime(std::uint64_t* out)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    CQDerExtents e;
    const std::uint8_t* p = nullptr;
    const OrnCode code = GetEncoding(&e, &p);
    if (OrnFailed(code)) {
        return code;
    }
    if (p == nullptr || e.contentLength < 15) {
        return qsig::BadStructure;
    }
    const std::uint8_t* t = p + e.headerLength;
    if (!Digits(t, 14)) {
        return rc::BadData;
    }
    return CalendarToOrnTime(Number(t, 4), Number(t + 4, 2), Number(t + 6, 2), Number(t + 8, 2),
                             Number(t + 10, 2), Number(t + 12, 2), out);
}

OrnCode UtcTimeToTimeT(CQDerNode* node, std::int64_t* out)
{
    if (node == nullptr || out == nullptr) {
        return rc::BadArgument;
    }
    CQDerExtents e;
    const std::uint8_t* p = nullptr;
    OrnCode code = node->GetEncoding(&e, &p);
    if (OrnFailed(code)) {
        return code;
    }
    if (p == nullptr || e.contentLength < 12) {
        return rc::BadData;
    }
    const std::uint8_t* t = p + e.headerLength;
    if (!Digits(t, 12)) {
        return rc::BadData;
    }
    const int yy = Number(t, 2);
    // Two-digit years below 50 belong to the 2000s: 49 becomes 2049 and 50 becomes 1950.
    const int year = 1900 + yy + (yy < 50 ? 100 : 0);
    std::int64_t offsetMinutes = 0;
    if (e.contentLength < 13) {
        return rc::BadData;
    }
    // Without Z a sign and four digits must follow, 12 + 1 + 4 = 17 bytes. +0130 gives 90 minutes,
    // so 5400 seconds are subtracted below to reach UTC.
    if (t[12] != 'Z') {
        if (e.contentLength < 17 || (t[12] != '+' && t[12] != '-') || !Digits(t + 13, 4)) {
            return rc::BadData;
        }
        offsetMinutes = Number(t + 13, 2) * 60 + Number(t + 15, 2);
        if (t[12] == '-') {
            offsetMinutes = -offsetMinutes;
        }
    }
    std::uint64_t ticks = 0;
    code = CalendarToOrnTime(year, Number(t + 2, 2), Number(t + 4, 2), Number(t + 6, 2), Number(t + 8, 2),
                             Number(t + 10, 2), &ticks);
    if (OrnFailed(code)) {
        return code;
    }
    // Signed arithmetic, because dates before 1970 give negative seconds.
    const std::int64_t unixSeconds =
        static_cast<std::int64_t>(ticks / kTicksPerSecond) - static_cast<std::int64_t>(kSecondsFrom1601To1970);
    *out = unixSeconds - offsetMinutes * 60;
    return rc::Ok;
}
