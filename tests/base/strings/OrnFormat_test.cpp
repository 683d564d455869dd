/*
 * Tests printf-style formatting into wide strings by running the same format and arguments through
 * the C library and comparing the results. Formats are written once in ASCII: they are widened for
 * OrnFormat and, where 8-bit text is involved, translated for snprintf. Output lengths are chosen
 * around the sizes at which the formatting buffer has to grow. Formatting depends on the framework
 * object, which the fixture sets up for each test.
 */
#include "base/strings/OrnFormat.h"
#include "base/components/OrnFrameworkObject.h"
#include "tests/common/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// OrnFormat returns WrongState without the framework object, so it has to exist before a test body
// runs.
class OrnFormatTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitFrameworkObject(), rc::Ok); }
    // The last test releases the object itself, so for that test this is a second release.
    void TearDown() override { ReleaseFrameworkObject(); }
};

// Widens byte by byte, so it is meant for ASCII input.
std::u16string Widen(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// The C library's name for 8-bit text: %S of our formats is its %s.
std::string ToCFormat(const char* format)
{
    std::string c = format;
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (c[i] != '%') {
            continue;
        }
        std::size_t j = i + 1;
        // Skips flags, width and precision to reach the conversion letter: in "%-505S" j stops at
        // the S.
        while (j < c.size() && std::strchr("-+ 0#123456789.*", c[j]) != nullptr) {
            ++j;
        }
        if (j < c.size() && c[j] == 'S') {
            c[j] = 's';
        }
        // Continuing after the conversion letter keeps "%%" together, so the S in "%%S" stays
        // plain text.
        i = j;
    }
    return c;
}

