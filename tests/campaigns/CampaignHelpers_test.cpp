/*
 * Checks the campaign helper functions directly, without an engine: number conversion, JSON
 * integer reads, text counting, dates, and the two text sets. The conversion tests walk tables
 * that pair an input with the code and value expected, and SCOPED_TRACE puts the row's input into
 * a failure message. The date test takes its expected values from a Python run instead and matches
 * them to the inputs by position. The tests share no state, so they can run in any order.
 */
#include "campaigns/CampaignHelpers.h"

#include "tests/campaigns/CampaignTestSupport.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace {

using camptest::Json;

// The accepted range is open at both ends: -2^63 is refused although an int64 could hold it, so a
// caller never receives the smallest int64 from this conversion.
TEST(CampaignHelpers, DoubleTruncationIsDefinedForEveryDouble)
{
    struct Case {
        double value;
        OrnCode code;
        std::int64_t expected;
    };
    // 2^63 is exact as a double, while the largest int64 is not. The nearest double below it is
    // 2^63 - 1024 = 9223372036854774784, which is the largest value the table expects to pass.
    const double two63 = 9223372036854775808.0;
    const Case cases[] = {
        {4.9, rc::Ok, 4},
        {-4.9, rc::Ok, -4},
        {-1.0, rc::Ok, -1},
        {4294967295.0, rc::Ok, 4294967295LL},
        {std::nextafter(two63, 0.0), rc::Ok, 9223372036854774784LL},
        {-std::nextafter(two63, 0.0), rc::Ok, -9223372036854774784LL},
        {two63, rc::BadData, 0},
        {-two63, rc::BadData, 0},
        {1e300, rc::BadData, 0},
        {-1e300, rc::BadData, 0},
        {std::numeric_limits<double>::infinity(), rc::BadData, 0},
        {-std::numeric_limits<double>::infinity(), rc::BadData, 0},
        {std::numeric_limits<double>::quiet_NaN(), rc::BadData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The 12345 shows that a refused value leaves the output untouched; the last check
        // compares with it whenever the expected code is a failure.
        std::int64_t out = 12345;
        EXPECT_EQ(TruncateToInt64(c.value, out), c.code);
        EXPECT_EQ(out, OrnSucceeded(c.code) ? c.expected : 12345);
    }
}

// Radix 0 lets the prefix choose the base, but a leading zero does not mean octal: "010" gives 10,
// not 8, and "0x10" gives 16.
TEST(CampaignHelpers, RadixZeroReadsLeadingZerosAsDecimalAndOnlyHexPrefixAsHex)
{
    struct Case {
        const char16_t* text;
        bool ok;
        std::uint64_t value;
    };
    const Case cases[] = {
        {u"010", true, 10}, {u"0010", true, 10}, {u"0x10", true, 16}, {u"30", true, 30},
        {u"0", true, 0},    {u"4294967295", true, 4294967295u},   {u"4294967296", false, 0},
        {u"-1", false, 0},  {u"", false, 0},    {u"1 ", false, 0}, {u"x", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(camptest::Narrow16(c.text));
        std::uint64_t out = 0;
        // With 4 as the second argument the limit is 32 bits although the output has 64:
        // 4294967295 passes and 4294967296 fails.
        const OrnCode code = CampaignParseUnsigned(c.text, 4, 0, out);
        EXPECT_EQ(OrnSucceeded(code), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.value);
        }
    }
}

TEST(CampaignHelpers, JsonIntegerReadsCheckTypeTextAndRange)
{
    struct Case {
        const char* json;
        OrnCode u32Code;
        std::uint32_t u32;
        OrnCode i32Code;
        std::int32_t i32;
    };
    // The rows sit on both sides of each type's limits: 2147483648 fits only the unsigned read and
    // -1 only the signed one. A number in quotes is refused by both. The smallest int32 is written
    // as -2147483647 - 1 because 2147483648 is not an int literal.
    const Case cases[] = {
        {"[7]", rc::Ok, 7, rc::Ok, 7},
        {"[4294967295]", rc::Ok, 4294967295u, rc::BadData, 0},
        {"[4294967296]", rc::BadData, 0, rc::BadData, 0},
        {"[-1]", rc::BadData, 0, rc::Ok, -1},
        {"[-2147483648]", rc::BadData, 0, rc::Ok, -2147483647 - 1},
        {"[2147483648]", rc::Ok, 2147483648u, rc::BadData, 0},
        {"[\"7\"]", rc::BadData, 0, rc::BadData, 0},
        {"[true]", rc::BadData, 0, rc::BadData, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const CQJsonValue array = Json(c.json);
        // The reference points into the array, so the array has to stay alive for as long as the
        // element is read.
        const CQJsonRef element(&array.Items()[0]);
        std::uint32_t u = 0;
        std::int32_t i = 0;
        EXPECT_EQ(JsonGetUInt32(element, u), c.u32Code);
        EXPECT_EQ(JsonGetInt32(element, i), c.i32Code);
        if (OrnSucceeded(c.u32Code)) {
            EXPECT_EQ(u, c.u32);
        }
        if (OrnSucceeded(c.i32Code)) {
            EXPECT_EQ(i, c.i32);
        }
    }
    // A fraction or an exponent is no integer text.
    for (const char* json : {"[4.9]", "[1e300]"}) {
        // For these texts the test demands only some failure, not a particular code.
        const CQJsonValue array = Json(json);
        std::uint32_t u = 0;
        EXPECT_TRUE(OrnFailed(JsonGetUInt32(CQJsonRef(&array.Items()[0]), u))) << json;
    }
    // An empty reference answers Absent rather than BadData, so a caller can tell a missing member
    // from one with a wrong value.
    std::uint32_t u = 0;
    EXPECT_EQ(JsonGetUInt32(CQJsonRef(), u), rc::Absent);
}

// The time conversions against Python's datetime: UTC to 100-ns units since
// 1601-01-01 and the log format.
TEST(CampaignHelpers, TextUnitsCountNamesStringsAndNumbers)
{
    // Names, strings and the text of numbers count; literals, quotes and brackets do not. The
    // object row adds id, c1, target, name, popup, w and 300 to 23.
    const struct {
        const char* json;
        std::size_t units;
    } cases[] = {
        {R"("abc")", 3},
        {"-12.5", 5},
        {"[true, false, null]", 0},
        {R"({"id": "c1", "target": {"name": "popup", "w": 300}})", 2 + 2 + 6 + 4 + 5 + 1 + 3},
        {R"([[["deep"]], {"": ""}])", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Starting at 99 makes the row that expects 0 prove that the function writes its result.
        std::size_t units = 99;
        ASSERT_EQ(JsonTextUnits(Json(c.json), units), rc::Ok);
        EXPECT_EQ(units, c.units);
    }
}

TEST(CampaignHelpers, DatesAgreeWithPythonDatetime)
{
    // The set covers the epoch itself (0 units), leap days, plain dates, half a second, and zone
    // offsets on both sides of UTC.
    const std::vector<std::string> texts = {
        "1601-01-01",           "1970-01-01T00:00:00Z",      "2000-02-29T12:34:56Z",
        "2026-01-01T10:00:00Z", "2026-03-15T08:05:09+02:00", "2026-03-15T08:05:09-05:30",
        "2100-12-31T23:59:59Z", "2026-06-01",                "2024-02-29T23:59:59.5Z",
    };
    // The script splits its input at whitespace, so a text in the list must not contain a blank.
    std::string input;
    for (const std::string& t : texts) {
        input += t + "\n";
    }
    // Python computes with whole days, seconds and microseconds, so no rounding enters the
    // expected units. Offsets are turned into UTC for the log text: 08:05:09+02:00 becomes
    // 06:05:09, and 08:05:09-05:30 becomes 13:35:09.
    const ToolResult py = RunPython(R"(
from datetime import datetime, timezone, date
epoch = datetime(1601, 1, 1, tzinfo=timezone.utc)
for line in data.decode().split():
    if 'T' in line:
        d = datetime.fromisoformat(line.replace('Z', '+00:00'))
    else:
        d = datetime.combine(date.fromisoformat(line), datetime.min.time(), tzinfo=timezone.utc)
    delta = d - epoch
    units = (delta.days * 86400 + delta.seconds) * 10**7 + delta.microseconds * 10
    u = d.astimezone(timezone.utc)
    log = '%04d-%02d-%02d %02d:%02d:%02d,%03d' % (u.year, u.month, u.day, u.hour, u.minute, u.second, u.microsecond // 1000)
    sys.stdout.write(('%d|%s\n' % (units, log)).encode())
)",
                                     Bytes(input));
    ASSERT_EQ(py.exitCode, 0);
    std::istringstream lines(std::string(py.out.begin(), py.out.end()));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const auto bar = line.find('|');
        const std::uint64_t expected = std::stoull(line.substr(0, bar));
        std::uint64_t time = 0;
        ASSERT_EQ(ParseCampaignDate(camptest::Wide(text), time), rc::Ok);
        EXPECT_EQ(time, expected);
        EXPECT_EQ(camptest::Narrow16(FormatTimeForLog(time)), line.substr(bar + 1));
        // The way through the field structure and back must lose nothing, including the half
        // second of the last text.
        OrnTimeStruct fields;
        std::uint64_t back = 0;
        ASSERT_EQ(OrnConvertOrnTimeToStruct(time, fields), rc::Ok);
        ASSERT_EQ(OrnConvertStructToOrnTime(fields, back), rc::Ok);
        EXPECT_EQ(back, time);
    }
}

TEST(CampaignHelpers, BadTimesAreRefusedAndLogAsBadFormat)
{
    std::uint64_t time = 0;
    EXPECT_EQ(ParseCampaignDate(u"2026-01-01T10:00:00", time), rc::BadData); // a date-time needs a zone
    EXPECT_TRUE(OrnFailed(ParseCampaignDate(u"x", time)));
    EXPECT_TRUE(OrnFailed(ParseCampaignDate(u"", time)));
    EXPECT_TRUE(OrnFailed(ParseCampaignDate(u"2026-02-30", time)));
    EXPECT_EQ(FormatTimeForLog(kCampaignNoTime), u"BADFORMAT");
    OrnTimeStruct fields;
    // 2026 is not a leap year, so 29 February must be refused rather than carried over to 1 March.
    fields.year = 2026;
    fields.month = OrnFebruary;
    fields.day = 29;
    EXPECT_EQ(OrnConvertStructToOrnTime(fields, time), rc::BadData);
}

TEST(CampaignHelpers, KeywordAndViewSetsKeepOneEntryPerText)
{
    KeywordSet keywords;
    EXPECT_EQ(keywords.Insert(u"popup"), rc::Ok);
    EXPECT_EQ(keywords.Insert(u"popup"), rc::AlreadyPresent);
    EXPECT_TRUE(keywords.Contains(u"popup"));
    EXPECT_FALSE(keywords.Contains(u"Popup"));
    EXPECT_FALSE(keywords.Contains(u"popu"));
    EXPECT_EQ(keywords.Size(), 1u);

    // Two strings with equal text but separate buffers: only the data pointer can tell which of
    // them the set holds. Both must outlive the set, which keeps views.
    const std::u16string first = u"a";
    const std::u16string second = u"a";
    StringViewSet views;
    EXPECT_EQ(views.Insert(first), rc::Ok);
    EXPECT_EQ(views.Insert(second), rc::AlreadyPresent);
    ASSERT_EQ(views.Size(), 1u);
    // The newer view replaced the stored one.
    EXPECT_EQ(views.begin()->data(), second.data());
}

} // namespace
