#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DocTestUtil.h"
#include "document/JsonText.h"
#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"

// Random documents from Python's json module: the reader takes Python's
// ASCII-escaped, loosely spaced text, and the writer must give back exactly
// Python's compact, non-ASCII text with keys in UTF-16LE byte order. Numbers
// come back verbatim.
TEST(JsonOracle, WriterMatchesPythonOnRandomDocuments)
{
    TempDir dir;
    const std::string output = dir.Path() + "/cases.txt";
    const std::string command =
        PythonCommand() + " '" QEV_SOURCE_DIR "/tests/document/json_oracle.py' 20261217 400 '" + output + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(output, std::ios::binary);
    std::string source;
    std::string expected;
    int checked = 0;
    while (std::getline(in, source) && std::getline(in, expected)) {
        std::u16string text;
        ASSERT_TRUE(orn::utf::Utf8ToUtf16Strict(source, text)) << source;
        CQJsonValue value;
        ASSERT_EQ(ParseJson(value, text), rc::Ok) << source;
        std::u16string written;
        ASSERT_EQ(JsonToText(written, value), rc::Ok);
        std::string writtenUtf8;
        ASSERT_TRUE(orn::utf::Utf16ToUtf8Strict(written, writtenUtf8));
        EXPECT_EQ(writtenUtf8, expected) << "input: " << source;
        // The written text reads back into a value that writes the same text.
        CQJsonValue again;
        ASSERT_EQ(ParseJson(again, written), rc::Ok) << writtenUtf8;
        std::u16string rewritten;
        ASSERT_EQ(WriteJson(rewritten, again), rc::Ok);
        EXPECT_EQ(rewritten, written);
        ++checked;
    }
    EXPECT_EQ(checked, 400);
}

// Strings long enough for the writer's wide steps, with every unit that needs
// an escape (and some that do not: the solidus, U+007F, non-ASCII text, lone
// surrogates) at every offset: Python's json.dumps without ASCII escaping
// writes the same text, through every form of the writer.
TEST(JsonOracle, EscapesAtEveryOffsetMatchPython)
{
    const std::u16string special[] = {u"\"", u"\\", u"\x08", u"\x09", u"\x0A", u"\x0C", u"\x0D", u"\x01",
                                      u"\x1F", std::u16string(1, u'\0'), u"/", u"\x7F", u"\u00E9\u4E2D",
                                      std::u16string(1, char16_t(0xD83D)), u"\U0001F600"};
    const std::u16string filler = u"abcdefghijklmnopqrstuvwxy\u00FCz0123456789";
    std::vector<std::u16string> texts;
    for (const std::u16string& unit : special) {
        for (std::size_t before = 0; before <= 18; ++before) {
            for (std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{9}}) {
                texts.push_back(filler.substr(0, before) + unit + filler.substr(before, after));
            }
        }
        texts.push_back(unit + unit + unit + unit + unit + unit + unit + unit + unit);
        // Long texts, where the writer sizes its room exactly instead of
        // for the worst case.
        std::u16string repeated;
        for (int k = 0; k < 1100; ++k) {
            repeated += unit + (k % 3 == 0 ? u"x" : u"");
        }
        texts.push_back(repeated);
    }
    TempDir dir;
    const std::string inPath = dir.Path() + "/texts.bin";
    const std::string outPath = dir.Path() + "/quoted.bin";
    {
        std::ofstream out(inPath, std::ios::binary);
        for (const std::u16string& text : texts) {
            const std::uint32_t bytes = static_cast<std::uint32_t>(text.size() * 2);
            out.write(reinterpret_cast<const char*>(&bytes), 4);
            out.write(reinterpret_cast<const char*>(text.data()), bytes);
        }
    }
    const std::string script = "import json,struct,sys\n"
                               "d=open(sys.argv[1],'rb').read();o=open(sys.argv[2],'wb');i=0\n"
                               "while i<len(d):\n"
                               " n=struct.unpack_from('<I',d,i)[0];i+=4\n"
                               " t=d[i:i+n].decode('utf-16-le','surrogatepass');i+=n\n"
                               " q=json.dumps(t,ensure_ascii=False).encode('utf-16-le','surrogatepass')\n"
                               " o.write(struct.pack('<I',len(q))+q)\n";
    const std::string command = PythonCommand() + " -c \"" + script + "\" " + inPath + " " + outPath;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(outPath, std::ios::binary);
    CQJsonValue array = MakeJsonArray();
    std::u16string all = u"[";
    for (const std::u16string& text : texts) {
        std::uint32_t bytes = 0;
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(&bytes), 4));
        std::u16string expected(bytes / 2, u'\0');
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(expected.data()), bytes));
        std::u16string quoted = u"x";
        ASSERT_EQ(JsonWriteString(quoted, text), rc::Ok);
        EXPECT_EQ(quoted, u"x" + expected) << doctest::U8(expected);
        OrnWideString wide = doctest::Wide(u"y");
        ASSERT_EQ(JsonWriteString(wide, text), rc::Ok);
        EXPECT_EQ(doctest::Std(wide), u"y" + expected);
        CQJsonValue item;
        ASSERT_EQ(JsonSetString(item, text), rc::Ok);
        ASSERT_EQ(JsonArrayPushBack(array.Items(), item), rc::Ok);
        all += (all.size() > 1 ? u"," : u"") + expected;
    }
    all += u"]";
    std::u16string written;
    ASSERT_EQ(WriteJson(written, array), rc::Ok);
    EXPECT_EQ(written, all);
    OrnWideString writtenWide;
    ASSERT_EQ(WriteJson(writtenWide, array), rc::Ok);
    EXPECT_EQ(doctest::Std(writtenWide), all);
    // And the reader takes every text back unchanged.
    CQJsonValue back;
    ASSERT_EQ(ParseJson(back, written), rc::Ok);
    ASSERT_EQ(JsonGetArraySize(back), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::u16string_view text;
        ASSERT_EQ(JsonGetString(JsonGetArrayItem(back, i), text), rc::Ok);
        EXPECT_EQ(text, texts[i]) << i;
    }
}
