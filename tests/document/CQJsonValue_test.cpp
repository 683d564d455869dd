/*
 * Checks JSON values from parsing through typed reading, changing and copying to writing back.
 * Most tests parse a short text, act on the value directly or through a member accessor, and
 * compare the written text or the return code with what is expected. Accessors refer to a value by
 * address, so a change made through one shows when its root is written. Each test builds its own
 * values, and no state passes between them.
 */
#include <gtest/gtest.h>

#include "DocTestUtil.h"
#include "document/CQJsonValue.h"
#include "document/JsonText.h"

#include <cmath>
#include <iterator>

namespace {

// A failed parse is reported with its text, but the test goes on with whatever the value then
// holds. The fatal ASSERT form cannot be used here, as it needs a function that returns void.
CQJsonValue Parse(std::u16string_view text)
{
    CQJsonValue value;
    EXPECT_EQ(ParseJson(value, text), rc::Ok) << doctest::U8(text);
    return value;
}

// Takes the access interface, so a whole value and a member accessor can both be written. The
// string starts empty, so the result is the text of this value alone.
std::u16string Text(const IQJsonAccess& value)
{
    std::u16string out;
    EXPECT_EQ(WriteJson(out, value), rc::Ok);
    return out;
}

} // namespace

TEST(CQJsonValue, LongNumberPassesThroughVerbatim)
{
    // Both spellings would change if they went through a double: the first has 20 digits, more
    // than a double holds, and the second would lose its form as -500.
    CQJsonValue value = Parse(u"[12345678901234567890,-0.50E+3]");
    EXPECT_EQ(Text(value), u"[12345678901234567890,-0.50E+3]");
    double number = 0;
    EXPECT_EQ(JsonGetNumber(JsonGetArrayItem(value, 0), number), rc::Ok);
    // The literal rounds to the nearest double just as the text must, so an exact comparison is
    // right here.
    EXPECT_EQ(number, 12345678901234567890.0);
    EXPECT_EQ(JsonGetNumber(JsonGetArrayItem(value, 1), number), rc::Ok);
    EXPECT_EQ(number, -500.0);
}

// A number is read as its text and converted only when asked for; a text
// past the range of a double is refused then, never handed out as an
// infinity or as 0, and still written back as it was read.
TEST(CQJsonValue, NumbersPastTheRangeOfADoubleAreRefused)
{
    // The entries stand in the same order as the rows of cases below. 1.8e308 lies just above the
    // largest finite double and 1.7976931348623157e308 is that largest one, so the two mark the
    // upper limit from both sides.
    const std::u16string text = u"[1e400,-1e400,1E+309,1.8e308,1e-400,-1e-400,1.7976931348623157e308,0.5]";
    CQJsonValue value = Parse(text);
    EXPECT_EQ(Text(value), text);
    const struct {
        OrnCode code;
        double number; // when the code is Ok
    } cases[] = {
        {rc::BadData, 0},
        {rc::BadData, 0},
        {rc::BadData, 0},
        {rc::BadData, 0},
        {rc::Ok, 0.0},
        {rc::Ok, -0.0},
        {rc::Ok, 1.7976931348623157e308},
        {rc::Ok, 0.5},
    };
    // Fatal on a mismatch, because the loop uses one index for both the array and the table.
    ASSERT_EQ(JsonGetArraySize(value), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // A value that no row expects, so a getter that writes on failure is noticed.
        double number = 42;
        EXPECT_EQ(JsonGetNumber(JsonGetArrayItem(value, i), number), cases[i].code);
        EXPECT_EQ(number, cases[i].code == rc::Ok ? cases[i].number : 42) << "left alone on failure";
        // 0.0 and -0.0 compare equal, so the sign of -1e-400 needs its own check. In the refused
        // rows both 42 and the table's 0 are positive, so the check holds there too.
        EXPECT_EQ(std::signbit(number), std::signbit(cases[i].number));
    }
}

