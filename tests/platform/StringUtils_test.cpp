/*
 * Checks the number, text, code page and path helpers of StringUtils against literal inputs with
 * known results. Each test creates its own object, calls it directly and compares the returned
 * code and the output argument. A refusal is checked either as a negative code or, where the kind
 * of error matters, as one exact code. Some tests put a marker value into the output first, so
 * that a refused call that writes there is noticed. FormatV takes a va_list, so its tests reach it
 * through the variadic helper Format.
 */
#include "platform/framework/cmla/StringUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One row of the integer table. The width is in bytes, and radix 0 lets the prefix of the text
// choose between decimal and hexadecimal. The value is compared only when ok is true; refused rows
// just carry 0.
struct ParseCase {
    const char16_t* text;
    std::uint32_t width;
    std::uint32_t radix;
    bool ok;
    std::int64_t value;
};

TEST(StringUtilsTest, ParseIntegerReadsRadixWidthAndSign)
{
    // The negative limit reaches one further than the positive one: with width 1, "-128" is
    // accepted but "128" is refused. The rows for widths 4 and 8 test the same asymmetry, so one
    // magnitude limit for both signs would fail here.
    const ParseCase cases[] = {
        {u"42", 4, 10, true, 42},
        {u"-42", 4, 10, true, -42},
        {u"+7", 4, 0, true, 7},
        // Radix 0: leading zeros are decimal, never octal.
        {u"010", 4, 0, true, 10},
        {u"0009", 4, 0, true, 9},
        {u"0x1F", 4, 0, true, 31},
        {u"0x1f", 4, 16, true, 31},
        {u"ff", 4, 16, true, 255},
        // Only a lower-case "0x" selects hexadecimal.
        {u"0X1F", 4, 0, false, 0},
        {u"0x", 4, 0, false, 0},
        {u"1f", 4, 10, false, 0},
        {u"", 4, 10, false, 0},
        {u"-", 4, 10, false, 0},
        {u" 1", 4, 10, false, 0},
        {u"1 ", 4, 10, false, 0},
        {u"12a", 4, 0, false, 0},
        // Width limits.
        {u"127", 1, 10, true, 127},
        {u"-128", 1, 10, true, -128},
        {u"128", 1, 10, false, 0},
        {u"-129", 1, 10, false, 0},
        {u"2147483647", 4, 10, true, 2147483647},
        {u"-2147483648", 4, 10, true, INT32_MIN},
        {u"2147483648", 4, 10, false, 0},
        {u"9223372036854775807", 8, 10, true, INT64_MAX},
        {u"-9223372036854775808", 8, 10, true, INT64_MIN},
        {u"9223372036854775808", 8, 10, false, 0},
        {u"99999999999999999999999", 8, 10, false, 0},
    };
    StringUtils su;
    for (const auto& c : cases) {
        // No row expects 12345, so finding it after a refusal shows that nothing was written. A
        // start value of 0 would hide a stray write of 0.
        std::int64_t v = 12345;
        const FwCode code = su.ParseInteger(c.text, c.width, c.radix, &v);
        // The trace takes a narrow string, so each UTF-16 unit is converted to one char. That
        // keeps the text readable because the table holds ASCII only.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        if (c.ok) {
            EXPECT_EQ(code, fwrc::Ok);
            EXPECT_EQ(v, c.value);
        } else {
            EXPECT_LT(code, 0);
            EXPECT_EQ(v, 12345) << "failed parse must not write";
        }
    }
}

TEST(StringUtilsTest, ParseUnsignedRefusesSignAndOverflow)
{
    StringUtils su;
    std::uint64_t v = 0;
    EXPECT_EQ(su.ParseUnsigned(u"255", 1, 10, &v), fwrc::Ok);
    EXPECT_EQ(v, 255u);
    EXPECT_LT(su.ParseUnsigned(u"256", 1, 10, &v), 0);
    EXPECT_LT(su.ParseUnsigned(u"-1", 4, 10, &v), 0);
    // Eight F digits fill four bytes exactly. The next value, 0x100000000, needs a 33rd bit and is
    // refused below.
    EXPECT_EQ(su.ParseUnsigned(u"0xFFFFFFFF", 4, 0, &v), fwrc::Ok);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_LT(su.ParseUnsigned(u"0x100000000", 4, 0, &v), 0);
    EXPECT_EQ(su.ParseUnsigned(u"18446744073709551615", 8, 10, &v), fwrc::Ok);
    EXPECT_EQ(v, UINT64_MAX);
    // The text "1" is valid in both calls, so the exact code shows that the width or the radix was
    // rejected, not the text.
    EXPECT_EQ(su.ParseUnsigned(u"1", 2, 10, &v), fwrc::BadArgument) << "width 2 is not a parse width";
    EXPECT_EQ(su.ParseUnsigned(u"1", 4, 8, &v), fwrc::BadArgument) << "radix 8 is not offered";
}

