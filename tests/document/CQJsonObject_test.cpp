#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "DocTestUtil.h"
#include "document/CQJsonObject.h"
#include "document/CQJsonValue.h"
#include "document/JsonText.h"
#include "document/Utf16Order.h"

namespace {

enum class Order { Ascending, Descending, Shuffled };

// Distinct names whose byte order differs from their unit order in places
// (U+0100 sorts before "a", U+0161 after it).
std::vector<std::u16string> Names(std::size_t count)
{
    const std::u16string heads[] = {u"a", u"B", u"\u0100", u"\u0161x", u"zz", u"\U0001F600"};
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back(heads[i % 6] + std::u16string(1, char16_t(u'0' + i % 10)) +
                        std::u16string(i / 10 % 7, u'k') + std::u16string(1, char16_t(0x41 + i / 70)));
    }
    return names;
}

void Arrange(std::vector<std::u16string>& names, Order order, unsigned seed)
{
    std::sort(names.begin(), names.end(), docorder::Utf16Less());
    if (order == Order::Descending) {
        std::reverse(names.begin(), names.end());
    } else if (order == Order::Shuffled) {
        std::mt19937 rng(seed);
        std::shuffle(names.begin(), names.end(), rng);
    }
}

std::u16string Number(std::size_t value)
{
    std::u16string text;
    for (char c : std::to_string(value)) {
        text.push_back(char16_t(c));
    }
    return text;
}

// The members as text, the i-th name with the number i.
std::u16string ObjectText(const std::vector<std::u16string>& names)
{
    std::u16string text = u"{";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i != 0 ? u", \"" : u"\"") + names[i] + u"\" : " + Number(i);
    }
    return text + u"}";
}

const Order kOrders[] = {Order::Ascending, Order::Descending, Order::Shuffled};
// Around the point where an object out of order changes how it finds a
// repeated name, and far beyond it.
const std::size_t kSizes[] = {1, 2, 5, 31, 32, 33, 34, 64, 700};

} // namespace

// Whatever the size and the order of the text, the members come out in key
// order (as an ordered map of the same names gives it) and each name finds
// its own value.
TEST(CQJsonObject, MembersOfAnySizeAndOrderComeOutInKeyOrder)
{
    for (std::size_t size : kSizes) {
        for (Order order : kOrders) {
            std::vector<std::u16string> names = Names(size);
            Arrange(names, order, static_cast<unsigned>(size));
            CQJsonValue value;
            ASSERT_EQ(ParseJson(value, u"[" + ObjectText(names) + u"]"), rc::Ok);
            const CQJsonValue& object = value.Items().at(0);

            std::map<std::u16string, std::size_t, docorder::Utf16Less> reference;
            for (std::size_t i = 0; i < names.size(); ++i) {
                reference.emplace(names[i], i);
            }
            std::u16string expected = u"[{";
            for (const auto& [name, number] : reference) {
                expected += (expected.size() > 2 ? u",\"" : u"\"") + name + u"\":" + Number(number);
            }
            expected += u"}]";
            std::u16string written;
            ASSERT_EQ(WriteJson(written, value), rc::Ok);
            EXPECT_EQ(written, expected) << size << " members, order " << static_cast<int>(order);

            ASSERT_EQ(object.Members().size(), size);
            for (std::size_t i = 0; i < names.size(); ++i) {
                const CQJsonMemberEntry* entry = JsonObjectFind(&object.Members(), names[i]);
                ASSERT_NE(entry, nullptr) << doctest::U8(names[i]);
                EXPECT_EQ(entry->second.Text(), Number(i));
            }
            EXPECT_EQ(JsonObjectFind(&object.Members(), u"a"), nullptr);
            EXPECT_EQ(JsonObjectFind(&object.Members(), names[0] + u"x"), nullptr);
        }
    }
}

// A repeated name is refused as soon as it is read, wherever the first one
// stood and whatever follows (here a text cut short, which would otherwise
// be the error): the code says so and the position is just after the name.
TEST(CQJsonObject, RepeatedNameIsRefusedWhereItIsRead)
{
    for (std::size_t size : kSizes) {
        for (Order order : kOrders) {
            std::vector<std::u16string> names = Names(size);
            Arrange(names, order, static_cast<unsigned>(size) + 7);
            for (std::size_t repeated : {std::size_t{0}, size / 2, size - 1}) {
                std::u16string text = ObjectText(names);
                text.pop_back(); // the closing brace
                text += u", \"" + names[repeated] + u"\"";
                const std::size_t after = text.size();
                text += u" : [[1";
                CQJsonValue value;
                std::size_t failedAt = 0;
                EXPECT_EQ(ParseJson(value, text, &failedAt), rc::AlreadyExists)
                    << size << " members, repeating " << repeated;
                EXPECT_EQ(failedAt, after) << size << " members, repeating " << repeated;
                EXPECT_EQ(value.Type(), kJsonNull);
            }
        }
    }
}