TEST(CQJsonValue, TypedGettersTellAbsentFromWrongType)
{
    CQJsonValue value = Parse(u"{\"n\":1,\"s\":\"t\",\"a\":[true],\"o\":{}}");
    std::u16string_view view;
    double number = 0;
    CQJsonRef ref;
    struct Case {
        const char16_t* member;
        OrnCode string;
        OrnCode numberCode;
        OrnCode array;
        OrnCode object;
    };
    // Each row asks all four getters about one member. A missing name gives Absent from each of
    // them, while an existing member gives Ok from the getter of its own type and BadData from the
    // other three.
    const Case cases[] = {
        {u"missing", rc::Absent, rc::Absent, rc::Absent, rc::Absent},
        {u"n", rc::BadData, rc::Ok, rc::BadData, rc::BadData},
        {u"s", rc::Ok, rc::BadData, rc::BadData, rc::BadData},
        {u"a", rc::BadData, rc::BadData, rc::Ok, rc::BadData},
        {u"o", rc::BadData, rc::BadData, rc::BadData, rc::Ok},
    };
    for (const Case& c : cases) {
        CQJsonMember member(&value, c.member);
        EXPECT_EQ(JsonGetString(member, view), c.string) << doctest::U8(c.member);
        EXPECT_EQ(JsonGetNumber(member, number), c.numberCode) << doctest::U8(c.member);
        EXPECT_EQ(JsonGetArray(member, ref), c.array) << doctest::U8(c.member);
        EXPECT_EQ(JsonGetObject(member, ref), c.object) << doctest::U8(c.member);
    }
    EXPECT_EQ(JsonGetString(CQJsonMember(&value, u"s"), view), rc::Ok);
    EXPECT_EQ(view, u"t");
    EXPECT_TRUE(JsonGetBool(JsonGetArrayItem(CQJsonMember(&value, u"a"), 0)));
    // The member holds the number 1, which does not count as true.
    EXPECT_FALSE(JsonGetBool(CQJsonMember(&value, u"n")));
}

TEST(CQJsonValue, MemberOfNonObjectReadsAbsentAndWritingMakesAnObject)
{
    CQJsonValue value = Parse(u"\"text\"");
    CQJsonMember member(&value, u"id");
    CQJsonRef ref;
    member.GetRef(ref);
    EXPECT_EQ(ref.Type(), kJsonAbsent);
    EXPECT_EQ(member.Resolve(), nullptr);
    EXPECT_EQ(value.Type(), kJsonString); // reading created nothing

    // Writing replaces the string at the root with an object, so "text" is gone from the result
    // below.
    EXPECT_EQ(JsonSetString(member, u"x"), rc::Ok);
    EXPECT_EQ(Text(value), u"{\"id\":\"x\"}");

    // A chain of members creates every missing object on the way.
    CQJsonMember outer(&value, u"p");
    CQJsonMember inner(&outer, u"q");
    // A null C string is stored as an empty string, not as a JSON null.
    EXPECT_EQ(JsonSetCString(inner, nullptr), rc::Ok);
    EXPECT_EQ(Text(value), u"{\"id\":\"x\",\"p\":{\"q\":\"\"}}");
}

TEST(CQJsonValue, SetTypeKeepsPayloadOfSameType)
{
    CQJsonValue value = Parse(u"\"keep\"");
    EXPECT_EQ(value.SetType(kJsonString, nullptr), rc::Ok);
    EXPECT_EQ(value.Text(), u"keep");
    value = Parse(u"[1,2]");
    EXPECT_EQ(value.SetType(kJsonArray, nullptr), rc::Ok);
    EXPECT_EQ(value.Items().size(), 2u);
    // Asking for the absent type succeeds but changes nothing, so the value is still an array
    // afterwards.
    EXPECT_EQ(value.SetType(kJsonAbsent, nullptr), rc::Ok);
    EXPECT_EQ(value.Type(), kJsonArray);
    // A real change of type drops the old payload: the two items are gone and the object starts
    // empty.
    EXPECT_EQ(value.SetType(kJsonObject, nullptr), rc::Ok);
    EXPECT_EQ(Text(value), u"{}");
}

