/*
 * Tests the wide and narrow string classes and the pair built from two wide strings: how storage
 * grows, how text is edited, compared, swapped and moved, and what remains after a failed
 * allocation. Short texts live inside the object and longer ones in a heap block, so many cases
 * are repeated for a string without storage, an inline one and one on the heap. Used units include
 * the terminator, while the length leaves it out. A fault object makes heap calls fail or forbids
 * growth in place; it is created after the starting text is set, where that setup must not be
 * affected. Tables hold the exact boundaries, and random edits are checked against the standard
 * string.
 */
#include "base/strings/OrnNarrowString.h"
#include "base/strings/OrnWideString.h"
#include "base/strings/StringPair.h"
#include "platform/nt/ProcessHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::u16string Text(const OrnWideString& s)
{
    return std::u16string(s.Data(), s.Length());
}
std::string Text(const OrnNarrowString& s)
{
    return std::string(s.Data(), s.Length());
}

// An empty text passes an empty range, which leaves the string without even a terminator; tests
// that need an untouched string skip this call.
OrnCode Set(OrnWideString& s, const std::u16string& text)
{
    return s.AssignRange(text.data(), text.data() + text.size());
}

// The letters run through the alphabet and start again after 26, so a shifted or partly copied
// text differs from the expected one. Units(3) is "abc".
std::u16string Units(std::size_t n, char16_t first = u'a')
{
    std::u16string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(static_cast<char16_t>(first + i % 26));
    }
    return s;
}

// True when the storage lies inside the object itself.
template <class S>
bool StorageIsInsideObject(S& s)
{
    const auto* p = reinterpret_cast<const char*>(s.StorageBegin());
    const auto* self = reinterpret_cast<const char*>(&s);
    return p >= self && p < self + sizeof(S);
}

// Checks the invariants every operation must keep.
template <class S>
void ExpectInvariants(S& s)
{
    // A string without storage has a null begin and must not claim to be inline.
    EXPECT_EQ(s.UsesInlineStorage(), s.StorageBegin() != nullptr && StorageIsInsideObject(s));
    EXPECT_LE(s.UsedUnits(), s.Capacity());
    if (s.UsedUnits() != 0) {
        // Whenever a unit is in use, the last one is the terminator, which stands at index
        // Length().
        EXPECT_EQ(s.Data()[s.Length()], 0);
    } else {
        EXPECT_EQ(s.Length(), 0u);
    }
    // Callers may read Data() without a null check, even on a string that has no storage.
    EXPECT_NE(s.Data(), nullptr);
}

// One growth request and the capacity it must lead to; capacities are in units and include room
// for the terminator.
struct GrowthRow {
    const char* what;
    std::size_t initialLength; // text already in the string (0: a new string)
    std::uint64_t reserve;
    bool exact;
    bool denyInPlace;
    std::uint64_t expectedCapacity;
    bool expectInline;
};

TEST(OrnWideStringGrowth, CapacityTable)
{
    // A request that needs a new block is rounded up unless it is exact. Below 256 bytes the block
    // gets 129 units; from there on it gets half as much again: 127 units (254 bytes) give 129,
    // 128 units (256 bytes) give 192, and 300 give 450. Growing in place adds no reserve, and a
    // request that already fits changes nothing.
    const GrowthRow rows[] = {
        {"new string, small request stays inline", 0, 10, false, true, 16, true},
        {"new string, 16 units stays inline", 0, 16, false, true, 16, true},
        {"inline string asking 20 gets 129", 3, 20, false, true, 129, false},
        {"heap string asking 20 gets 129", 16, 20, false, true, 129, false},
        {"exact request is met exactly", 3, 20, true, true, 20, false},
        {"127 units still get 129", 3, 127, false, true, 129, false},
        {"128 units (256 bytes) grow by half", 3, 128, false, true, 192, false},
        {"131-unit block asked for 132 gets 198", 130, 132, false, true, 198, false},
        {"300 units grow by half", 16, 300, false, true, 450, false},
        {"in place growth gives exactly the request", 16, 18, false, false, 18, false},
        {"already large enough", 130, 100, false, true, 131, false},
    };
    for (const GrowthRow& row : rows) {
        SCOPED_TRACE(row.what);
        OrnWideString s;
        const std::u16string text = Units(row.initialLength);
        if (!text.empty()) {
            ASSERT_EQ(Set(s, text), rc::Ok);
        }
        // Created after the text is set, so that only Reserve runs under the denied in-place
        // growth.
        ProcessHeapFaults faults;
        faults.DenyInPlaceGrowth(row.denyInPlace);
        ASSERT_EQ(s.Reserve(row.reserve, row.exact), rc::Ok);
        EXPECT_EQ(s.Capacity(), row.expectedCapacity);
        EXPECT_EQ(s.UsesInlineStorage(), row.expectInline);
        EXPECT_EQ(Text(s), text);
        ExpectInvariants(s);
    }
}

