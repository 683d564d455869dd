/*
 * Tests the parsing of ISO 8601 date and time texts into a time structure, in two forms. One
 * returns the zone offset beside the unshifted time; the other applies the offset and gives UTC.
 * The UTC form is compared line by line with Python's datetime, so both sides have to print the
 * same layout. Malformed texts go through both forms, narrow and wide.
 */
#include "base/strings/OrnDateTime.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Milliseconds and microseconds are printed as two groups of three digits, which together match
// Python's six-digit %f: a fraction of .5 gives 500 and 000, so ".500000".
std::string Describe(const OrnTimeStruct& t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u%03u", t.year,
                  static_cast<unsigned>(t.month), t.day, t.hour, t.minute, t.second, t.milliseconds,
                  t.microseconds);
    return buf;
}

// Widens byte by byte, which is right for ASCII only.
std::u16string Wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

TEST(OrnDateTime, AgreesWithPythonDatetimeInUtc)
{
    // Several rows make the offset carry into another day, month or year:
    // 2020-03-01T00:10:00+01:00 becomes 2020-02-29 23:10:00, and 2019-12-31T22:00:00-02:00 becomes
    // 2020-01-01 00:00:00.
    const char* rows[] = {
        "2020-03-15",
        "20200315",
        "2020-03-15T08:05:09Z",
        "2020-03-15T08:05:09+02:00",
        "2020-03-15T08:05:09-05:30",
        "2020-03-15T08:05:09+05",
        "2020-03-15T08:05:09+0530",
        "2020-03-15T23:30:00-01:00",
        "2020-03-01T00:10:00+01:00",
        "2021-01-01T00:00:00+14:00",
        "2019-12-31T22:00:00-02:00",
        "2020-02-28T23:59:59.999999-00:01",
        "2020-03-15T08:05:09.5Z",
        "2020-03-15T08:05:09,25+03:00",
        "2020-03-15T080509Z",
        "2000-02-29T12:00:00+12:45",
    };
    const std::string program = "from datetime import datetime, timezone\n"
                                "for line in data.decode().split('\\n'):\n"
                                "    d = datetime.fromisoformat(line)\n"
                                "    if d.tzinfo: d = d.astimezone(timezone.utc)\n"
                                "    sys.stdout.write(d.strftime('%Y-%m-%d %H:%M:%S.%f\\n').encode())\n";
    std::string input;
    for (const char* row : rows) {
        input += row;
        input += '\n';
    }
    // A trailing newline would give Python's split an empty last item, which fromisoformat
    // rejects.
    input.pop_back();
    const ToolResult py = RunPython(program, Bytes(input));
    ASSERT_EQ(py.exitCode, 0);
    std::string expected(py.out.begin(), py.out.end());
    std::string ours;
    for (const char* row : rows) {
        OrnTimeStruct t;
        const std::u16string text = Wide(row);
        EXPECT_EQ(ParseIsoDateTimeZone(t, text.c_str(), ~std::uint64_t{0}), rc::Ok) << row;
        ours += Describe(t) + "\n";
    }
    EXPECT_EQ(ours, expected);
}

TEST(OrnDateTime, FractionsAndZonesWithoutApplying)
{
    struct Row {
        const char* text;
        int ms, us, ns, zh, zm;
    };
    // Digits after the ninth are dropped, and a point without digits counts as zero. The sign
    // applies to both zone parts: -05:30 gives -5 and -30.
    const Row rows[] = {
        {"2020-03-15T08:05:09.5Z", 500, 0, 0, 0, 0},
        {"2020-03-15T08:05:09.123456789Z", 123, 456, 789, 0, 0},
        {"2020-03-15T08:05:09.1234567891234+01:00", 123, 456, 789, 1, 0},
        {"2020-03-15T08:05:09.Z", 0, 0, 0, 0, 0},
        {"2020-03-15T08:05:09-05:30", 0, 0, 0, -5, -30},
        {"2020-03-15T08:05:09+0530", 0, 0, 0, 5, 30},
    };
    for (const Row& row : rows) {
        OrnTimeStruct t;
        // No row expects 99, so a zone output left unwritten would show, also for Z.
        std::int32_t zh = 99;
        std::int32_t zm = 99;
        ASSERT_EQ(ParseIsoDateTime(t, row.text, zh, zm), rc::Ok) << row.text;
        EXPECT_EQ(t.hour, 8);
        EXPECT_EQ(t.milliseconds, row.ms) << row.text;
        EXPECT_EQ(t.microseconds, row.us) << row.text;
        EXPECT_EQ(t.nanoseconds, row.ns) << row.text;
        EXPECT_EQ(zh, row.zh) << row.text;
        EXPECT_EQ(zm, row.zm) << row.text;
    }
}

TEST(OrnDateTime, MalformedTextsAreBadData)
{
    // Once a T follows the date, the seconds and a zone are required: T08:05Z and T08:05:09 are
    // both refused.
    const char* rows[] = {
        "",
        "202",
        "2020-00-15",
        "2020-13-15",
        "2020-1a-15",
        "2020-03-1",
        "2020-03-15 08:05:09Z",
        "2020-03-15T08:05:09",
        "2020-03-15T08:05Z",
        "2020-03-15T08:05:09.5",
        "2020-03-15T08:05:09ZZ",
        "2020-03-15T08:05:09+2",
        "2020-03-15T08:05:09+02:0",
        "2020-03-15T08:05:09+02:00:00",
        "2020-03-15T08:05:09Q",
        "2020-03-15T",
        "x020-03-15",
    };
    for (const char* row : rows) {
        OrnTimeStruct t;
        std::int32_t zh = 0;
        std::int32_t zm = 0;
        EXPECT_EQ(ParseIsoDateTime(t, row, zh, zm), rc::BadData) << row;
        const std::u16string text = Wide(row);
        EXPECT_EQ(ParseIsoDateTimeZone(t, text.data(), text.size()), rc::BadData) << row;
    }
    // A failure in the time part leaves the date part built.
    OrnTimeStruct t;
    std::int32_t zh = 0;
    std::int32_t zm = 0;
    // The text breaks off after one hour digit, when year, month and day are already stored.
    EXPECT_EQ(ParseIsoDateTime(t, "2021-07-04T1", zh, zm), rc::BadData);
    EXPECT_EQ(t.year, 2021);
    EXPECT_EQ(t.month, OrnJuly);
    EXPECT_EQ(t.day, 4);
    // Ranges the parser leaves alone are refused when the zone is applied.
    const std::u16string badDay = u"2020-02-30T00:00:00Z";
    // Only failure is asked for here, not a particular code.
    EXPECT_TRUE(OrnFailed(ParseIsoDateTimeZone(t, badDay.data(), badDay.size())));
}

} // namespace