TEST(CQJsonValue, ArrayItemBeyondEndIsAbsent)
{
    CQJsonValue value = Parse(u"[1,2]");
    EXPECT_EQ(JsonGetArrayItem(value, 1).Type(), kJsonNumber);
    EXPECT_EQ(JsonGetArrayItem(value, 2).Type(), kJsonAbsent);
    EXPECT_EQ(JsonGetArraySize(value), 2u);
    EXPECT_EQ(JsonGetArraySize(CQJsonValue()), 0u);
    // The parsed temporary is destroyed at the end of this statement, so the result may only be
    // compared with null, never followed.
    auto items = JsonGetArrayItems(Parse(u"{}"));
    EXPECT_EQ(items.first, nullptr);
}

TEST(CQJsonValue, MembersVisitInByteOrder)
{
    // Starts without a type; the first member set turns it into an object. The names are added out
    // of order and come out as B (0x42), a (0x61), b (0x62).
    CQJsonValue value;
    for (const char16_t* name : {u"b", u"a", u"B"}) {
        CQJsonMember member(&value, name);
        ASSERT_EQ(JsonSetString(member, name), rc::Ok);
    }
    std::u16string order;
    for (const auto& entry : value.Members()) {
        order += JsonObjectEntryRef(entry).first;
    }
    EXPECT_EQ(order, u"Bab");
    EXPECT_NE(JsonObjectFind(&value.Members(), u"a"), nullptr);
    EXPECT_EQ(JsonObjectFind(&value.Members(), u"c"), nullptr);
}

TEST(CQJsonValue, CopiesAreDeepAndSelfCopyIsHarmless)
{
    CQJsonValue source = Parse(u"{\"a\":[1,{\"b\":null}],\"c\":false}");
    CQJsonValue copy;
    ASSERT_EQ(copy.CopyFrom(CQJsonRef(&source)), rc::Ok);
    CQJsonMember c(&source, u"c");
    CQJsonValue* target = nullptr;
    // Changes the source after the copy. If the two shared any payload, the copy would now show
    // null for c instead of false.
    ASSERT_EQ(c.SetType(kJsonNull, &target), rc::Ok);
    EXPECT_EQ(Text(copy), u"{\"a\":[1,{\"b\":null}],\"c\":false}");
    EXPECT_EQ(copy.CopyFrom(CQJsonRef(&copy)), rc::Ok);
    EXPECT_EQ(Text(copy), u"{\"a\":[1,{\"b\":null}],\"c\":false}");
    // An empty reference is refused. The array text further down shows that copy kept its content.
    EXPECT_EQ(copy.CopyFrom(CQJsonRef()), rc::BadData);

    // JsonAssign creates the missing member and copies; an absent source
    // leaves the target alone.
    CQJsonValue target2 = Parse(u"{}");
    CQJsonMember member(&target2, u"m");
    EXPECT_EQ(JsonAssign(member, CQJsonMember(&copy, u"a")), rc::Ok);
    EXPECT_EQ(JsonAssign(member, CQJsonMember(&copy, u"none")), rc::BadData);
    EXPECT_EQ(Text(target2), u"{\"m\":[1,{\"b\":null}]}");

    CQJsonValue array = MakeJsonArray();
    ASSERT_EQ(JsonArrayPushBackCopy(array.Items(), copy), rc::Ok);
    CQJsonValue moved = Parse(u"7");
    ASSERT_EQ(JsonArrayPushBack(array.Items(), moved), rc::Ok);
    EXPECT_EQ(Text(array), u"[{\"a\":[1,{\"b\":null}],\"c\":false},7]");
    // Clearing removes the items but not the type, so the value is still written as an array.
    JsonArrayClear(array.Items());
    EXPECT_EQ(Text(array), u"[]");
}

TEST(CQJsonValue, WritingAnAbsentValueFails)
{
    CQJsonValue value = Parse(u"{}");
    std::u16string out = u"keep";
    EXPECT_EQ(WriteJson(out, CQJsonMember(&value, u"none")), rc::IncompatibleBuffer);
    EXPECT_EQ(JsonToText(out, CQJsonMember(&value, u"none")), rc::IncompatibleBuffer);
    EXPECT_EQ(out, u"keep");
    // On success the old content is replaced, not extended: "keep" does not appear before the
    // braces.
    EXPECT_EQ(JsonToText(out, value), rc::Ok);
    EXPECT_EQ(out, u"{}");
}
