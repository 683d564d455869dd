// Vectors, maps and sets of the system's own strings.
#include "OrnMapTestSupport.h"

#include "base/containers/OrnMaps.h"
#include "base/containers/OrnVectors.h"
#include "platform/nt/ProcessHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Uses EXPECT_EQ because ASSERT_EQ would return without a value, which a function returning a
// string cannot do; a failed assign is reported and the string is still handed back.
OrnWideString Wide(const std::u16string& text)
{
    OrnWideString s;
    EXPECT_EQ(s.AssignRange(text.data(), text.data() + text.size()), rc::Ok);
    return s;
}

std::u16string Text(const OrnWideString& s)
{
    const OrnWideStringRef ref = s.AsStringRef();
    return std::u16string(ref.data, ref.length);
}

TEST(OrnStringContainers, FirstGrowthStepsOfTheTextRecords)
{
    // The capacities follow the rule of 256 / element size + 1 for a first growth: 5 fits elements
    // of 52 to 64 bytes, 4 those of 65 to 85, and 3 those of 86 to 128. A change in a record's
    // size can therefore change these numbers.
    WideStringVector strings;
    ASSERT_EQ(strings.PushBack(Wide(u"first")), rc::Ok);
    EXPECT_EQ(strings.Capacity(), 5u);

    StringPairVector pairs;
    ASSERT_EQ(pairs.Reserve(3, true), rc::Ok);
    EXPECT_EQ(pairs.Capacity(), 3u);
    StringPairVector grown;
    ASSERT_EQ(grown.Resize(1), rc::Ok);
    EXPECT_EQ(grown.Capacity(), 3u);

    IndexedStringVector drives;
    ASSERT_EQ(drives.Resize(1), rc::Ok);
    EXPECT_EQ(drives.Capacity(), 4u);
}

TEST(OrnStringContainers, GrowingMovesTextsWithoutCopyingThem)
{
    WideStringVector v;
    const std::u16string longText(40, u'x'); // lives in a heap block
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(v.PushBack(Wide(longText + static_cast<char16_t>(u'0' + i))), rc::Ok);
    }
    // Taken before the growth; finding the same address afterwards proves that the text's block
    // changed hands instead of being copied.
    const char16_t* block = v[2].Data();
    ProcessHeapFaults faults;
    faults.FailAllAllocationsFrom(1); // a text copy would now fail
    ASSERT_EQ(v.Reserve(100), rc::Ok);
    EXPECT_EQ(v[2].Data(), block);
    EXPECT_EQ(Text(v[4]), longText + u'4');
    // Reserve needs new storage for 100 strings and still trips no fault, so the element storage
    // must not come from the allocations being counted here.
    EXPECT_FALSE(faults.Fired());
}

TEST(OrnStringContainers, FailedStringCopiesLeaveTheVectorAsItWas)
{
    WideStringVector v;
    ASSERT_EQ(v.PushBack(Wide(u"kept")), rc::Ok);
    // Built before the faults are armed, so the first allocation to fail is the one made inside
    // PushBack.
    const OrnWideString longText = Wide(std::u16string(50, u'y'));
    {
        ProcessHeapFaults faults;
        faults.FailNthAllocation(1);
        EXPECT_EQ(v.PushBack(longText), rc::OutOfMemory);
        EXPECT_TRUE(faults.Fired());
    }
    ASSERT_EQ(v.Size(), 1u);
    EXPECT_EQ(Text(v[0]), u"kept");

    // The short texts need no heap block, so the first counted allocation belongs to the 30-unit
    // string. By then the copy of "a" is already made, and the vector has to undo it.
    const OrnWideString source[3] = {Wide(u"a"), Wide(std::u16string(30, u'b')), Wide(u"c")};
    const std::uint64_t liveBefore = ProcessHeapLiveBlocks();
    {
        ProcessHeapFaults faults;
        faults.FailNthAllocation(1); // the second string's copy
        EXPECT_EQ(v.InsertRange(v.begin(), source, source + 3), rc::OutOfMemory);
        // Arms the count afresh, as the InsertRange above has used up the earlier failure.
        faults.FailNthAllocation(1);
        EXPECT_EQ(v.AssignRange(source, source + 3), rc::OutOfMemory);
    }
    ASSERT_EQ(v.Size(), 1u);
    EXPECT_EQ(Text(v[0]), u"kept");
    // Equal block counts show that neither failed call left a partly copied string behind.
    EXPECT_EQ(ProcessHeapLiveBlocks(), liveBefore);

    ASSERT_EQ(v.AssignRange(source, source + 3), rc::Ok);
    ASSERT_EQ(v.Size(), 3u);
    EXPECT_EQ(Text(v[1]), std::u16string(30, u'b'));
    EXPECT_EQ(FindWideStringInRange(v.begin(), v.end(), Wide(u"c")), v.begin() + 2);
    EXPECT_EQ(FindWideStringInRange(v.begin(), v.end(), Wide(u"d")), v.end());
}