TEST(StringUtilsTest, ParseDoubleIgnoresLocaleAndRefusesJunk)
{
    StringUtils su;
    double d = 0;
    EXPECT_EQ(su.ParseDouble(u"1.5e3", &d), fwrc::Ok);
    // 1500 and -0.25 have exact binary forms, so comparing with == is sound here.
    EXPECT_EQ(d, 1500.0);
    EXPECT_EQ(su.ParseDouble(u"-0.25", &d), fwrc::Ok);
    EXPECT_EQ(d, -0.25);
    // The whole text has to be a number: "1,5" must not be read as 1, nor "1.5x" as 1.5.
    EXPECT_LT(su.ParseDouble(u"1,5", &d), 0);
    EXPECT_LT(su.ParseDouble(u"", &d), 0);
    EXPECT_LT(su.ParseDouble(u"1.5x", &d), 0);
}

// The result is always finite: a value past the largest double is refused
// (from_chars leaves its output alone there, which read as 0), one below the
// smallest reads as a zero of its sign.
TEST(StringUtilsTest, ParseDoubleRefusesWhatNoDoubleHolds)
{
    // With 400 zeros the digits alone leave the range of a double, so digits and exponent must be
    // judged together: "1" + zeros + "e-90" is 1e310 and refused, while the same digits with
    // "e-700" give 1e-300 and are accepted.
    const std::u16string zeros(400, u'0');
    // Leading zeros count as well: 0.0000001e316 is 1e309 and too large, but 0.0001e309 is 1e305
    // and fits. At the low end 2e-324 is less than half of the smallest double, about 4.9e-324,
    // and so rounds to zero.
    const struct {
        std::u16string text;
        FwCode code;
        double value; // when the code is Ok
    } cases[] = {
        {u"1e400", fwrc::BadData, 0},
        {u"-1e400", fwrc::BadData, 0},
        {u"1.7976931348623159e308", fwrc::BadData, 0},
        {u"1" + zeros, fwrc::BadData, 0},
        {u"1" + zeros + u"e-90", fwrc::BadData, 0},
        {u"1e99999999999999999999999", fwrc::BadData, 0},
        {u"0.0000001e316", fwrc::BadData, 0},
        {u"inf", fwrc::BadData, 0},
        {u"-infinity", fwrc::BadData, 0},
        {u"nan", fwrc::BadData, 0},
        {u"1.7976931348623157e308", fwrc::Ok, 1.7976931348623157e308},
        {u"-1" + zeros.substr(0, 300), fwrc::Ok, -1e300},
        {u"0.0001e309", fwrc::Ok, 1e305},
        {u"1" + zeros + u"e-700", fwrc::Ok, 1e-300},
        {u"4.9e-324", fwrc::Ok, 4.9e-324},
        {u"1e-400", fwrc::Ok, 0.0},
        {u"-1e-400", fwrc::Ok, -0.0},
        {u"2e-324", fwrc::Ok, 0.0},
        {u"0." + zeros + u"1", fwrc::Ok, 0.0},
        {u"1e-99999999999999999999999", fwrc::Ok, 0.0},
        {u"0e999999", fwrc::Ok, 0.0},
    };
    StringUtils su;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        double d = 42;
        EXPECT_EQ(su.ParseDouble(c.text, &d), c.code);
        if (c.code != fwrc::Ok) {
            EXPECT_EQ(d, 42) << "left alone";
            continue;
        }
        EXPECT_EQ(d, c.value);
        // -0.0 == 0.0 is true, so the comparison above cannot see a lost sign; signbit tells the
        // results of "-1e-400" and "1e-400" apart.
        EXPECT_EQ(std::signbit(d), std::signbit(c.value));
    }
}