TEST(OrnWideStringGrowth, AssignAndAppendFollowThePolicy)
{
    ProcessHeapFaults faults;
    faults.DenyInPlaceGrowth(true);
    OrnWideString s;
    ASSERT_EQ(Set(s, Units(15)), rc::Ok);
    EXPECT_TRUE(s.UsesInlineStorage());
    EXPECT_EQ(faults.Allocations(), 0u); // 15 characters never touch the heap

    ASSERT_EQ(Set(s, Units(16)), rc::Ok);
    EXPECT_FALSE(s.UsesInlineStorage());
    // Assigning asks for exactly the text and its terminator, 16 + 1, without the rounding that
    // appending uses.
    EXPECT_EQ(s.Capacity(), 17u);

    ASSERT_EQ(Set(s, Units(130)), rc::Ok);
    EXPECT_EQ(s.Capacity(), 131u);
    ASSERT_EQ(s.PushBack(u'!'), rc::Ok);
    // The 131-unit block is full, so one more unit needs 132, and half of that on top gives 198.
    EXPECT_EQ(s.Capacity(), 198u);
    EXPECT_EQ(Text(s), Units(130) + u"!");

    // With room in the block, the same append grows in place and keeps the block.
    faults.DenyInPlaceGrowth(false);
    OrnWideString t;
    ASSERT_EQ(Set(t, Units(16)), rc::Ok); // 34 bytes, room for 24 units
    const char16_t* before = t.StorageBegin();
    ASSERT_EQ(t.PushBack(u'x'), rc::Ok);
    EXPECT_EQ(t.StorageBegin(), before);
    // Growing in place takes just the 18 units needed: 16, the new one and the terminator.
    EXPECT_EQ(t.Capacity(), 18u);
}

TEST(OrnNarrowStringGrowth, CapacityTable)
{
    struct Row {
        std::size_t initialLength;
        std::uint64_t reserve;
        bool exact;
        std::uint64_t expected;
    };
    // The byte string follows the same policy with one-byte units: a new block below 256 bytes
    // gets 257, so 255 gives 257, while 256 gives 384 and 302 gives 453. An initial length of 16
    // already needs 17 bytes and so starts on the heap.
    const Row rows[] = {
        {0, 16, false, 16},   {3, 20, false, 257}, {16, 20, false, 257},   {3, 255, false, 257},
        {3, 256, false, 384}, {3, 20, true, 20},   {300, 302, false, 453},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reserve);
        OrnNarrowString s;
        const std::string text(row.initialLength, 'q');
        ASSERT_EQ(s.Assign(text.data(), text.data() + text.size()), rc::Ok);
        ProcessHeapFaults faults;
        faults.DenyInPlaceGrowth(true);
        ASSERT_EQ(s.Reserve(row.reserve, row.exact), rc::Ok);
        EXPECT_EQ(s.Capacity(), row.expected);
        EXPECT_EQ(Text(s), text);
    }
}

