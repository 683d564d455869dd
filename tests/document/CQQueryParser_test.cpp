/*
 * Checks how query text becomes command nodes and how a call such as f(a,b) is split into its
 * parts. Nodes are compared through their Dump text, where a node's children follow its name in
 * parentheses. ParseText replaces a list of commands, whereas ParseValue merges into a node that
 * may already have children. Codes and output are checked together, because a partly rejected
 * input still delivers what could be converted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DocTestUtil.h"
#include "document/CQQueryParser.h"
#include "document/JsonText.h"

using doctest::Dump;
using doctest::U8;

namespace {

// One input with its expected code and nodes. The number and order of the nodes count too, and an
// empty string stands for a node that is there but has neither name nor children.
struct TextCase {
    std::u16string text;
    OrnCode code;
    std::vector<std::string> nodes; // Dump of each command node
};

} // namespace

TEST(CQQueryParser, ParseTextConvertsCommands)
{
    // The id names the command and also stays as a child, so {"id":"a"} gives (a(id(a))). Rejected
    // items differ in what they leave: the string "s" in an array adds no node, while an object
    // without a usable id still adds an empty one.
    const TextCase cases[] = {
        {u"[]", rc::Ok, {}},
        {u"5", rc::DataPartlyRejected, {}},
        {u"[{\"id\":\"a\"},\"s\"]", rc::DataPartlyRejected, {"(a(id(a)))"}},
        {u"{\"x\":\"y\"}", rc::DataPartlyRejected, {""}}, // no id, no method
        {u"{\"id\":5}", rc::DataPartlyRejected, {""}},
        {u"[[\"a\"],\"b\"]", rc::DataPartlyRejected, {}},
        // The reference example.
        {u"{\"id\":\"qev\",\"name\":\"x\",\"apps\":[\"a\",\"b\"],\"devices\":[{\"id\":\"local\"}],"
         u"\"local_data\":{\"admin\":\"false\"}}",
         rc::Ok,
         {"(qev(apps(a b) devices(local(id(local))) id(qev) local_data(local_data(admin(false) "
          "id(local_data))) "
          "name(x)))"}},
        // A rejected member leaves the rest converted as if it were absent.
        {u"{\"id\":\"q\",\"a\":\"1\",\"n\":5,\"z\":{\"k\":\"v\"}}",
         rc::DataPartlyRejected,
         {"(q(a(1) id(q) n z(z(id(z) k(v)))))"}},
        // An object member with an id equal to its name converts as without.
        {u"{\"id\":\"q\",\"z\":{\"id\":\"z\",\"k\":\"v\"}}", rc::Ok, {"(q(id(q) z(z(id(z) k(v)))))"}},
        {u"{\"id\":\"q\",\"z\":{\"id\":\"other\",\"k\":\"v\"}}", rc::DataPartlyRejected, {"(q(id(q) z(z)))"}},
        // Two items with the same id merge into one child.
        {u"{\"id\":\"q\",\"l\":[{\"id\":\"e\",\"a\":\"1\"},{\"id\":\"e\",\"b\":\"2\"}]}",
         rc::Ok,
         {"(q(id(q) l(e(a(1) b(2) id(e)))))"}},
        // The method name stays the top key; its value object keeps its id step.
        {u"{\"select\":{\"id\":\"qev\",\"devices\":[{\"id\":\"local\"}]}}",
         rc::Ok,
         {"(select(qev(devices(local(id(local))) id(qev))))"}},
        {u"[{\"insert\":[{\"id\":\"a\"}],\"delete\":\"x\"},{\"id\":\"b\"}]",
         rc::Ok,
         {"(delete(x) insert(a(id(a))))", "(b(id(b)))"}},
        // Objects at the third level that name a method or params skip the id step.
        {u"{\"id\":\"q\",\"act\":{\"method\":\"m\",\"params\":{\"id\":\"p\"}}}",
         rc::Ok,
         {"(q(act(method(m) params(p(id(p)))) id(q)))"}},
        {u"{\"id\":\"q\",\"b\":true,\"n\":null,\"l\":[1,\"s\"]}",
         rc::DataPartlyRejected,
         {"(q(b id(q) l(s) n))"}},
    };
    for (const TextCase& c : cases) {
        CQQueryParser parser;
        // Starting with three nodes shows leftovers: for "[]" the list must end up empty.
        std::vector<CQDataNode> commands(3); // replaced by the call
        EXPECT_EQ(parser.ParseText(c.text, commands), c.code) << U8(c.text);
        std::vector<std::string> dumps;
        for (const CQDataNode& node : commands) {
            dumps.push_back(Dump(node));
        }
        EXPECT_EQ(dumps, c.nodes) << U8(c.text);
    }
}

TEST(CQQueryParser, InvalidJsonLeavesOutputUntouched)
{
    CQQueryParser parser;
    std::vector<CQDataNode> commands(2);
    // The same parser is used after a failure, and the two texts fail differently: a repeated name
    // gives AlreadyExists, a text cut short BadData.
    EXPECT_EQ(parser.ParseText(u"{\"a\":1,\"a\":2}", commands), rc::AlreadyExists);
    EXPECT_EQ(parser.ParseText(u"[", commands), rc::BadData);
    EXPECT_EQ(commands.size(), 2u);
}

TEST(CQQueryParser, ParseValueFlattensArraysAndMerges)
{
    CQQueryParser parser;
    CQJsonValue value;
    ASSERT_EQ(ParseJson(value, u"[[\"a\"],\"b\"]"), rc::Ok);
    // The child "old" is there before the first call and must survive each later one.
    CQDataNode node = doctest::N({{u"old", doctest::N()}});
    // Arrays are flattened at any depth shown here, so "a" from the inner array and "b" become
    // direct children. ParseText rejects both items of this same text.
    EXPECT_EQ(parser.ParseValue(CQJsonRef(&value), node), rc::Ok);
    EXPECT_EQ(Dump(node), "(a b old)");

    ASSERT_EQ(ParseJson(value, u"\"s\""), rc::Ok);
    // A bare string is rejected and adds nothing; the last dump has no child s.
    EXPECT_EQ(parser.ParseValue(CQJsonRef(&value), node), rc::DataPartlyRejected);
    ASSERT_EQ(ParseJson(value, u"{\"id\":\"e\"}"), rc::Ok);
    EXPECT_EQ(parser.ParseValue(CQJsonRef(&value), node), rc::Ok);
    EXPECT_EQ(Dump(node), "(a b e(id(e)) old)");
}

TEST(CQQueryParser, ParseCallSplitsArguments)
{
    struct Case {
        std::u16string text;
        OrnCode code;
        std::vector<std::u16string> parts;
    };
    // Blanks around an argument are dropped, quotes are kept, and a backslash makes the next
    // character plain, so a\,b is the single part a,b. Empty arguments vanish, but an empty name
    // stays as the first part. On failure the output depends on how far the call got: "f(a" and
    // "noparens" leave the old content, while an open quote or an escaped closing parenthesis
    // leaves the parts already read.
    const Case cases[] = {
        {u"show(a, \"b c\",d)", rc::Ok, {u"show", u"a", u"\"b c\"", u"d"}},
        {u"f()", rc::Ok, {u"f"}},
        {u"(x)", rc::Ok, {u"", u"x"}},
        {u"f(a\\,b)", rc::Ok, {u"f", u"a,b"}},
        {u"f(\"a\\\"b\")", rc::Ok, {u"f", u"\"a\"b\""}},
        {u"f( ,, a  )tail", rc::Ok, {u"f", u"a"}},
        {u"f)x(", rc::Ok, {u"f)x"}}, // only the name part
        {u"f(a", rc::BadArgument, {u"keep"}},
        {u"noparens", rc::BadArgument, {u"keep"}},
        {u"f(a, \"open)", rc::BadArgument, {u"f", u"a"}},
        {u"f(a\\)", rc::BadArgument, {u"f"}},
    };
    for (const Case& c : cases) {
        CQQueryParser parser;
        WideStringVector parts;
        // Old content that a successful call must replace and that shows which failures left the
        // list alone.
        ASSERT_EQ(parts.PushBack(doctest::Wide(u"keep")), rc::Ok);
        EXPECT_EQ(parser.ParseCall(doctest::Wide(c.text), parts), c.code) << U8(c.text);
        std::vector<std::u16string> got;
        for (const OrnWideString& part : parts) {
            got.push_back(doctest::Std(part));
        }
        EXPECT_EQ(got, c.parts) << U8(c.text);
    }
}
