/*
 * Checks the JSON reader and writer by parsing texts into values, writing them back and comparing
 * the result. ParseJson, WriteJson, JsonToText and JsonWriteString are held to one shared rule: a
 * call that fails leaves its target as it was. Targets are therefore filled with marker text
 * first, which also tells the appending forms, WriteJson and JsonWriteString, from JsonToText,
 * which replaces. The nesting limit is tested from both sides on reading and on writing, and heap
 * failures are injected to reach the out-of-memory paths.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/strings/StringBufferTraits.h"
#include "DocTestUtil.h"
#include "document/DocLimits.h"
#include "document/JsonText.h"
#include "platform/nt/ProcessHeap.h"

using doctest::U8;

namespace {

// For a refused text, written stays empty and is not compared; the test then expects the earlier
// value instead.
struct ParseCase {
    std::u16string text;
    OrnCode code;
    std::u16string written; // the value written back when the parse succeeds
};

} // namespace

TEST(JsonText, ReaderAcceptsAndRefusesExactly)
{
    // One comma before a closing bracket is dropped, so [1,] writes back as [1], but a comma with
    // no value before it is refused. Numbers keep their spelling, as 1E+2 shows. The last text is
    // built with an explicit length of 5, because a literal with a null unit inside would
    // otherwise end there.
    const ParseCase cases[] = {
        // White space includes vertical tab and form feed.
        {u"\v{}\f", rc::Ok, u"{}"},
        {u"", rc::BadData, u""},
        {u"   ", rc::BadData, u""},
        {u"tru", rc::BadData, u""},
        {u"nul", rc::BadData, u""},
        {u"fals", rc::BadData, u""},
        {u"true ", rc::Ok, u"true"},
        {u"truex", rc::BadData, u""},
        {u"nullx", rc::BadData, u""},
        {u"[1,]", rc::Ok, u"[1]"},
        {u"[,]", rc::BadData, u""},
        {u"[,1]", rc::BadData, u""},
        {u"[1,,2]", rc::BadData, u""},
        {u"[1", rc::BadData, u""},
        {u"[1 2]", rc::BadData, u""},
        {u"{\"a\":1,}", rc::Ok, u"{\"a\":1}"},
        {u"{\"a\":1,\"a\":2}", rc::AlreadyExists, u""},
        {u"{\"a\" 1}", rc::BadData, u""},
        {u"{a:1}", rc::BadData, u""},
        {u"{\"a\":}", rc::BadData, u""},
        {u"{\"a\":", rc::BadData, u""},
        {u"1.", rc::BadData, u""},
        {u"1e", rc::BadData, u""},
        {u"1e+", rc::BadData, u""},
        {u"-", rc::BadData, u""},
        {u"-0", rc::Ok, u"-0"},
        {u"1E+2", rc::Ok, u"1E+2"},
        {u"-0.50E+3", rc::Ok, u"-0.50E+3"},
        {u"01", rc::BadData, u""},
        {u"+1", rc::BadData, u""},
        {u".5", rc::BadData, u""},
        // Strings: raw control characters are taken, escapes decoded.
        {u"\"a\tb\"", rc::Ok, u"\"a\\tb\""},
        {u"\"\\u00e9\\uD83D\\uDE00\"", rc::Ok, u"\"\u00e9\U0001F600\""},
        {u"\"\\ud800\"", rc::Ok, u"\"\xD800\""},
        {u"\"\\/\\\\\\\"\\b\\f\\n\\r\\t\"", rc::Ok, u"\"/\\\\\\\"\\b\\f\\n\\r\\t\""},
        {u"\"\\u0000x\"", rc::Ok, u"\"\\u0000x\""},
        {u"\"\\x\"", rc::BadData, u""}, // unknown escape
        {u"\"\\u12g4\"", rc::BadData, u""},
        {u"\"\\u12", rc::BadData, u""},
        {u"\"abc", rc::BadData, u""},
        {u"\"abc\\", rc::BadData, u""},
        {std::u16string(u"\"a\0b\"", 5), rc::Ok, u"\"a\\u0000b\""},
    };
    for (const ParseCase& c : cases) {
        CQJsonValue value;
        // The value gets known content first, so that a failed parse that cleared or half filled
        // it can be told from one that left it alone.
        ASSERT_EQ(ParseJson(value, u"\"sentinel\""), rc::Ok);
        EXPECT_EQ(ParseJson(value, c.text), c.code) << U8(c.text);
        std::u16string out;
        ASSERT_EQ(WriteJson(out, value), rc::Ok);
        if (c.code == rc::Ok) {
            EXPECT_EQ(out, c.written) << U8(c.text);
        } else {
            EXPECT_EQ(out, u"\"sentinel\"") << U8(c.text); // unchanged on failure
        }
    }
}

TEST(JsonText, FailurePositionIsReported)
{
    CQJsonValue value;
    std::size_t at = 0;
    // Units are counted from 0: the inner bracket is at 5, the digits are at 6 and 8, and the x
    // that cannot start a value is at 10.
    EXPECT_EQ(ParseJson(value, u"{\"a\":[1,2,x]}", &at), rc::BadData);
    EXPECT_EQ(at, 10u);
}

TEST(JsonText, NestingDepthIsLimited)
{
    // Builds nested arrays only: nested(3) gives [[[]]], so the argument is the number of open
    // levels at the deepest point.
    auto nested = [](std::size_t depth) {
        std::u16string text(depth, u'[');
        text.append(depth, u']');
        return text;
    };
    CQJsonValue value;
    EXPECT_EQ(ParseJson(value, nested(doclimits::kMaxJsonDepth)), rc::Ok);
    std::u16string out;
    EXPECT_EQ(WriteJson(out, value), rc::Ok);
    EXPECT_EQ(out, nested(doclimits::kMaxJsonDepth));
    // The limit itself is allowed, as shown above, and one level more is refused.
    EXPECT_EQ(ParseJson(value, nested(doclimits::kMaxJsonDepth + 1)), rc::BadData);
    // Deep enough to overflow the stack without the limit.
    EXPECT_EQ(ParseJson(value, nested(200000)), rc::BadData);
    std::u16string objects;
    // The loop includes the limit, so it opens one object too many. The closing braces below match
    // that count, which leaves depth as the only reason to refuse the text and shows that objects
    // count as levels just as arrays do.
    for (std::size_t i = 0; i <= doclimits::kMaxJsonDepth; ++i) {
        objects += u"{\"a\":";
    }
    objects += u"1";
    objects.append(doclimits::kMaxJsonDepth + 1, u'}');
    EXPECT_EQ(ParseJson(value, objects), rc::BadData);
}

TEST(JsonText, WriterEscapesOnlyWhatItMust)
{
    struct Case {
        std::u16string text;
        std::u16string written;
    };
    // U+001F and U+000B have no short escape and get the four-digit form with lowercase hex
    // digits. The solidus and U+007F are written as they are.
    const Case cases[] = {
        {u"\x01", u"\"\\u0001\""},
        {u"\x1f\x0b", u"\"\\u001f\\u000b\""},
        {u"a/b\x7f", u"\"a/b\x7f\""},
        {u"q\"b\\", u"\"q\\\"b\\\\\""},
        {u"\xD83D", u"\"\xD83D\""}, // a lone surrogate stays
        {u"", u"\"\""},
    };
    for (const Case& c : cases) {
        // The x shows that the quoted string is appended to the target and does not replace it.
        std::u16string out = u"x";
        EXPECT_EQ(JsonWriteString(out, c.text), rc::Ok);
        EXPECT_EQ(out, u"x" + c.written) << U8(c.written);
    }
}

TEST(JsonText, WriterOrdersMembersAndWritesCompact)
{
    CQJsonValue value;
    ASSERT_EQ(ParseJson(value, u" { \"b\" : [ ] , \"a\" : { } , \"\u0100\" : null } "), rc::Ok);
    std::u16string out;
    ASSERT_EQ(JsonToText(out, value), rc::Ok);
    // Members are ordered by the bytes of their UTF-16LE keys. U+0100 is stored as 00 01 and the
    // letter a as 61 00, so U+0100 comes first, although comparing whole units would put it last.
    EXPECT_EQ(out, u"{\"\u0100\":null,\"a\":{},\"b\":[]}");
}

// The forms over the system's strings: appends append, the reference's text
// is replaced, and a failure of the text or of the target's growth leaves the
// target as it was.
TEST(JsonText, SystemStringFormsKeepTheirTargetOnFailure)
{
    CQJsonValue value;
    ASSERT_EQ(ParseJson(value, u"{\"b\":\"\\u0001\",\"a\":[1]}"), rc::Ok);
    // The expected text has a before b, although the source had them the other way round, and the
    // control character is escaped again.
    const std::u16string text = u"{\"a\":[1],\"b\":\"\\u0001\"}";

    OrnWideString appended = doctest::Wide(u"x");
    ASSERT_EQ(WriteJson(appended, value), rc::Ok);
    ASSERT_EQ(JsonWriteString(appended, u"\"q"), rc::Ok);
    EXPECT_EQ(doctest::Std(appended), u"x" + text + u"\"\\\"q\"");
    // A member that does not exist has no value to write. Nothing is appended, not even a part.
    EXPECT_EQ(WriteJson(appended, CQJsonMember(&value, u"none")), rc::IncompatibleBuffer);
    EXPECT_EQ(doctest::Std(appended), u"x" + text + u"\"\\\"q\"");

    OrnWideString target = doctest::Wide(u"keep");
    OrnMutableStringRefBase2 ref = MakeMutableStringRef(target);
    EXPECT_EQ(JsonToText(ref, CQJsonMember(&value, u"none")), rc::IncompatibleBuffer);
    EXPECT_EQ(doctest::Std(target), u"keep");
    // This success replaces "keep" as a whole. The text also shows that naming the missing member
    // "none" above did not add it to the value.
    ASSERT_EQ(JsonToText(ref, value), rc::Ok);
    EXPECT_EQ(doctest::Std(target), text);
    EXPECT_EQ(ref.Length(), text.size());

    // Long enough to need the heap, which refuses.
    CQJsonValue big;
    ASSERT_EQ(JsonSetString(big, std::u16string(300, u'z')), rc::Ok);
    {
        // Growth in place is denied as well, because a block that could be extended where it lies
        // would need no new allocation and the call could succeed. The inner scope ends the faults
        // before the targets are checked.
        ProcessHeapFaults faults;
        faults.FailAllAllocationsFrom(1);
        faults.DenyInPlaceGrowth(true);
        EXPECT_EQ(JsonToText(ref, big), rc::OutOfMemory);
        EXPECT_EQ(WriteJson(appended, big), rc::OutOfMemory);
    }
    EXPECT_EQ(doctest::Std(target), text);
    EXPECT_EQ(doctest::Std(appended), u"x" + text + u"\"\\\"q\"");

    OrnWideString got = doctest::Wide(u"old");
    // A member of the wrong type and a missing one give different codes, and neither touches the
    // output string.
    EXPECT_EQ(JsonGetWideString(CQJsonMember(&value, u"a"), got), rc::BadData);
    EXPECT_EQ(JsonGetWideString(CQJsonMember(&value, u"none"), got), rc::Absent);
    EXPECT_EQ(doctest::Std(got), u"old");
    // On success the old text is replaced by the decoded string, a single U+0001 and not its
    // six-character escape.
    ASSERT_EQ(JsonGetWideString(CQJsonMember(&value, u"b"), got), rc::Ok);
    EXPECT_EQ(doctest::Std(got), u"\u0001");
}

// A number's text is whatever the caller set; the writer copies it unchecked,
// also when it is empty and the first (or only) thing written.
TEST(JsonText, CallerSetNumberTextsAreWrittenUnchanged)
{
    for (const std::u16string text : {u"", u"-0.50E+3", u"1e", u"not a number", u"12345678901234567890"}) {
        CQJsonValue number;
        CQJsonValue* target = nullptr;
        // SetType hands back the value whose text is to be filled in. Setting that text directly
        // bypasses the reader, which would refuse spellings such as 1e.
        ASSERT_EQ(number.SetType(kJsonNumber, &target), rc::Ok);
        target->Text() = text;
        std::u16string alone = u"x";
        ASSERT_EQ(WriteJson(alone, number), rc::Ok);
        EXPECT_EQ(alone, u"x" + text);
        // Starting from an empty string covers the case where an empty number text means that
        // nothing at all is written.
        OrnWideString wide;
        ASSERT_EQ(WriteJson(wide, number), rc::Ok);
        EXPECT_EQ(doctest::Std(wide), text);

        CQJsonValue array = MakeJsonArray();
        CQJsonValue copy;
        ASSERT_EQ(copy.CopyFrom(CQJsonRef(&number)), rc::Ok);
        ASSERT_EQ(JsonArrayPushBack(array.Items(), copy), rc::Ok);
        std::u16string inArray;
        ASSERT_EQ(JsonToText(inArray, array), rc::Ok);
        // With the empty text the result is [], the same as for an array without items, although
        // this one holds a number.
        EXPECT_EQ(inArray, u"[" + text + u"]");
    }
}

// A value nested deeper than a text may be (built in memory, where nothing
// limits it) is refused by every writer form, and none appends the part
// written before the deep member; one level less is written.
TEST(JsonText, WritersRefuseTooDeepValuesWholly)
{
    // Gives arrays + 1 levels in all, since the root object counts as one. build(3) starts with
    // the innermost array, wraps it twice and hangs the result under "z", as in
    // {"a":"...","z":[[[]]]}.
    auto build = [](std::size_t arrays) {
        CQJsonValue deep = MakeJsonArray();
        for (std::size_t i = 1; i < arrays; ++i) {
            CQJsonValue outer = MakeJsonArray();
            EXPECT_EQ(JsonArrayPushBack(outer.Items(), deep), rc::Ok);
            deep = std::move(outer);
        }
        CQJsonValue root;
        // The key a sorts before z, so the writer has already produced this member when it meets
        // the deep one. Only then can the test notice a partial write.
        CQJsonMember first(&root, u"a");
        EXPECT_EQ(JsonSetString(first, u"written before the deep member"), rc::Ok);
        root.Members().emplace(u"z", std::move(deep));
        return root;
    };
    // The root object and the arrays below it: one level more than allowed.
    const CQJsonValue tooDeep = build(doclimits::kMaxJsonDepth);
    std::u16string text = u"keep";
    EXPECT_EQ(WriteJson(text, tooDeep), rc::BadData);
    EXPECT_EQ(JsonToText(text, tooDeep), rc::BadData);
    EXPECT_EQ(text, u"keep");
    OrnWideString wide = doctest::Wide(u"keep");
    EXPECT_EQ(WriteJson(wide, tooDeep), rc::BadData);
    OrnMutableStringRefBase2 ref = MakeMutableStringRef(wide);
    EXPECT_EQ(JsonToText(ref, tooDeep), rc::BadData);
    EXPECT_EQ(doctest::Std(wide), u"keep");

    // One array less brings the total, with the root object, to exactly the allowed depth.
    const CQJsonValue deepest = build(doclimits::kMaxJsonDepth - 1);
    // The target still holds "keep" from the refused calls, and the expected text below has no
    // trace of it, since JsonToText replaces.
    ASSERT_EQ(JsonToText(text, deepest), rc::Ok);
    EXPECT_EQ(text, u"{\"a\":\"written before the deep member\",\"z\":" +
                        std::u16string(doclimits::kMaxJsonDepth - 1, u'[') +
                        std::u16string(doclimits::kMaxJsonDepth - 1, u']') + u"}");
}