TEST(OrnWideString, EmptyAndTerminatorOnlyStates)
{
    OrnWideString s;
    // Without used units, Data() answers a shared empty text instead of null.
    EXPECT_EQ(s.Data(), g_ornEmptyWideText);
    EXPECT_EQ(s.AsStringRef().data, g_ornEmptyWideText);
    ASSERT_EQ(Set(s, u"abc"), rc::Ok);
    const char16_t* empty = u"";
    ASSERT_EQ(s.AssignRange(empty, empty), rc::Ok);
    EXPECT_EQ(s.UsedUnits(), 0u); // begin == end: no terminator stored
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.Data(), g_ornEmptyWideText);

    // Setting the length to 0 differs from assigning an empty range: it stores a terminator. Both
    // states count as empty, and AsStringRef() points to the shared empty text in this one too.
    ASSERT_EQ(s.SetLength(0), rc::Ok);
    EXPECT_EQ(s.UsedUnits(), 1u); // only the terminator
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.AsStringRef().length, 0u);
    EXPECT_EQ(s.AsStringRef().data, g_ornEmptyWideText);
    ExpectInvariants(s);

    // Appending an empty range to a string without storage gives it its terminator.
    OrnWideString t;
    ASSERT_EQ(t.AppendRange(empty, empty), rc::Ok);
    EXPECT_EQ(t.UsedUnits(), 1u);
}

TEST(OrnWideString, SetLengthMeasuresUpToTheStoredZero)
{
    OrnWideString s;
    ASSERT_EQ(s.SetLength(kOrnAllOnes), rc::Ok); // no used unit: length 0
    EXPECT_EQ(s.UsedUnits(), 1u);

    ASSERT_EQ(Set(s, Units(40)), rc::Ok);
    s.StorageBegin()[7] = 0; // a writer put a shorter text into the storage
    // All ones asks the string to find its own length. The zero now stands at index 7, so
    // "abcdefg" remains, and the old units behind it no longer count.
    ASSERT_EQ(s.SetLength(kOrnAllOnes), rc::Ok);
    EXPECT_EQ(Text(s), Units(7));

    // Growing the length keeps the stored units and terminates after them.
    ASSERT_EQ(Set(s, u"abc"), rc::Ok);
    // Shortening writes a new terminator at index 2, over the c.
    ASSERT_EQ(s.SetLength(2), rc::Ok);
    EXPECT_EQ(Text(s), u"ab");
    ASSERT_EQ(s.SetLength(300), rc::Ok);
    EXPECT_EQ(s.Length(), 300u);
    // Like assigning, SetLength takes exactly what it needs: 300 units and the terminator. The
    // test asserts nothing about the new units in between.
    EXPECT_EQ(s.Capacity(), 301u);
    EXPECT_EQ(s.Data()[0], u'a');
    EXPECT_EQ(s.Data()[300], 0);
}

TEST(OrnWideString, EraseTable)
{
    struct Row {
        std::uint64_t position;
        std::uint64_t count;
        const char16_t* expected;
    };
    // Counts are limited to what follows the position, and a position at or past the end erases
    // nothing. In the last row a plain sum would wrap: 5 + (2^64 - 3) is 2 in 64 bits, yet only
    // the f may go.
    const Row rows[] = {
        {2, kOrnAllOnes, u"ab"}, {4, 10, u"abcd"},  {0, 2, u"cdef"},       {2, 2, u"abef"},
        {9, 1, u"abcdef"},       {3, 0, u"abcdef"}, {0, kOrnAllOnes, u""}, {5, kOrnAllOnes - 2, u"abcde"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.position << "," << row.count);
        OrnWideString s;
        ASSERT_EQ(Set(s, u"abcdef"), rc::Ok);
        s.Erase(row.position, row.count);
        EXPECT_EQ(Text(s), row.expected);
        ExpectInvariants(s);
    }
    OrnWideString empty;
    empty.Erase(0, 3);
    // Erasing from a string without storage does not give it a terminator.
    EXPECT_EQ(empty.UsedUnits(), 0u);
}

