/*
 * Checks OrnGuidUtils::Parse from both sides: accepted text must yield the exact field values, and
 * refused text must yield kBadData with the checked output fields unchanged.
 */
#include "platform/sys/OrnGuidUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr std::int32_t kBadData = static_cast<std::int32_t>(0xE0010045u);

TEST(OrnGuidUtilsParse, ReadsTheTextFormWithOrWithoutBraces)
{
    for (const std::u16string text : {u"6B29FC40-CA47-1067-B31D-00DD010662DA", u"{6b29fc40-ca47-1067-b31d-00dd010662da}"}) {
        GUID g{};
        ASSERT_EQ(OrnGuidUtils::Parse(text.data(), text.size(), g), 0);
        EXPECT_EQ(g.Data1, 0x6B29FC40u);
        EXPECT_EQ(g.Data2, 0xCA47u);
        EXPECT_EQ(g.Data3, 0x1067u);
        // The last eight bytes are compared in text order, while Data1 to Data3 are compared as
        // integers.
        const std::uint8_t data4[8] = {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
        EXPECT_EQ(std::memcmp(g.Data4, data4, 8), 0);
    }
}

TEST(OrnGuidUtilsParse, RefusesEveryOtherShapeAndLeavesTheOutputAlone)
{
    const std::u16string bad[] = {
        u"",
        u"acct-1",
        u"6B29FC40-CA47-1067-B31D-00DD010662D",   // one digit short
        u"6B29FC40-CA47-1067-B31D-00DD010662DAA", // one too many
        u"6B29FC40_CA47-1067-B31D-00DD010662DA",  // wrong separator
        u"6B29FC4G-CA47-1067-B31D-00DD010662DA",  // not hexadecimal
        u"{6B29FC40-CA47-1067-B31D-00DD010662DA", // open brace only
    };
    for (const std::u16string& text : bad) {
        // Nonzero starting values make a partial write or a clearing of the output visible.
        GUID g{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        EXPECT_EQ(OrnGuidUtils::Parse(text.data(), text.size(), g), kBadData);
        EXPECT_EQ(g.Data1, 1u);
        EXPECT_EQ(g.Data4[7], 11);
    }
    GUID g{};
    // 36 is the length of the unbraced form, so the length gives no reason to refuse.
    EXPECT_EQ(OrnGuidUtils::Parse(nullptr, 36, g), kBadData);
}

} // namespace
