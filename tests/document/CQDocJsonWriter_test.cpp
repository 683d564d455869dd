/*
 * Checks how detached trees become JSON text, and how that mapping fits the one that reads
 * commands. One test hands built trees to the writer and compares both the returned code and the
 * exact text, including trees that must be refused. The other parses a JSON command into a node
 * and writes the node back, so parser and writer are held against each other. Results are compared
 * as whole strings, which makes member order part of what is tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings/StringBufferTraits.h"
#include "DocTestUtil.h"
#include "document/CQDocJsonWriter.h"
#include "document/CQQueryParser.h"

using doctest::N;
using doctest::S;
using doctest::U8;

namespace {

// text counts only for rows whose code is rc::Ok; the refused rows leave it empty, because there
// the output must keep its former contents.
struct WriteCase {
    CQDataNode node;
    OrnCode code;
    std::u16string text;
};

} // namespace

TEST(CQDocJsonWriter, WritesTreesByTheMappingRules)
{
    const CQDataNode localData =
        N({{u"local_data", N({{u"admin", S(u"false")}, {u"id", S(u"local_data")}})}});
    // An empty node is written in three ways: alone as [], beside an id as the member "e":[], and
    // among siblings that are all empty as its key, giving ["a","b"]. Members follow key order, so
    // e comes before id.
    const WriteCase cases[] = {
        {N(), rc::Ok, u"[]"},
        {S(u"false"), rc::Ok, u"\"false\""},
        {S(u""), rc::Ok, u"\"\""},
        {S(u"q\"\x01"), rc::Ok, u"\"q\\\"\\u0001\""},
        {N({{u"a", N()}, {u"b", N()}}), rc::Ok, u"[\"a\",\"b\"]"},
        {localData, rc::Ok, u"[{\"admin\":\"false\",\"id\":\"local_data\"}]"},
        {N({{u"id", S(u"o")}, {u"local_data", localData}}), rc::Ok,
         u"{\"id\":\"o\",\"local_data\":{\"admin\":\"false\"}}"},
        {N({{u"id", S(u"o")}, {u"e", N()}}), rc::Ok, u"{\"e\":[],\"id\":\"o\"}"},
        {N({{u"local", N({{u"id", S(u"local")}})}, {u"other", N({{u"id", S(u"other")}})}}), rc::Ok,
         u"[{\"id\":\"local\"},{\"id\":\"other\"}]"},
        {N({{u"x", N({{u"id", S(u"x")}})}}), rc::Ok, u"[{\"id\":\"x\"}]"},
        {N({{u"id", S(u"o")}, {u"x", N({{u"x", N({{u"id", S(u"x")}})}})}}), rc::Ok,
         u"{\"id\":\"o\",\"x\":{}}"},
        // Trees without a JSON form.
        {N({{u"id", S(u"id")}}), rc::BadArgument, u""},
        {N({{u"id", N()}}), rc::BadArgument, u""},
        {N({{u"id", N({{u"a", N()}, {u"b", N()}})}}), rc::BadArgument, u""},
        {N({{u"id", N({{u"v", S(u"w")}})}}), rc::BadArgument, u""},
        {N({{u"id", S(u"o")}, {u"m", N({{u"id", S(u"m")}})}}), rc::BadArgument, u""},
        {N({{u"a", N()}, {u"e", N({{u"id", S(u"other")}})}}), rc::BadArgument, u""},
        {N({{u"a", N()}, {u"e", N({{u"k", S(u"v")}})}}), rc::BadArgument, u""},
    };
    for (const WriteCase& c : cases) {
        CQDocJsonWriter writer;
        // Starting from a marker text shows two things: a refused tree must leave the output
        // untouched, and a good one must replace it, not append to it.
        OrnWideString out = doctest::Wide(u"before");
        OrnMutableStringRefBase2 ref = MakeMutableStringRef(out);
        EXPECT_EQ(writer.Write(ref, c.node), c.code) << doctest::Dump(c.node);
        EXPECT_EQ(doctest::Std(out), c.code == rc::Ok ? c.text : u"before") << doctest::Dump(c.node);
    }
}

TEST(CQDocJsonWriter, InvertsTheCommandConversion)
{
    struct Case {
        std::u16string in;
        std::u16string out;
    };
    const Case cases[] = {
        {u"{\"id\":\"qev\",\"name\":\"x\",\"apps\":[\"a\",\"b\"],\"devices\":[{\"id\":\"local\"}],"
         u"\"local_data\":{\"admin\":\"false\"}}",
         u"[{\"apps\":[\"a\",\"b\"],\"devices\":[{\"id\":\"local\"}],\"id\":\"qev\",\"local_data\":{"
         u"\"admin\":"
         u"\"false\"},\"name\":\"x\"}]"},
        // The known limits: a one-item array comes back as its item, and a
        // one-object array whose element key equals the member name comes
        // back as that object without its id.
        {u"{\"id\":\"q\",\"l\":[\"a\"]}", u"[{\"id\":\"q\",\"l\":\"a\"}]"},
        {u"{\"id\":\"q\",\"l\":[{\"id\":\"l\",\"v\":\"1\"}]}", u"[{\"id\":\"q\",\"l\":{\"v\":\"1\"}}]"},
    };
    for (const Case& c : cases) {
        CQQueryParser parser;
        std::vector<CQDataNode> commands;
        ASSERT_EQ(parser.ParseText(c.in, commands), rc::Ok) << U8(c.in);
        ASSERT_EQ(commands.size(), 1u);
        std::u16string out;
        EXPECT_EQ(WriteDataNodeJson(out, commands[0]), rc::Ok);
        EXPECT_EQ(out, c.out) << U8(c.in);
    }
}