TEST(OrnWideString, FindTable)
{
    OrnWideString s;
    // The text is 7 units long, with backslashes at 2 and 6 and "ab" at 0 and 4; the expected
    // positions below refer to these indexes.
    ASSERT_EQ(Set(s, u"ab\\cab\\"), rc::Ok);
    struct Row {
        const char16_t* needle;
        std::uint64_t n;
        std::uint64_t start;
        std::uint64_t expected;
    };
    const Row rows[] = {
        {u"ab", 2, 0, 0},
        {u"ab", 2, 1, 4},
        {u"ab", 2, 4, 4},
        {u"ab", 2, 5, kOrnAllOnes},
        {u"b\\", 2, 2, 5},
        {u"", 0, 99, 99},                   // an empty needle answers the start, even beyond the text
        {u"ab\\cab\\x", 8, 0, kOrnAllOnes}, // longer than the text
        {u"a", 1, 7, kOrnAllOnes},          // start at the length
        {u"\\", 1, 6, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.n << "@" << row.start);
        // The answer counts from the beginning of the text, not from the start position: "ab"
        // searched from 1 is found at 4.
        EXPECT_EQ(s.FindFrom(row.needle, row.n, row.start), row.expected);
    }
    EXPECT_EQ(s.Find(u"cab"), 3u);
    EXPECT_EQ(s.Find(u"zz"), kOrnAllOnes);
    EXPECT_EQ(s.FindBackslash(0), 2u);
    EXPECT_EQ(s.FindBackslash(3), 6u);
    // Starting at the length finds nothing, which lets a loop over the separators go on from one
    // past the last hit.
    EXPECT_EQ(s.FindBackslash(7), kOrnAllOnes);
    OrnWideString empty;
    EXPECT_EQ(empty.FindBackslash(0), kOrnAllOnes);
    EXPECT_EQ(empty.Find(u"a"), kOrnAllOnes);
}

TEST(OrnWideString, CompareIsByteOrderOfUtf16LE)
{
    struct Row {
        std::u16string a;
        std::u16string b;
        int sign;
    };
    const Row rows[] = {
        {u"B", u"a", -1},                                      // 42 00 before 61 00
        {u"ab", u"a", 1},                                      // longer after a common prefix
        {u"a", u"ab", -1},         {u"\u0100", u"\u0001", -1}, // 00 01 before 01 00: not code-unit order
        {u"\u00FF", u"\u0100", 1}, {u"", u"", 0},
        {u"abc", u"abc", 0},       {u"", u"a", -1},
    };
    for (const Row& row : rows) {
        OrnWideString a;
        OrnWideString b;
        ASSERT_EQ(Set(a, row.a), rc::Ok);
        ASSERT_EQ(Set(b, row.b), rc::Ok);
        const int result = OrnWideStringCompare(a, b);
        // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 before the
        // comparison.
        EXPECT_EQ((result > 0) - (result < 0), row.sign);
        EXPECT_EQ(OrnWideStringLess(a, b), row.sign < 0);
        EXPECT_EQ(OrnWideStringEqual(a, b), row.sign == 0);
        // The same text is passed once as zero-terminated and once with its count; both must agree
        // with the comparison of two strings.
        EXPECT_EQ(a.LessThan(row.b.c_str(), kOrnAllOnes), row.sign < 0);
        EXPECT_EQ(a.LessThan(row.b.data(), row.b.size()), row.sign < 0);
    }
}

// Sorting with OrnWideStringLess equals sorting the texts' UTF-16LE bytes.
TEST(OrnWideString, LessSortsLikeUtf16LEBytes)
{
    std::mt19937 rng(7);
    // The units are picked so that byte order and numeric order disagree: 0x4100 is stored as 00
    // 41 and sorts before 0x0001, stored as 01 00.
    const char16_t alphabet[] = {0x0001, 0x0041, 0x0061, 0x00FF, 0x0100,
                                 0x0141, 0x4100, 0xD83D, 0xDE00, 0xFFFF};
    std::vector<std::u16string> texts;
    for (int i = 0; i < 300; ++i) {
        std::u16string t;
        // With at most four units from ten values, the 300 texts include prefixes of each other,
        // and the empty text is possible too.
        const int n = static_cast<int>(rng() % 5);
        for (int k = 0; k < n; ++k) {
            t.push_back(alphabet[rng() % (sizeof(alphabet) / sizeof(alphabet[0]))]);
        }
        texts.push_back(t);
    }
    auto bytes = [](const std::u16string& t) {
        std::vector<unsigned char> b;
        for (char16_t u : t) {
            b.push_back(static_cast<unsigned char>(u & 0xFF));
            b.push_back(static_cast<unsigned char>(u >> 8));
        }
        return b;
    };
    std::vector<std::u16string> expected = texts;
    // The expected order comes from comparing plain byte vectors, so it does not rely on the
    // comparison under test.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const std::u16string& a, const std::u16string& b) { return bytes(a) < bytes(b); });
    std::vector<OrnWideString> strings(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(Set(strings[i], texts[i]), rc::Ok);
    }
    // Sorting also moves the strings about, so their text has to survive being moved between
    // elements.
    std::stable_sort(strings.begin(), strings.end(), OrnWideStringLess);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(Text(strings[i]), expected[i]) << i;
    }
}