// The same format and arguments through OrnFormat and through the C
// library's snprintf (ASCII formats and results; 8-bit texts as %S).
template <class... Args>
void ExpectLikeSnprintf(const char* format, Args... args)
{
    const std::string cFormat = ToCFormat(format);
    // The first call only measures. The buffer then gets one more byte for the terminator snprintf
    // writes, and the resize removes it again.
    const int needed = std::snprintf(nullptr, 0, cFormat.c_str(), args...);
    ASSERT_GE(needed, 0) << format;
    std::string expected(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(expected.data(), expected.size(), cFormat.c_str(), args...);
    expected.resize(static_cast<std::size_t>(needed));

    // The previous text shows that OrnFormat replaces the target instead of appending to it.
    OrnWideString out = Wide(u"previous");
    const std::u16string wideFormat = Widen(format);
    ASSERT_EQ(OrnFormat(out, wideFormat.c_str(), args...), rc::Ok) << format;
    EXPECT_EQ(Text(out), Widen(expected)) << format;
}

// A %s row: the wide text goes to OrnFormat, its ASCII twin to snprintf.
void ExpectTextLikeSnprintf(const char* format, const std::string& ascii)
{
    const int needed = std::snprintf(nullptr, 0, format, ascii.c_str());
    ASSERT_GE(needed, 0) << format;
    std::string expected(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(expected.data(), expected.size(), format, ascii.c_str());
    expected.resize(static_cast<std::size_t>(needed));

    OrnWideString out;
    const std::u16string wideFormat = Widen(format);
    const std::u16string wideText = Widen(ascii);
    ASSERT_EQ(OrnFormat(out, wideFormat.c_str(), wideText.c_str()), rc::Ok) << format;
    EXPECT_EQ(Text(out), Widen(expected)) << format << " (" << ascii.size() << " chars)";
}

TEST_F(OrnFormatTest, IntegersAgreeWithSnprintf)
{
    ExpectLikeSnprintf("%d|%i", 0, -1);
    ExpectLikeSnprintf("%d %d", INT_MIN, INT_MAX);
    ExpectLikeSnprintf("[%+d] [% d] [%+d]", 5, 42, -7);
    ExpectLikeSnprintf("[%05d] [%-6d] [%6d]", -42, 7, -7);
    // Precision sets the minimum digits and width pads around them: -5 with %8.3d gives four
    // spaces and "-005".
    ExpectLikeSnprintf("[%.3d] [%8.3d] [%-8.3d]", 5, -5, 12);
    ExpectLikeSnprintf("%u %u", 0u, 4294967295u);
    ExpectLikeSnprintf("%x %X %#x %#X %08X", 0xdeadbeefu, 0xdeadbeefu, 255u, 255u, 0xABCu);
    ExpectLikeSnprintf("%lld %lld %llu", LLONG_MIN, LLONG_MAX, ULLONG_MAX);
    ExpectLikeSnprintf("%llx %#llX", 0x123456789abcdefULL, 0xfedcba987654321ULL);
    ExpectLikeSnprintf("%ld %lu", -123456789L, 123456789UL);
    ExpectLikeSnprintf("%zu %zx", static_cast<std::size_t>(1) << 40, static_cast<std::size_t>(4096));
    ExpectLikeSnprintf("%hd %hu", -3, 65535);
    // Each star takes an int argument ahead of its value: 10, 3 is width 10 for the value 3, and
    // 4, 9 prints "0009".
    ExpectLikeSnprintf("[%*d] [%-*d] [%.*d]", 10, 3, 10, 3, 4, 9);
    ExpectLikeSnprintf("%c%c%c 100%%", 'a', 'Z', '0');
}

TEST_F(OrnFormatTest, LongOutputsGrowTheBufferAndAgreeWithSnprintf)
{
    // Around the stack buffer (511 units fit), the first heap size (4095 fit)
    // and beyond, where the heap buffer doubles: padded texts with numbers
    // after them.
    for (int width : {508, 509, 510, 511, 4092, 4093, 4094, 4095, 8191, 8192, 20000}) {
        // Both formats give exactly width units. Here the text is padded to width - 3 and "123"
        // follows; below, "<", width - 6 units, "+007" and ">" add up to the same.
        const std::string right = "%" + std::to_string(width - 3) + "S%d";
        ExpectLikeSnprintf(right.c_str(), "x", 123);
        const std::string left = "<%-" + std::to_string(width - 6) + "S%+.3d>";
        ExpectLikeSnprintf(left.c_str(), "left", 7);
    }
    // ULLONG_MAX has 20 digits, so the precision of 140 adds 120 zeros and the width ten spaces.
    ExpectLikeSnprintf("%150d|%-150x|%150.140llu", -1, 0xbeefu, ULLONG_MAX);
    for (std::size_t n :
         {std::size_t{509}, std::size_t{510}, std::size_t{511}, std::size_t{512}, std::size_t{4093},
          std::size_t{4094}, std::size_t{4095}, std::size_t{4096}, std::size_t{10000}}) {
        std::string text(n, 'q');
        // The single M makes a lost or repeated piece visible in an otherwise uniform text.
        text[n / 2] = 'M';
        // The brackets add two units: 509 characters give 511, the last length that fits the stack
        // buffer, and 510 give 512.
        ExpectTextLikeSnprintf("[%s]", text);
        ExpectTextLikeSnprintf("%.300s", text);
        ExpectTextLikeSnprintf("%5000s", text);
    }
}

TEST_F(OrnFormatTest, AppendKeepsTheTextAndFailuresLeaveItAlone)
{
    OrnWideString out = Wide(u"old");
    ASSERT_EQ(OrnFormat(out, u"%d-%s-%x", 42, u"ab", 255), rc::Ok);
    EXPECT_EQ(Text(out), u"42-ab-ff");

    out = Wide(u"count=");
    ASSERT_EQ(OrnAppendFormat(out, u"%u", 7u), rc::Ok);
    EXPECT_EQ(Text(out), u"count=7");
    // 5000 units exceed both the stack buffer and the first heap size, so appending is tested with
    // a growing buffer too.
    const std::u16string big(5000, u'y');
    ASSERT_EQ(OrnAppendFormat(out, u"%s", big.c_str()), rc::Ok);
    EXPECT_EQ(Text(out), u"count=7" + big);

    // UTF-16 text passes unchanged; 8-bit text through %S.
    ASSERT_EQ(OrnFormat(out, u"%s|%S", u"gr\u00fc\u00df \U0001F600", "plain"), rc::Ok);
    EXPECT_EQ(Text(out), u"gr\u00fc\u00df \U0001F600|plain");

    // Without the framework's string utilities nothing is formatted.
    ReleaseFrameworkObject();
    out = Wide(u"kept");
    EXPECT_EQ(OrnFormat(out, u"%d", 1), rc::WrongState);
    EXPECT_EQ(OrnAppendFormat(out, u"%d", 1), rc::WrongState);
    EXPECT_EQ(Text(out), u"kept");
    // The framework object is still released here, so BadArgument shows that the null format is
    // detected first.
    EXPECT_EQ(OrnFormat(out, nullptr), rc::BadArgument);
}

} // namespace
