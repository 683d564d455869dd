/*
 * Gathers the conversions and containers that sit between outside data and the campaign engine.
 * JSON numbers go through the typed getters to the parse wrappers, which call the framework's
 * string utilities and hand over a value only on success. Dates are parsed into calendar fields,
 * which one range-checked conversion turns into 100-ns units; the log format runs that conversion
 * both ways. Both calendar directions rest on a pair of day-count functions that work in years
 * starting in March. Code that may allocate and answers a result code runs inside OrnCallGuarded.
 */
#include "campaigns/CampaignHelpers.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "base/strings/OrnDateTime.h"
#include "platform/framework/cmla/StringUtils.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

OrnCode KeywordSet::Insert(std::u16string_view text)
{
    return OrnCallGuarded([&]() -> OrnCode {
        auto it = m_set.find(text);
        if (it != m_set.end()) {
            // Same units: replacing the stored text changes nothing visible.
            return rc::AlreadyPresent;
        }
        m_set.emplace(text);
        return rc::Ok;
    });
}

OrnCode StringViewSet::Insert(std::u16string_view text)
{
    return OrnCallGuarded([&]() -> OrnCode {
        auto it = m_set.find(text);
        if (it != m_set.end()) {
            // The stored view is replaced by the new one (same units).
            auto hint = m_set.erase(it);
            // The iterator returned by erase is the successor of the removed view, exactly where
            // the equal one belongs, so no second search is needed. Keeping the newer view matters
            // because equal texts can lie in different storage.
            m_set.insert(hint, text);
            return rc::AlreadyPresent;
        }
        m_set.insert(text);
        return rc::Ok;
    });
}

OrnCode StringViewSet::AssignFrom(const StringViewSet& other)
{
    return OrnCallGuarded([&]() -> OrnCode {
        // Only the views are copied, so both sets then depend on the same document staying alive.
        m_set = other.m_set;
        return rc::Ok;
    });
}

// Sums into `units` while it walks, so a failure leaves a partial count there. For
// {"ab":"xyz","n":12} the result is 2 + 3 + 1 + 2 = 8; quotes, punctuation, booleans and nulls add
// nothing.
OrnCode JsonTextUnits(const CQJsonValue& value, std::size_t& units)
{
    units = 0;
    ORN_RETURN_IF_FAILED(OrnCallGuarded([&]() -> OrnCode {
        // A walk without recursion: nesting is as deep as the document allows.
        std::vector<const CQJsonValue*> pending{&value};
        while (!pending.empty()) {
            const CQJsonValue* next = pending.back();
            pending.pop_back();
            switch (next->Type()) {
            case kJsonString:
            case kJsonNumber:
                units += next->Text().size();
                break;
            case kJsonArray:
                for (const CQJsonValue& item : next->Items()) {
                    // The list holds pointers into the document, which must not change during the
                    // walk. Items come off last first, which does not affect a sum.
                    pending.push_back(&item);
                }
                break;
            case kJsonObject:
                for (const CQJsonMemberEntry& member : next->Members()) {
                    units += member.first.size();
                    pending.push_back(&member.second);
                }
                break;
            default:
                break;
            }
        }
        return rc::Ok;
    }));
    return rc::Ok;
}

OrnCode JsonGetUInt32(const CQJsonRef& value, std::uint32_t& out)
{
    if (value.Type() == kJsonAbsent) {
        return rc::Absent;
    }
    if (value.Type() != kJsonNumber) {
        return rc::BadData;
    }
    std::uint64_t number = 0;
    // Parsing at 8 bytes and narrowing afterwards lets 4294967296 parse and then fail the range
    // test as BadData, instead of with a code from the parser.
    ORN_RETURN_IF_FAILED(CampaignParseUnsigned(*value.Text(), 8, 10, number));
    if (number > std::numeric_limits<std::uint32_t>::max()) {
        return rc::BadData;
    }
    out = static_cast<std::uint32_t>(number);
    return rc::Ok;
}