TEST(OrnWideString, SubstringClampsAndCutsInPlace)
{
    OrnWideString source;
    ASSERT_EQ(Set(source, u"abcdef"), rc::Ok);
    struct Row {
        std::uint64_t position;
        std::uint64_t count;
        const char16_t* expected;
    };
    // A position past the end gives an empty text, and a count is cut to what is left: {4, 100} on
    // "abcdef" gives "ef".
    const Row rows[] = {
        {1, 3, u"bcd"}, {4, 100, u"ef"}, {10, 2, u""}, {0, kOrnAllOnes, u"abcdef"}, {6, 1, u""},
    };
    for (const Row& row : rows) {
        OrnWideString target;
        ASSERT_EQ(Set(target, u"old text"), rc::Ok);
        ASSERT_EQ(OrnWideString::Substring(source, row.position, row.count, target), rc::Ok);
        EXPECT_EQ(Text(target), row.expected);

        // Source and target are now the same object, so the wanted units have to reach the front
        // before the rest is cut off.
        OrnWideString same;
        ASSERT_EQ(Set(same, Units(40)), rc::Ok);
        // On 40 units the rows give other results than on six: {10, 2} is now inside the text and
        // gives "kl", and {4, 100} gives the last 36 units.
        const std::u16string expected = Units(40).substr(std::min<std::uint64_t>(row.position, 40),
                                                         std::min<std::uint64_t>(row.count, 40));
        ASSERT_EQ(OrnWideString::Substring(same, row.position, row.count, same), rc::Ok);
        EXPECT_EQ(Text(same), expected);
        ExpectInvariants(same);
    }
}

// Every combination of no storage, inline storage and heap block on both sides.
TEST(OrnWideString, SwapStorageNeverAllocatesAndKeepsInvariants)
{
    const std::u16string texts[] = {u"", u"short", Units(50)};
    for (const std::u16string& x : texts) {
        for (const std::u16string& y : texts) {
            OrnWideString a;
            OrnWideString b;
            // An empty text skips the assignment, so the string stays as constructed, without
            // storage.
            if (!x.empty()) {
                ASSERT_EQ(Set(a, x), rc::Ok);
            }
            if (!y.empty()) {
                ASSERT_EQ(Set(b, y), rc::Ok);
            }
            const bool aOnHeap = a.StorageBegin() != nullptr && !a.UsesInlineStorage();
            const char16_t* aBlock = a.StorageBegin();
            ProcessHeapFaults faults;
            // If a swap did allocate, the call would fail here as well as being counted below.
            faults.FailAllAllocationsFrom(1);
            OrnWideString::SwapStorage(a, b);
            EXPECT_EQ(faults.Allocations(), 0u);
            EXPECT_EQ(Text(a), y);
            EXPECT_EQ(Text(b), x);
            if (aOnHeap) {
                EXPECT_EQ(b.StorageBegin(), aBlock); // heap blocks change owner
            }
            ExpectInvariants(a);
            ExpectInvariants(b);
        }
    }
}

TEST(OrnWideString, MovesLeaveTheSourceEmpty)
{
    OrnWideString a;
    ASSERT_EQ(Set(a, u"inline"), rc::Ok);
    // Moving a string onto itself must not empty it, although the source of a move is normally
    // left empty.
    ASSERT_EQ(a.MoveAssign(a), rc::Ok);
    EXPECT_EQ(Text(a), u"inline");

    OrnWideString b;
    ASSERT_EQ(Set(b, Units(40)), rc::Ok);
    // The target gives up a heap text of 40 units for a short inline one.
    ASSERT_EQ(b.MoveAssign(a), rc::Ok);
    EXPECT_EQ(Text(b), u"inline");
    EXPECT_TRUE(a.IsEmpty());
    ExpectInvariants(a);
    ExpectInvariants(b);

    OrnWideString c(std::move(b));
    EXPECT_EQ(Text(c), u"inline");
    // Inline units lie inside the source object, so they have to be copied into the storage of the
    // new one; there is no block to hand over.
    EXPECT_TRUE(c.UsesInlineStorage());
    EXPECT_TRUE(b.IsEmpty());
    ExpectInvariants(c);

    // A string that was moved from can be filled again.
    ASSERT_EQ(Set(a, Units(40)), rc::Ok);
    c.TakeFrom(a);
    EXPECT_EQ(Text(c), Units(40));
    // The 40 units arrive in a heap block, so the target no longer uses its inline room.
    EXPECT_FALSE(c.UsesInlineStorage());
}

