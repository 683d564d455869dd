/*
 * Checks the JSON text that CQMessageResultBuilder::Build writes, first against literals, then by
 * letting Python parse it and write it again. The Build helper passes terminated texts and returns
 * the output; the last test calls the builder itself to give explicit lengths.
 */
#include "cloud/actions/CQMessageResultBuilder.h"

#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

namespace {

// All bits set, passed as a length, means the text runs to its terminator; a real count such as 2
// ends it there.
constexpr std::uint64_t kToZero = ~std::uint64_t{0};

std::string Narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c); // the tests use ASCII only
    }
    return out;
}

std::u16string Build(const char16_t* id, const char16_t* contentId, const char16_t* result = u"1001",
                     const char16_t* severity = u"20")
{
    CQMessageResultBuilder builder(nullptr);
    std::u16string out = u"unchanged";
    EXPECT_EQ(builder.Build(id, kToZero, contentId, kToZero, result, kToZero, severity, kToZero, out), rc::Ok);
    return out;
}

TEST(CQMessageResultBuilder, WritesCompactObjectWithMembersInKeyOrder)
{
    EXPECT_EQ(Build(u"a1", u"c9"), u"{\"contentId\":\"c9\",\"id\":\"a1\",\"params\":{\"result\":\"1001\",\"severity\":\"20\"}}");
    // A null id and an empty contentId both come out as "", and the member stays in the object.
    EXPECT_EQ(Build(nullptr, u""), u"{\"contentId\":\"\",\"id\":\"\",\"params\":{\"result\":\"1001\",\"severity\":\"20\"}}");
}

// Python's json reads back exactly the four texts, quotes and backslashes
// included, and finds no white space to strip.
TEST(CQMessageResultBuilder, PythonJsonReadsTheTextsBack)
{
    // The id is the five characters a"b\c. The script's literal carries more backslashes because
    // C++ and then Python each take one level away.
    const std::u16string text = Build(u"a\"b\\c", u"x/y", u"r", u"s");
    const ToolResult py = RunPython(
        "import json\n"
        "t = data.decode()\n"
        "v = json.loads(t)\n"
        "ok = list(v) == ['contentId','id','params'] and list(v['params']) == ['result','severity']\n"
        "ok = ok and v == {'contentId':'x/y','id':'a\"b\\\\c','params':{'result':'r','severity':'s'}}\n"
        "ok = ok and json.dumps(v, separators=(',',':'), sort_keys=True) == t\n"
        "sys.stdout.write(b'ok' if ok else t.encode())\n",
        Bytes(Narrow(text)));
    ASSERT_EQ(py.exitCode, 0);
    EXPECT_EQ(std::string(py.out.begin(), py.out.end()), "ok");
}

TEST(CQMessageResultBuilder, CountedInputsStopAtTheirLength)
{
    CQMessageResultBuilder builder(nullptr);
    std::u16string out;
    // Only the id has text behind its count: 2 of the five units in a1xxx give a1.
    ASSERT_EQ(builder.Build(u"a1xxx", 2, u"c9", kToZero, u"1001", 4, u"20", 2, out), rc::Ok);
    EXPECT_EQ(out, u"{\"contentId\":\"c9\",\"id\":\"a1\",\"params\":{\"result\":\"1001\",\"severity\":\"20\"}}");
}

} // namespace