TEST(StringUtilsTest, FormatIntegerChecksWidth)
{
    StringUtils su;
    std::u16string t;
    EXPECT_EQ(su.FormatInteger(-32768, 2, &t), fwrc::Ok);
    EXPECT_EQ(t, u"-32768");
    // 40000 would fit into two unsigned bytes, but the signed limit is 32767.
    EXPECT_LT(su.FormatInteger(40000, 2, &t), 0);
    EXPECT_EQ(su.FormatInteger(INT64_MIN, 8, &t), fwrc::Ok);
    EXPECT_EQ(t, u"-9223372036854775808");
    EXPECT_EQ(su.FormatUnsigned(4294967295u, 4, &t), fwrc::Ok);
    EXPECT_EQ(t, u"4294967295");
    EXPECT_LT(su.FormatUnsigned(4294967296u, 4, &t), 0);
    // Width 1 is refused although the value fits. ParseUnsigned does accept that width, so the two
    // calls do not share one set of widths.
    EXPECT_LT(su.FormatUnsigned(1, 1, &t), 0);
}

// Packs its arguments into the va_list that FormatV takes. The capacity counts char16_t units, not
// bytes. Nothing checks the arguments against the format, so a caller must pass the exact types,
// such as long long for %lld.
FwCode Format(StringUtils& su, char16_t* buffer, std::size_t capacity, const char16_t* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const FwCode code = su.FormatV(buffer, capacity, format, ap);
    va_end(ap);
    return code;
}

TEST(StringUtilsTest, FormatVWritesUtf16AndReportsTooSmall)
{
    StringUtils su;
    char16_t buffer[64];
    // %s takes UTF-16 text and %S takes narrow UTF-8 text: the two bytes c3 a4 become the single
    // unit U+00E4.
    ASSERT_EQ(Format(su, buffer, 64, u"%s=%d (0x%08X) %S %c%%", u"k\u00e9y", -5, 0xE0010044u, "n\xc3\xa4rrow",
                     int(u'Z')),
              fwrc::Ok);
    EXPECT_EQ(std::u16string(buffer), u"k\u00e9y=-5 (0xE0010044) n\u00e4rrow Z%");
    // Both 64-bit values need more than 32 bits, so a conversion that read too little would print
    // wrong digits. The precision in %.2s cuts "abc" to "ab".
    ASSERT_EQ(Format(su, buffer, 64, u"[%-4s][%4s][%.2s][%lld][%I64u][%05u]", u"ab", u"ab", u"abc",
                     -9000000000LL, 18000000000ULL, 42u),
              fwrc::Ok);
    EXPECT_EQ(std::u16string(buffer), u"[ab  ][  ab][ab][-9000000000][18000000000][00042]");
    // "abc" needs 4 units with its terminator.
    EXPECT_EQ(Format(su, buffer, 3, u"abc"), fwrc::BufferTooSmall);
    EXPECT_EQ(Format(su, buffer, 4, u"abc"), fwrc::Ok);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // An unknown conversion and a lone % at the end are errors; neither is copied into the result
    // as plain text.
    EXPECT_EQ(Format(su, buffer, 64, u"%q"), fwrc::BadArgument);
    EXPECT_EQ(Format(su, buffer, 64, u"trailing %"), fwrc::BadArgument);
}

// Width and precision can ask for numbers longer than any fixed buffer; the
// result must still equal printf's.
TEST(StringUtilsTest, FormatVPadsNumbersToAnyWidth)
{
    StringUtils su;
    // Both strings hold the same format: snprintf makes the expected text from the narrow one,
    // FormatV the actual text from the wide one. They must be changed together.
    struct Case {
        const char* narrow;
        const char16_t* wide;
        long long value;
    } cases[] = {
        {"%510lld", u"%510lld", -42},
        {"%-300.250llx", u"%-300.250llx", 0xBEEF},
        {"%0*lld", u"%0*lld", 7},
    };
    std::vector<char16_t> buffer(4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.narrow);
        char expected[4096];
        FwCode code;
        // A '*' takes its width from the arguments, so this row passes the int 2000 ahead of the
        // value. Without it both calls would read the value as the width.
        if (std::string(c.narrow).find('*') != std::string::npos) {
            std::snprintf(expected, sizeof expected, c.narrow, 2000, c.value);
            code = Format(su, buffer.data(), buffer.size(), c.wide, 2000, c.value);
        } else {
            // For "%-300.250llx" the precision puts 246 zeros before "beef", and the width then
            // adds 50 spaces on the right.
            std::snprintf(expected, sizeof expected, c.narrow, c.value);
            code = Format(su, buffer.data(), buffer.size(), c.wide, c.value);
        }
        ASSERT_EQ(code, fwrc::Ok);
        EXPECT_EQ(std::u16string(buffer.data()), std::u16string(expected, expected + std::strlen(expected)));
    }
}