TEST(OrnWideString, AssignToItselfAndInsertLineFeed)
{
    OrnWideString s;
    ASSERT_EQ(Set(s, Units(30)), rc::Ok);
    // Source and target share their storage here, so the text must not be dropped before it is
    // copied.
    ASSERT_EQ(s.Assign(s), rc::Ok);
    EXPECT_EQ(Text(s), Units(30));

    OrnWideString t;
    // Works on a string without storage, which gets both the line feed and its terminator.
    ASSERT_EQ(t.InsertLineFeed(0), rc::Ok);
    EXPECT_EQ(Text(t), u"\n");
    ASSERT_EQ(t.InsertLineFeed(0), rc::Ok);
    // The text is "\n\n" at this point; position 1 lies between the two line feeds.
    ASSERT_EQ(t.Insert(1, u"ab", u"ab" + 2), rc::Ok);
    EXPECT_EQ(Text(t), u"\nab\n");
    // A position past the text inserts before the terminator.
    ASSERT_EQ(t.InsertRange(100, u"z", u"z" + 1), rc::Ok);
    EXPECT_EQ(Text(t), u"\nab\nz");
    ExpectInvariants(t);
}

// Random edits against std::u16string, including ranges taken from the string
// itself, with in-place growth denied so that the text moves during the edit.
TEST(OrnWideString, RandomEditsMatchAReferenceString)
{
    std::mt19937 rng(12345);
    ProcessHeapFaults faults;
    for (int round = 0; round < 200; ++round) {
        // Even rounds force a new block whenever the heap storage grows; odd rounds allow growth
        // in place, so both ways are tested.
        faults.DenyInPlaceGrowth(round % 2 == 0);
        OrnWideString s;
        std::u16string ref;
        for (int step = 0; step < 60; ++step) {
            const std::size_t len = ref.size();
            // The position may equal the length, which means insertion at the end or an erase that
            // removes nothing.
            const std::size_t pos = len == 0 ? 0 : rng() % (len + 1);
            const std::size_t cnt = rng() % 40;
            const bool fromSelf = len > 0 && rng() % 2 == 0;
            std::u16string piece;
            const char16_t* first;
            if (fromSelf) {
                const std::size_t from = rng() % len;
                const std::size_t n = std::min<std::size_t>(cnt, len - from);
                // The reference copy is taken before the edit, while first points into the live
                // storage of s. The edit therefore has to cope with a source that moves or is
                // overwritten under it.
                piece = ref.substr(from, n);
                first = s.Data() + from;
            } else {
                piece = Units(cnt, static_cast<char16_t>(u'A' + rng() % 20));
                first = piece.data();
            }
            switch (rng() % 5) {
            case 0:
                ASSERT_EQ(s.InsertRange(pos, first, first + piece.size()), rc::Ok);
                if (!piece.empty()) {
                    ref.insert(pos, piece);
                }
                break;
            case 1:
                ASSERT_EQ(s.AppendRange(first, first + piece.size()), rc::Ok);
                ref += piece;
                break;
            case 2:
                ASSERT_EQ(s.AssignRange(first, first + piece.size()), rc::Ok);
                ref = piece;
                break;
            case 3:
                s.Erase(pos, cnt);
                ref.erase(std::min(pos, len), cnt);
                break;
            default:
                // These units do not occur in the letter pieces, and they differ from step to
                // step, so an appended unit in the wrong place is noticed.
                ASSERT_EQ(s.PushBack(static_cast<char16_t>(0x4E00 + step)), rc::Ok);
                ref.push_back(static_cast<char16_t>(0x4E00 + step));
                break;
            }
            // Stops at the first difference, because later steps take positions and ranges from
            // the reference and would no longer fit the string.
            ASSERT_EQ(Text(s), ref) << "round " << round << " step " << step;
        }
        ExpectInvariants(s);
    }
}

