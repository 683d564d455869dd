#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include "document/Utf16Order.h"

namespace {

int Sign(int value)
{
    return (value > 0) - (value < 0);
}

// The inline key order agrees with the byte comparison of the UTF-16LE text
// on texts that differ in the low byte, in the high byte only, in both, and
// in length, including the units whose bytes compare the other way round
// from their values (U+0100 before U+0001 before U+00FF).
TEST(Utf16Order, AgreesWithTheByteComparisonOfTheLittleEndianText)
{
    const char16_t alphabet[] = {0x0001, 0x0100, 0x0101, 0x00FF, 0xFF00, 0xFFFF, u'a', u'b', u'B', 0xD83D, 0xDE00};
    std::mt19937 rng(17);
    int orderedPairs = 0;
    for (int n = 0; n < 20000; ++n) {
        std::u16string a;
        std::u16string b;
        const int length = static_cast<int>(rng() % 5);
        for (int k = 0; k < length; ++k) {
            a.push_back(alphabet[rng() % std::size(alphabet)]);
        }
        b = a.substr(0, rng() % (a.size() + 1));
        const int extra = static_cast<int>(rng() % 3);
        for (int k = 0; k < extra; ++k) {
            b.push_back(alphabet[rng() % std::size(alphabet)]);
        }
        const int expected = Sign(CompareUtf16Ranges(a.data(), a.data() + a.size(), b.data(), b.data() + b.size()));
        ASSERT_EQ(docorder::CompareUtf16(a, b), expected);
        ASSERT_EQ(docorder::CompareUtf16(b, a), -expected);
        ASSERT_EQ(docorder::Utf16Less()(a, b), expected < 0);
        orderedPairs += expected != 0 ? 1 : 0;
    }
    EXPECT_GT(orderedPairs, 10000);
    EXPECT_TRUE(docorder::Utf16Less()(u"\u0100", u"\u0001"));
    EXPECT_TRUE(docorder::Utf16Less()(u"\u0001", u"\u00FF"));
    EXPECT_TRUE(docorder::Utf16Less()(u"B", u"a"));
    EXPECT_TRUE(docorder::Utf16Less()(u"a", u"ab"));
}

} // namespace
