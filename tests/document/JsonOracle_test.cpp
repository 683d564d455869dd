#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "DocTestUtil.h"
#include "document/JsonText.h"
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
        "python3 '" QEV_SOURCE_DIR "/tests/document/json_oracle.py' 20261217 400 '" + output + "'";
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
        ++checked;
    }
    EXPECT_EQ(checked, 400);
}