OrnCode JsonGetInt32(const CQJsonRef& value, std::int32_t& out)
{
    if (value.Type() == kJsonAbsent) {
        return rc::Absent;
    }
    if (value.Type() != kJsonNumber) {
        return rc::BadData;
    }
    std::int64_t number = 0;
    ORN_RETURN_IF_FAILED(CampaignParseSigned(*value.Text(), 8, 10, number));
    // Both ends are allowed: -2147483648 passes, while 2147483648 is BadData.
    if (number > std::numeric_limits<std::int32_t>::max() || number < std::numeric_limits<std::int32_t>::min()) {
        return rc::BadData;
    }
    out = static_cast<std::int32_t>(number);
    return rc::Ok;
}

OrnCode CampaignParseUnsigned(std::u16string_view text, std::uint32_t width, std::uint32_t radix,
                              std::uint64_t& out)
{
    StringUtils utils;
    std::uint64_t value = 0;
    const OrnCode code = utils.ParseUnsigned(text, width, radix, &value);
    if (OrnSucceeded(code)) {
        out = value;
    }
    return code;
}

OrnCode CampaignParseSigned(std::u16string_view text, std::uint32_t width, std::uint32_t radix, std::int64_t& out)
{
    StringUtils utils;
    std::int64_t value = 0;
    const OrnCode code = utils.ParseInteger(text, width, radix, &value);
    if (OrnSucceeded(code)) {
        out = value;
    }
    return code;
}

OrnCode CampaignFormatUnsigned(std::uint64_t value, std::uint32_t width, std::u16string& out)
{
    StringUtils utils;
    return OrnCallGuarded([&]() -> OrnCode {
        // Formatting goes into a local string and is swapped in on success, so `out` keeps its old
        // text on any failure.
        std::u16string text;
        const OrnCode code = utils.FormatUnsigned(value, width, &text);
        if (OrnSucceeded(code)) {
            out.swap(text);
        }
        return code;
    });
}

OrnCode TruncateToInt64(double value, std::int64_t& out)
{
    // 2^63 is exact as a double; every finite value below it in magnitude
    // truncates into range.
    constexpr double kLimit = 9223372036854775808.0;
    // NaN compares false with both limits, so only the isfinite test stops it. A value such as
    // -1.9 passes and becomes -1.
    if (!std::isfinite(value) || value >= kLimit || value <= -kLimit) {
        return rc::BadData;
    }
    out = static_cast<std::int64_t>(value);
    return rc::Ok;
}

namespace {

constexpr std::int64_t kUnitsPerSecond = 10000000;
constexpr std::int64_t kSecondsPerDay = 86400;

bool IsLeap(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table directly; callers check it first.
unsigned DaysInMonth(std::int64_t year, unsigned month)
{
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years run from March here, so January and February count to the year before and a leap day
    // is the last day of its year.
    y -= m <= 2 ? 1 : 0;
    // An era is 400 years or 146097 days. Subtracting 399 makes the division round down for
    // negative years: -1 gives era -1 and year 399 within it.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months are numbered from March = 0; for m > 2 the unsigned sum wraps to m - 3. 1 April gives
    // (153 + 2) / 5 = 31 and 29 February gives 337 + 28 = 365.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01, which makes the latter day 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
    // 1 = 145999 gives year 399, where a plain division would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Turns the March-based month back: 0 to 9 become March to December, 10 and 11 become January
    // and February, whose year is then raised by one.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2 ? 1 : 0;
}

// Works out to 134774 days.
const std::int64_t kDays1601To1970 = -DaysFromCivil(1601, 1, 1);

} // namespace

OrnCode OrnConvertStructToOrnTime(const OrnTimeStruct& t, std::uint64_t& out)
{
    const unsigned month = static_cast<unsigned>(t.month);
    // The month tests must stand before DaysInMonth, which relies on them. Second 60 is refused,
    // so leap seconds do not convert.
    if (t.year < 1601 || t.year > 30827 || month < 1 || month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, month) || t.hour > 23 || t.minute > 59 || t.second > 59 ||
        t.milliseconds > 999 || t.microseconds > 999 || t.nanoseconds > 999) {
        return rc::BadData;
    }
    const std::int64_t days = DaysFromCivil(t.year, month, t.day) + kDays1601To1970;
    const std::int64_t seconds = days * kSecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second;
    // Nanoseconds below a full unit are dropped: 250 gives 2. One day and one second after the
    // start of 1601 is 86401 seconds, or 864010000000 units.
    out = static_cast<std::uint64_t>(seconds) * kUnitsPerSecond + t.milliseconds * 10000ull +
          t.microseconds * 10ull + t.nanoseconds / 100;
    return rc::Ok;
}

