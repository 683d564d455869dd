#include "base/strings/OrnNarrowString.h"
#include "platform/nt/ProcessHeap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string UsedBytes(OrnNarrowString& s)
{
    return s.UsedUnits() == 0 ? std::string() : std::string(s.StorageBegin(), s.UsedUnits());
}

// The building step copies exactly the range: no terminator is added, the
// storage is reserved to the count (beyond the inline room), and a range
// that carries its own zero makes a whole string.
TEST(OrnNarrowStringAssignRaw, CopiesExactlyTheRangeWithoutTerminator)
{
    struct Case {
        std::string bytes;
        std::uint64_t capacity; // expected storage after the call
        std::uint64_t length;   // Length() as the used units give it
    };
    const std::string longWithZero = std::string(39, 'x') + '\0';
    const Case cases[] = {
        {std::string("abc\0", 4), 4, 3},   // its own terminator: a whole string
        {"abcd", 4, 3},                    // no zero: the last byte is not text
        {longWithZero, 40, 39},            // heap storage of exactly the count
        {std::string(33, 'y'), 33, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        OrnNarrowString s;
        ASSERT_EQ(s.AssignRaw(c.bytes.data(), c.bytes.data() + c.bytes.size()), 0u);
        EXPECT_EQ(UsedBytes(s), c.bytes);
        EXPECT_EQ(s.Length(), c.length);
        if (c.capacity > OrnNarrowString::kInlineUnits) {
            EXPECT_FALSE(s.UsesInlineStorage());
            EXPECT_EQ(s.Capacity(), c.capacity);
        } else {
            EXPECT_GE(s.Capacity(), c.capacity);
        }
    }
    // Assign of the same bytes adds the terminator that AssignRaw leaves out.
    const std::string text = "hello";
    OrnNarrowString raw;
    OrnNarrowString whole;
    ASSERT_EQ(raw.AssignRaw(text.data(), text.data() + text.size()), 0u);
    ASSERT_EQ(whole.Assign(text.data(), text.data() + text.size()), 0u);
    EXPECT_EQ(raw.UsedUnits(), text.size());
    EXPECT_EQ(whole.UsedUnits(), text.size() + 1);
}

TEST(OrnNarrowStringAssignRaw, EmptyRangeEmptiesAndOwnTextMayBeTheSource)
{
    OrnNarrowString s;
    const std::string text = "a text longer than the inline room";
    ASSERT_EQ(s.Assign(text.data(), text.data() + text.size()), 0u);
    // A range inside the string's own heap text: the bytes move to the front.
    const char* tail = s.Data() + 2;
    ASSERT_EQ(s.AssignRaw(tail, tail + 5), 0u);
    EXPECT_EQ(UsedBytes(s), "text ");

    ASSERT_EQ(s.AssignRaw(text.data(), text.data()), 0u);
    EXPECT_EQ(s.UsedUnits(), 0u);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_STREQ(s.Data(), "");
}

TEST(OrnNarrowStringAssignRaw, FailedGrowthKeepsTheOldText)
{
    OrnNarrowString s;
    const std::string before = "kept";
    ASSERT_EQ(s.Assign(before.data(), before.data() + before.size()), 0u);
    const std::string big(100, 'z');
    ProcessHeapFaults faults;
    faults.FailNthAllocation(1);
    EXPECT_EQ(s.AssignRaw(big.data(), big.data() + big.size()), 0xE0010001u);
    EXPECT_TRUE(faults.Fired());
    EXPECT_STREQ(s.Data(), "kept");
    EXPECT_EQ(s.Length(), 4u);
}

} // namespace