// Each growing operation with allocations failing: either nothing needed the
// heap and the operation succeeded, or it reports 0xE0010001 with the text and
// capacity unchanged. A 16-unit text sits in a full block, so there every
// operation needs the heap. No block is left behind either way.
TEST(OrnWideString, FailedGrowthKeepsTheTextAndLeaksNothing)
{
    using Op = OrnCode (*)(OrnWideString&);
    struct Row {
        const char* what;
        Op op;
    };
    // Static, so that the lambdas below can use both without capturing; a lambda with captures
    // would not convert to the function pointer type.
    static const std::u16string big = Units(200);
    static OrnWideString other;
    ASSERT_EQ(Set(other, big), rc::Ok);
    const Row rows[] = {
        {"AssignRange", [](OrnWideString& s) { return Set(s, big); }},
        {"Assign", [](OrnWideString& s) { return s.Assign(other); }},
        {"AppendRange", [](OrnWideString& s) { return s.AppendRange(big.data(), big.data() + big.size()); }},
        {"InsertRange", [](OrnWideString& s) { return s.InsertRange(1, big.data(), big.data() + 20); }},
        {"Insert", [](OrnWideString& s) { return s.Insert(0, big.data(), big.data() + 20); }},
        {"PushBack", [](OrnWideString& s) { return s.PushBack(u'+'); }},
        {"SetLength", [](OrnWideString& s) { return s.SetLength(500); }},
        {"Reserve", [](OrnWideString& s) { return s.Reserve(18, true); }},
        {"Substring", [](OrnWideString& s) { return OrnWideString::Substring(other, 0, 100, s); }},
    };
    // The three starts are no storage, inline text with room left, and a heap block of 17 units
    // that is completely full.
    const std::u16string starts[] = {u"", u"inline", Units(16)};
    for (const Row& row : rows) {
        for (const std::u16string& start : starts) {
            SCOPED_TRACE(testing::Message() << row.what << " on a " << start.size() << "-unit text");
            OrnWideString s;
            if (!start.empty()) {
                ASSERT_EQ(Set(s, start), rc::Ok);
            }
            const std::uint64_t capacity = s.Capacity();
            // Counted after the starting text is stored, so its own heap block is part of the
            // baseline.
            const std::uint64_t live = ProcessHeapLiveBlocks();
            ProcessHeapFaults faults;
            faults.DenyInPlaceGrowth(true);
            faults.FailAllAllocationsFrom(1);
            const OrnCode code = row.op(s);
            if (start.size() == 16) {
                EXPECT_TRUE(faults.Fired());
            }
            // Which branch applies depends on the start: PushBack on "inline" needs 8 units and
            // stays in the object, while on the 16-unit text it needs 18 of 17 and has to
            // allocate.
            if (faults.Fired()) {
                EXPECT_EQ(code, rc::OutOfMemory);
                EXPECT_EQ(Text(s), start);
                if (!start.empty()) { // an empty string may have received its terminator
                    EXPECT_EQ(s.Capacity(), capacity);
                }
            } else {
                EXPECT_EQ(code, rc::Ok);
            }
            // On failure the old block must still be the only one the string holds; on success no
            // block was needed.
            EXPECT_EQ(ProcessHeapLiveBlocks(), live);
            ExpectInvariants(s);
        }
    }
}

TEST(OrnWideString, ImpossibleSizesReportOutOfMemory)
{
    OrnWideString s;
    ASSERT_EQ(Set(s, u"keep"), rc::Ok);
    // The sizes are meant to break the arithmetic as well as the heap: a length of kOrnAllOnes / 2
    // needs 2^63 units with the terminator, which is 2^64 bytes and wraps to 0 in 64 bits.
    const std::uint64_t sizes[] = {kOrnAllOnes - 1, kOrnAllOnes / 2, kOrnAllOnes / 4, std::uint64_t{1} << 62};
    for (std::uint64_t n : sizes) {
        EXPECT_EQ(s.SetLength(n), rc::OutOfMemory) << n;
        EXPECT_EQ(s.Reserve(n, false), rc::OutOfMemory) << n;
        EXPECT_EQ(s.Reserve(n, true), rc::OutOfMemory) << n;
        EXPECT_EQ(Text(s), u"keep");
    }
    OrnNarrowString t;
    // One below all ones, because all ones itself asks SetLength to measure the text.
    EXPECT_EQ(t.SetLength(kOrnAllOnes - 1), rc::OutOfMemory);
    EXPECT_EQ(t.Reserve(kOrnAllOnes - 1, false), rc::OutOfMemory);
    EXPECT_EQ(t.UsedUnits(), 0u);
}