OrnCode OrnConvertOrnTimeToStruct(std::uint64_t time, OrnTimeStruct& out)
{
    // Values above the signed maximum would turn negative in the cast below; kCampaignNoTime is
    // among those refused.
    if (time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return rc::BadData;
    }
    const std::int64_t units = static_cast<std::int64_t>(time);
    const std::int64_t seconds = units / kUnitsPerSecond;
    const std::int64_t rest = units % kUnitsPerSecond;
    const std::int64_t days = seconds / kSecondsPerDay;
    const std::int64_t secondOfDay = seconds % kSecondsPerDay;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days - kDays1601To1970, year, month, day);
    // The largest signed value falls in year 30828, which the opposite conversion refuses, so it
    // is refused here too.
    if (year > 30827) {
        return rc::BadData;
    }
    OrnTimeStruct t;
    t.year = static_cast<std::uint16_t>(year);
    t.month = static_cast<OrnMonth>(month);
    t.day = static_cast<std::uint16_t>(day);
    // 1601-01-01 was a Monday.
    t.dayOfWeek = static_cast<OrnDayOfWeek>((days + 1) % 7);
    t.hour = static_cast<std::uint16_t>(secondOfDay / 3600);
    t.minute = static_cast<std::uint16_t>(secondOfDay / 60 % 60);
    t.second = static_cast<std::uint16_t>(secondOfDay % 60);
    // A rest of 1234567 units splits into 123 ms, 456 µs and 700 ns.
    t.milliseconds = static_cast<std::uint16_t>(rest / 10000);
    t.microseconds = static_cast<std::uint16_t>(rest / 10 % 1000);
    t.nanoseconds = static_cast<std::uint16_t>(rest % 10 * 100);
    out = t;
    return rc::Ok;
}

// Answers the parser's code for text it rejects and BadData for fields outside the convertible
// range; `out` is written only when both steps succeed.
OrnCode ParseCampaignDate(std::u16string_view text, std::uint64_t& out)
{
    OrnTimeStruct fields;
    // An empty view may carry no pointer: the parser reads "" then.
    const char16_t* data = text.empty() ? u"" : text.data();
    ORN_RETURN_IF_FAILED(ParseIsoDateTimeZone(fields, data, text.size()));
    return OrnConvertStructToOrnTime(fields, out);
}

std::u16string FormatTimeForLog(std::uint64_t time)
{
    OrnTimeStruct t;
    std::uint64_t back = 0;
    // The first call fills `t` before the second reads it; `back` serves only the check.
    if (OrnFailed(OrnConvertOrnTimeToStruct(time, t)) || OrnFailed(OrnConvertStructToOrnTime(t, back))) {
        return u"BADFORMAT";
    }
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d,%03d", t.year,
                                static_cast<int>(t.month), t.day, t.hour, t.minute, t.second, t.milliseconds);
    // Each char is widened to one UTF-16 unit, which suits the digits and ASCII punctuation
    // printed here. A negative count from snprintf gives an empty text.
    return std::u16string(buffer, buffer + (n > 0 ? n : 0));
}

// Prints the fields as given, without a range check, and drops the fraction of a second.
std::u16string FormatShowTime(const OrnTimeStruct& t)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", t.year,
                                static_cast<int>(t.month), t.day, t.hour, t.minute, t.second);
    std::u16string out(buffer, buffer + (n > 0 ? n : 0));
    out += u'Z';
    return out;
}

std::int32_t CampaignTextOutput::Assign(const char16_t* text, std::uint64_t n)
{
    return OrnCallGuarded([&]() -> OrnCode {
        if (text == nullptr) {
            m_target->clear();
        } else if (n == ~std::uint64_t{0}) {
            // An all-ones length marks zero-terminated text, so the string finds the end itself.
            m_target->assign(text);
        } else {
            m_target->assign(text, static_cast<std::size_t>(n));
        }
        return rc::Ok;
    });
}
