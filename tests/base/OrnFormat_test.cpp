/*
 * Checks that formatting replaces the target text while the appending form keeps it, for results
 * on both sides of the internal buffer sizes.
 */
#include "base/OrnFormat.h"
#include "tests/base/StreamTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(OrnFormat, ShortAndLongTexts)
{
    OrnWideString out = Wide(u"old");
    ASSERT_EQ(OrnFormat(out, u"%d-%s-%x", 42, u"ab", 255), rc::Ok);
    EXPECT_EQ(Text(out), u"42-ab-ff");

    // Past the stack buffer, and past the first heap size so that it doubles.
    for (std::size_t n :
         {std::size_t{511}, std::size_t{512}, std::size_t{4095}, std::size_t{4096}, std::size_t{10000}}) {
        // The brackets add two units to the result: 511 becomes 513 and 4095 becomes 4097.
        const std::u16string long_(n, u'z');
        ASSERT_EQ(OrnFormat(out, u"[%s]", long_.c_str()), rc::Ok) << n;
        EXPECT_EQ(Text(out), u"[" + long_ + u"]");
    }

    ASSERT_EQ(OrnAppendFormat(out = Wide(u"count="), u"%u", 7u), rc::Ok);
    EXPECT_EQ(Text(out), u"count=7");
    // Starts from the "count=7" of the step before, so the long append must also keep those seven
    // units.
    const std::u16string big(5000, u'y');
    ASSERT_EQ(OrnAppendFormat(out, u"%s", big.c_str()), rc::Ok);
    EXPECT_EQ(Text(out), u"count=7" + big);
}

} // namespace
