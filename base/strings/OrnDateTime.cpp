/*
 * Parses ISO 8601 text from left to right with a small cursor, then optionally shifts the result
 * to UTC. ParseIsoDateTime does the parsing and hands the zone back separately;
 * ParseIsoDateTimeZone narrows UTF-16 text, calls it and applies the zone.
 */
#include "base/strings/OrnDateTime.h"

#include "base/strings/OrnNarrowString.h"
#include "base/strings/OrnTextConversion.h"

namespace {

// Peek does not check the end, so callers test AtEnd first. Digits that were read before a failure
// stay consumed.
class Cursor {
public:
    explicit Cursor(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return m_text[m_pos]; }
    void Skip() { ++m_pos; }
    void SkipOptional(char c)
    {
        if (!AtEnd() && Peek() == c) {
            ++m_pos;
        }
    }
    // Exactly n digits.
    bool Digits(int n, int* value)
    {
        int v = 0;
        for (int i = 0; i < n; ++i) {
            if (AtEnd() || Peek() < '0' || Peek() > '9') {
                return false;
            }
            v = v * 10 + (Peek() - '0');
            ++m_pos;
        }
        *value = v;
        return true;
    }
    bool IsDigit() const { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

// Separators are optional, so "20200315T080509Z" parses like the form with dashes and colons. A
// date may stand alone, but a time must be followed by "Z" or an offset. The zone values stay 0
// unless an offset was parsed completely.
OrnCode ParseIsoDateTime(OrnTimeStruct& out, std::string_view text, std::int32_t& zoneHours,
                         std::int32_t& zoneMinutes)
{
    zoneHours = 0;
    zoneMinutes = 0;
    Cursor c(text);
    int year = 0;
    int month = 0;
    int day = 0;
    if (!c.Digits(4, &year)) {
        return rc::BadData;
    }
    c.SkipOptional('-');
    if (!c.Digits(2, &month) || month == 0 || month > 12) {
        return rc::BadData;
    }
    c.SkipOptional('-');
    if (!c.Digits(2, &day)) {
        return rc::BadData;
    }
    // The weekday is only a filler and is not worked out from the date.
    out = OrnTimeStruct(static_cast<std::uint16_t>(year), static_cast<OrnMonth>(month), OrnSunday,
                        static_cast<std::uint16_t>(day));
    if (c.AtEnd()) {
        return rc::Ok;
    }
    if (c.Peek() != 'T') {
        return rc::BadData;
    }
    c.Skip();
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!c.Digits(2, &hour)) {
        return rc::BadData;
    }
    c.SkipOptional(':');
    if (!c.Digits(2, &minute)) {
        return rc::BadData;
    }
    c.SkipOptional(':');
    if (!c.Digits(2, &second)) {
        return rc::BadData;
    }
    out.hour = static_cast<std::uint16_t>(hour);
    out.minute = static_cast<std::uint16_t>(minute);
    out.second = static_cast<std::uint16_t>(second);
    if (c.AtEnd()) {
        return rc::BadData;
    }
    if (c.Peek() == '.' || c.Peek() == ',') {
        c.Skip();
        std::int64_t fraction = 0;
        int digits = 0;
        while (c.IsDigit()) {
            if (digits < 9) {
                fraction = fraction * 10 + (c.Peek() - '0');
                ++digits;
            }
            c.Skip();
        }
        // Pads the fraction to nine digits, that is to nanoseconds; digits past the ninth were
        // skipped. ".5" becomes 500000000 and gives 500 milliseconds, while ".1234567" gives 123,
        // 456 and 700.
        for (; digits < 9; ++digits) {
            fraction *= 10;
        }
        out.milliseconds = static_cast<std::uint16_t>(fraction / 1000000);
        out.microseconds = static_cast<std::uint16_t>(fraction / 1000 % 1000);
        out.nanoseconds = static_cast<std::uint16_t>(fraction % 1000);
        if (c.AtEnd()) {
            return rc::BadData;
        }
    }
    const char designator = c.Peek();
    c.Skip();
    if (designator == 'Z') {
        return c.AtEnd() ? rc::Ok : rc::BadData;
    }
    if (designator != '+' && designator != '-') {
        return rc::BadData;
    }
    int hours = 0;
    int minutes = 0;
    if (!c.Digits(2, &hours)) {
        return rc::BadData;
    }
    // The minutes may be missing, so "+02", "+0200" and "+02:00" mean the same.
    if (!c.AtEnd()) {
        c.SkipOptional(':');
        if (!c.AtEnd() && !c.Digits(2, &minutes)) {
            return rc::BadData;
        }
    }
    if (!c.AtEnd()) {
        return rc::BadData;
    }
    // The sign goes to both parts, so "-05:30" gives -5 and -30, which add up to -330 minutes.
    zoneHours = designator == '-' ? -hours : hours;
    zoneMinutes = designator == '-' ? -minutes : minutes;
    return rc::Ok;
}

OrnCode ParseIsoDateTimeZone(OrnTimeStruct& out, const char16_t* text, std::uint64_t length)
{
    OrnNarrowString narrow;
    OrnCode code = OrnWideToNarrow(narrow, text, length);
    if (OrnFailed(code)) {
        return code;
    }
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    code = ParseIsoDateTime(out, std::string_view(narrow.Data(), narrow.Length()), hours, minutes);
    if (OrnFailed(code)) {
        return code;
    }
    // UTC is local time minus the offset, hence the negation. A minute is 600000000 units of 100
    // ns, so "+02:00" gives -72000000000 and turns 08:05 into 06:05. With "Z" or a date alone the
    // shift is 0.
    const std::int64_t shift = -(static_cast<std::int64_t>(hours) * 60 + minutes) * 600000000LL;
    return OrnTimeStructApplyDifference(out, shift);
}