// Members added one by one (as callers build replies) keep the key order,
// and adding a name that exists returns that member and changes nothing.
TEST(CQJsonObject, AddingKeepsKeyOrderAndReturnsAnExistingName)
{
    CQJsonObject object;
    for (const char16_t* name : {u"b", u"\u0100", u"a", u"B", u"c"}) {
        CQJsonValue value;
        ASSERT_EQ(JsonSetCString(value, name), rc::Ok);
        const auto added = object.emplace(std::u16string(name), std::move(value));
        EXPECT_TRUE(added.second);
        EXPECT_EQ(added.first->first, name);
        EXPECT_EQ(added.first->second.Text(), name);
    }
    CQJsonValue other;
    ASSERT_EQ(JsonSetCString(other, u"other"), rc::Ok);
    std::u16string name = u"a";
    const auto again = object.emplace(std::move(name), std::move(other));
    EXPECT_FALSE(again.second);
    EXPECT_EQ(again.first->second.Text(), u"a");
    EXPECT_EQ(other.Text(), u"other");

    std::u16string order;
    for (const auto& entry : object) {
        order += entry.first + u" ";
    }
    EXPECT_EQ(order, u"\u0100 B a b c ");
    EXPECT_EQ(object.lower_bound(u"aa")->first, u"b");
    EXPECT_EQ(object.find(u"aa"), object.end());
    EXPECT_EQ(object.find(u"\u0100")->second.Text(), u"\u0100");
}

// Members set through accessors into a parsed object land in key order, and
// the text written reads back into the same text.
TEST(CQJsonObject, MembersSetIntoAParsedObjectAreWrittenInKeyOrder)
{
    CQJsonValue root;
    ASSERT_EQ(ParseJson(root, u"{\"m\":{\"d\":1,\"b\":2},\"a\":0}"), rc::Ok);
    CQJsonMember m(&root, u"m");
    for (const char16_t* name : {u"e", u"a", u"c", u"b"}) {
        CQJsonMember member(&m, name);
        ASSERT_EQ(JsonSetCString(member, name), rc::Ok);
    }
    CQJsonMember z(&root, u"z");
    CQJsonMember deep(&z, u"y");
    ASSERT_EQ(JsonSetCString(deep, u"new"), rc::Ok);
    std::u16string written;
    ASSERT_EQ(WriteJson(written, root), rc::Ok);
    EXPECT_EQ(written, u"{\"a\":0,\"m\":{\"a\":\"a\",\"b\":\"b\",\"c\":\"c\",\"d\":1,\"e\":\"e\"},\"z\":{\"y\":\"new\"}}");
    CQJsonValue again;
    ASSERT_EQ(ParseJson(again, written), rc::Ok);
    std::u16string rewritten;
    ASSERT_EQ(WriteJson(rewritten, again), rc::Ok);
    EXPECT_EQ(rewritten, written);
}

// A value can take over a value inside itself (a member or an item of its
// own), and the other keeps its type with an emptied payload.
TEST(CQJsonValue, MovingFromInsideItselfKeepsTheMovedValue)
{
    CQJsonValue object;
    ASSERT_EQ(ParseJson(object, u"{\"a\":{\"b\":[1,\"a long text, not held in place\"]},\"c\":2}"), rc::Ok);
    object.MoveFrom(CQJsonMember(&object, u"a").Resolve()[0]);
    std::u16string written;
    ASSERT_EQ(WriteJson(written, object), rc::Ok);
    EXPECT_EQ(written, u"{\"b\":[1,\"a long text, not held in place\"]}");

    CQJsonValue array;
    ASSERT_EQ(ParseJson(array, u"[[\"x\",[true]],3]"), rc::Ok);
    array.MoveFrom(array.Items()[0]);
    written.clear();
    ASSERT_EQ(WriteJson(written, array), rc::Ok);
    EXPECT_EQ(written, u"[\"x\",[true]]");

    CQJsonValue source;
    ASSERT_EQ(ParseJson(source, u"[1,2]"), rc::Ok);
    CQJsonValue target;
    ASSERT_EQ(JsonSetCString(target, u"old"), rc::Ok);
    target.MoveFrom(source);
    EXPECT_EQ(source.Type(), kJsonArray);
    EXPECT_TRUE(source.Items().empty());
    EXPECT_EQ(JsonGetArraySize(target), 2u);

    target.Swap(source);
    EXPECT_EQ(JsonGetArraySize(source), 2u);
    EXPECT_TRUE(target.Items().empty());
    source.Swap(source);
    EXPECT_EQ(JsonGetArraySize(source), 2u);
}