TEST(OrnStringContainers, TextKeysIterateInUtf16LeByteOrder)
{
    struct Row {
        std::vector<std::u16string> inserted;
        std::vector<std::u16string> expected;
    };
    // In the first row B (0x42) sorts before a (0x61), and "a" comes before "ab" because a text
    // that is a prefix of another goes first. The empty text leads the third row for the same
    // reason.
    const Row rows[] = {
        {{u"a", u"B", u"ab"}, {u"B", u"a", u"ab"}},
        {{u"\u0001", u"\u0100"}, {u"\u0100", u"\u0001"}}, // bytes 00 01 before 01 00
        {{u"", u"x", u"xx", u"\u00ff"}, {u"", u"x", u"xx", u"\u00ff"}},
    };
    for (const Row& row : rows) {
        WideStringSet set;
        for (const auto& text : row.inserted) {
            OrnWideString key = Wide(text);
            // The search is an argument of Insert, so it finishes before Insert can change the
            // key.
            ASSERT_EQ(set.Insert(key, set.LowerBound(key), nullptr), rc::Ok);
        }
        std::vector<std::u16string> order;
        for (const auto& node : set) {
            order.push_back(Text(node.key));
        }
        EXPECT_EQ(order, row.expected);
    }
}

// Gives the model the same order as the map under test: compare the bytes of the common length,
// then let the shorter text go first. The default u16string order would put 0x0001 before 0x0100,
// and the final walk would differ.
struct Utf16ByteOrder {
    bool operator()(const std::u16string& a, const std::u16string& b) const
    {
        const int c = std::memcmp(a.data(), b.data(), 2 * std::min(a.size(), b.size()));
        return c < 0 || (c == 0 && a.size() < b.size());
    }
};

TEST(OrnStringContainers, RandomisedTextMapAgainstStdMapWithByteOrder)
{
    // A fixed seed gives the same sequence on each run, so a reported step can be reproduced.
    std::mt19937 random(1217);
    WideStringMap160 map;
    std::map<std::u16string, std::u16string, Utf16ByteOrder> model;
    // Six units and at most three of them allow just 259 short texts, so 3000 steps often meet
    // keys that are already present, and erases often find something.
    const char16_t alphabet[] = {u'a', u'B', 0x0100, 0x0001, 0xD800, 0xFFFF};
    for (int step = 0; step < 3000; ++step) {
        std::u16string text(random() % 4, u'\0');
        for (char16_t& c : text) {
            c = alphabet[random() % 6];
        }
        if (random() % 20 == 0) {
            text += std::u16string(20, u'z'); // a key in a heap block
        }
        const OrnWideString probe = Wide(text);
        if (random() % 3 != 0) {
            WideStringMap160::Node* bound = map.LowerBound(probe);
            // The lower bound is the first key not below the probe, or null past the last one, so
            // presence still needs the equality test.
            const bool present = bound != nullptr && OrnWideStringEqual(bound->key, probe);
            ASSERT_EQ(present, model.count(text) == 1);
            if (!present) {
                OrnWideString key = Wide(text);
                OrnWideString value = Wide(text + u"!");
                ASSERT_EQ(map.Insert(key, value, bound, nullptr), rc::Ok);
                model[text] = text + u"!";
            }
        } else {
            EXPECT_EQ(map.Erase(probe), model.erase(text) == 1 ? rc::Ok : rc::NotFound);
        }
        ASSERT_EQ(CheckRedBlackInvariants(map), "") << "after step " << step;
    }
    WideStringMap160 copy;
    ASSERT_EQ(copy.Copy(map), rc::Ok);
    auto it = model.begin();
    for (const auto& node : copy) {
        // Stops before a copy with too many nodes runs past the model; the check after the loop
        // catches one with too few.
        ASSERT_NE(it, model.end());
        EXPECT_EQ(Text(node.key), it->first);
        EXPECT_EQ(Text(node.value), it->second);
        ++it;
    }
    EXPECT_EQ(it, model.end());
}

TEST(OrnStringContainers, PtrMapFindsZeroTerminatedTexts)
{
    int devices = 0;
    int apps = 0;
    PtrMap<int> map;
    // std::pair turns both literals into plain pointers, giving the two entries one common type;
    // as arrays of different lengths they could not share the list.
    for (auto [name, target] : {std::pair{u"devices", &devices}, std::pair{u"apps", &apps}}) {
        OrnWideString key = Wide(name);
        int* value = target;
        ASSERT_EQ(map.Insert(key, value, map.LowerBound(key), nullptr), rc::Ok);
    }
    // "app" and "appsx" are one unit shorter and longer than a stored key, so a search that
    // compares only a common prefix would fail here. Empty and null texts must both find nothing.
    const struct {
        const char16_t* text;
        int* expected;
    } rows[] = {{u"devices", &devices}, {u"apps", &apps}, {u"app", nullptr},
                {u"appsx", nullptr},    {u"", nullptr},   {nullptr, nullptr}};
    for (const auto& row : rows) {
        PtrMap<int>::Node* node = PtrMap<int>::FindByText(map, row.text);
        EXPECT_EQ(node == nullptr ? nullptr : node->value, row.expected);
    }
    EXPECT_EQ(map.FindWideString(Wide(u"apps"))->value, &apps);
}

} // namespace