TEST(OrnNarrowString, AssignPrependCompare)
{
    OrnNarrowString s;
    ASSERT_EQ(s.Prepend("tail", kOrnAllOnes), rc::Ok);
    EXPECT_EQ(Text(s), "tail");
    // The count takes only "head-" from the source; the text already in the string moves behind
    // it.
    ASSERT_EQ(s.Prepend("head-xx", 5), rc::Ok);
    EXPECT_EQ(Text(s), "head-tail");
    // A null text with a measured length adds nothing.
    ASSERT_EQ(s.Prepend(nullptr, kOrnAllOnes), rc::Ok);
    EXPECT_EQ(Text(s), "head-tail");

    struct Row {
        std::string other;
        int sign;
    };
    // The sign is that of "head-tail" against the row. With signed bytes, 0x80 would be negative
    // and sort before "h".
    const Row rows[] = {{"head-tail", 0}, {"head", 1}, {"head-tails", -1},
                        {"head-z", -1},   {"", 1},     {"\x80", -1}}; // bytes compare unsigned
    for (const Row& row : rows) {
        const int result = s.Compare(row.other.data(), row.other.data() + row.other.size());
        EXPECT_EQ((result > 0) - (result < 0), row.sign) << row.other;
    }

    const char* empty = "";
    ASSERT_EQ(s.Assign(empty, empty), rc::Ok);
    // Assigning an empty range drops the terminator too, and Data() falls back to the shared empty
    // text.
    EXPECT_EQ(s.UsedUnits(), 0u);
    EXPECT_EQ(s.Data(), g_ornEmptyNarrowText);
    EXPECT_EQ(s.Compare(empty, empty), 0);
    ExpectInvariants(s);
}

TEST(StringPairTest, AssignKeepsTheFirstWhenItsCopyFails)
{
    StringPair source;
    ASSERT_EQ(Set(source.first, Units(40)), rc::Ok);
    ASSERT_EQ(Set(source.second, u"v2"), rc::Ok);
    StringPair target;
    ASSERT_EQ(Set(target.first, u"old"), rc::Ok);
    {
        // The block ends the fault injection before the assignment is tried again below.
        ProcessHeapFaults faults;
        faults.FailNthAllocation(1); // the copy of the first string
        EXPECT_EQ(target.Assign(source), rc::OutOfMemory);
    }
    EXPECT_EQ(Text(target.first), u"old");
    // The second string is still assigned after the first one failed, and the failure is reported
    // all the same. After an error the pair can thus hold an old first and a new second string.
    EXPECT_EQ(Text(target.second), u"v2");

    ASSERT_EQ(target.Assign(source), rc::Ok);
    EXPECT_EQ(Text(target.first), Units(40));
    // Assigning a pair to itself must leave both strings whole.
    ASSERT_EQ(target.Assign(target), rc::Ok);
    EXPECT_EQ(Text(target.first), Units(40));
    EXPECT_EQ(Text(target.second), u"v2");

    OrnWideString a;
    OrnWideString b;
    ASSERT_EQ(Set(a, u"sid"), rc::Ok);
    ASSERT_EQ(Set(b, Units(30)), rc::Ok);
    StringPair pair;
    // Fills the pair from two separate strings, one inline and one on the heap.
    StringPair::SwapIn(pair, a, b);
    EXPECT_EQ(Text(pair.first), u"sid");
    EXPECT_EQ(Text(pair.second), Units(30));
    pair.Swap(target);
    EXPECT_EQ(Text(pair.first), Units(40));
    // The swap goes both ways: the inline "sid" now belongs to target, while pair holds its 40
    // units.
    EXPECT_EQ(Text(target.first), u"sid");
    pair.Destroy();
    // After Destroy the string has no used unit, not even a terminator.
    EXPECT_EQ(pair.first.UsedUnits(), 0u);
}

} // namespace