TEST(StringUtilsTest, NarrowConversionsByCodePage)
{
    StringUtils su;
    std::size_t size = 0;
    // U+00E4 takes two bytes in UTF-8 and x takes one, so the size is 3 and counts no terminator.
    EXPECT_EQ(su.NarrowSize(u"\u00e4x", IOrnStringUtils::kCodePageUtf8, &size), fwrc::Ok);
    EXPECT_EQ(size, 3u);
    char buffer[8];
    std::size_t written = 0;
    EXPECT_EQ(su.ToNarrow(u"\u00e4x", IOrnStringUtils::kCodePageLatin1, buffer, sizeof buffer, &written),
              fwrc::Ok);
    EXPECT_EQ(std::string(buffer, written), "\xe4x");
    // ASCII has no U+00E4. It is replaced by '?' and the call still succeeds, so the code does not
    // reveal the loss.
    EXPECT_EQ(su.ToNarrow(u"\u00e4x", IOrnStringUtils::kCodePageAscii, buffer, sizeof buffer, &written),
              fwrc::Ok);
    EXPECT_EQ(std::string(buffer, written), "?x");
    EXPECT_EQ(su.ToNarrow(u"\u00e4x", IOrnStringUtils::kCodePageUtf8, buffer, 2, &written),
              fwrc::BufferTooSmall);
    EXPECT_EQ(su.NarrowSize(u"x", 1251, &size), fwrc::BadArgument);
}

TEST(StringUtilsTest, FolderOfPathAndCombine)
{
    StringUtils su;
    // The separator is dropped from the folder except at a root, where it carries meaning:
    // "C:\\b.dll" gives "C:\\", since "C:" alone would name the drive's current folder. A path
    // that ends in a separator just loses it.
    struct {
        const char16_t* path;
        const char16_t* folder;
    } folders[] = {
        {u"C:\\a\\b.dll", u"C:\\a"},   {u"C:\\b.dll", u"C:\\"}, {u"\\b", u"\\"},
        {u"/opt/x/lib.so", u"/opt/x"}, {u"C:\\a\\", u"C:\\a"},
    };
    for (const auto& f : folders) {
        std::u16string out;
        EXPECT_EQ(su.FolderOfPath(f.path, &out), fwrc::Ok);
        EXPECT_EQ(out, f.folder);
    }
    std::u16string out = u"kept";
    // A bare name has no folder part. The call fails and leaves the earlier content of out in
    // place.
    EXPECT_LT(su.FolderOfPath(u"name.dll", &out), 0);
    EXPECT_EQ(out, u"kept");

    // A separator is added only where one is missing, an absolute second path replaces the first,
    // and an empty first path adds nothing in front of the name.
    EXPECT_EQ(su.CombinePaths(u"C:\\a", u"b.dll", &out), fwrc::Ok);
    EXPECT_EQ(out, u"C:\\a\\b.dll");
    EXPECT_EQ(su.CombinePaths(u"C:\\a\\", u"b.dll", &out), fwrc::Ok);
    EXPECT_EQ(out, u"C:\\a\\b.dll");
    EXPECT_EQ(su.CombinePaths(u"C:\\a", u"D:\\b.dll", &out), fwrc::Ok);
    EXPECT_EQ(out, u"D:\\b.dll");
    EXPECT_EQ(su.CombinePaths(u"", u"b.dll", &out), fwrc::Ok);
    EXPECT_EQ(out, u"b.dll");
}

} // namespace
