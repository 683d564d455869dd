/*
 * Checks that string views settle length and null at construction, and that the library's init and
 * destroy calls balance through a process-wide count. The two tests share no state, but the second
 * leaves the count as it found it.
 */
#include "platform/sys/OrnStringRef.h"
#include "platform/sys/OrnSysDll.h"

#include <gtest/gtest.h>

namespace {

TEST(OrnStringRef, ViewsMeasureOnlyWhenAsked)
{
    // Seven units with a zero at index 3, so a measured length (3) and an explicit one (7) cannot
    // agree by chance.
    const char16_t* text = u"abc\0def";
    struct Row {
        const char16_t* pointer;
        std::uint64_t length;
        std::uint64_t expected;
    };
    const Row rows[] = {
        {text, kOrnAllOnes, 3}, // up to the zero
        {text, 7, 7},           // an explicit length is kept, zero or not
        {text, 0, 0},           {nullptr, kOrnAllOnes, 0},
        {nullptr, 5, 0}, // a null pointer is the empty text
    };
    for (const Row& row : rows) {
        const OrnWideStringRef view = OrnWideStringRef::FromPointer(row.pointer, row.length);
        EXPECT_EQ(view.Length(), row.expected);
        EXPECT_NE(view.Data(), nullptr);
        EXPECT_EQ(view.IsEmpty(), row.expected == 0);
    }
    const OrnWideStringRef fromNull = OrnWideStringRef::FromCString(nullptr);
    // Compares addresses, not contents: null must yield the shared empty text itself.
    EXPECT_EQ(fromNull.data, g_ornEmptyWideText);
    EXPECT_EQ(fromNull.length, 0u);
    EXPECT_EQ(OrnNarrowStringRef::FromCString("narrow").length, 6u);
    EXPECT_EQ(OrnNarrowStringRef::FromPointer(nullptr, 3).Data(), g_ornEmptyNarrowText);
}

TEST(OrnSysDll, InitialisationIsCounted)
{
    // The count may already be above zero here, so later checks are relative to it.
    const std::uint32_t before = OrnSysDllInitCount();
    ASSERT_EQ(InternalInitializeOrnSysDll(), 0);
    ASSERT_EQ(InternalInitializeOrnSysDll(), 0);
    EXPECT_EQ(OrnSysDllInitCount(), before + 2);
    EXPECT_TRUE(OrnNtdllIsTableInitialized());
    InternalDestroyOrnSysDll();
    InternalDestroyOrnSysDll();
    EXPECT_EQ(OrnSysDllInitCount(), before);
    // With a nonzero start, an extra destroy would drop an initialisation this test does not own.
    if (before == 0) {
        InternalDestroyOrnSysDll(); // an unbalanced destroy does not wrap the count
        EXPECT_EQ(OrnSysDllInitCount(), 0u);
    }
    EXPECT_EQ(OrnNtdllForceInitialize(), 0);
    EXPECT_TRUE(OrnNtdllIsTableInitialized());
}

} // namespace
