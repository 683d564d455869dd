#include "platform/sys/OrnUtfCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/common/TempDir.h"

namespace {

using orn::utf::Utf16ToUtf8;
using orn::utf::Utf16ToUtf8Strict;
using orn::utf::Utf8ToUtf16;
using orn::utf::Utf8ToUtf16Strict;

struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16; // lenient result
    bool valid;
};

TEST(OrnUtfCodec, Utf8TableOfWellAndIllFormedInput)
{
    const Case cases[] = {
        {"empty", "", u"", true},
        {"ascii with NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true},
        {"two-byte", "\xC3\xA9", u"\u00E9", true},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC", true},
        {"four-byte", "\xF0\x9F\x98\x80", u"\U0001F600", true},
        {"max code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", true},
        {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD", false},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        {"truncated three-byte at end", "a\xE2\x82", u"a\uFFFD", false},
        {"truncated then ascii", "\xE2\x82z", u"\uFFFDz", false},
        {"lone continuation", "\x80", u"\uFFFD", false},
        {"invalid lead", "\xFF", u"\uFFFD", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        std::u16string strict = u"keep";
        EXPECT_EQ(Utf8ToUtf16Strict(c.utf8, strict), c.valid);
        EXPECT_EQ(strict, c.valid ? c.utf16 : u"keep");
    }
}

TEST(OrnUtfCodec, Utf16UnpairedSurrogatesBecomeReplacement)
{
    const struct {
        std::u16string in;
        std::string lenient;
        bool valid;
    } cases[] = {
        {u"\U0001F600", "\xF0\x9F\x98\x80", true},
        {std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD", false},
        {std::u16string(1, char16_t(0xDE00)) + u"x", "\xEF\xBF\xBDx", false},
        {std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, "\xEF\xBF\xBD\xF0\x9F\x98\x80",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16ToUtf8(c.in), c.lenient);
        std::string strict = "keep";
        EXPECT_EQ(Utf16ToUtf8Strict(c.in, strict), c.valid);
        if (!c.valid) {
            EXPECT_EQ(strict, "keep");
        }
    }
}

// Python's "replace" error handler follows the same maximal-subpart rule;
// compare on random bytes biased towards multi-byte lead and tail bytes.
TEST(OrnUtfCodec, LenientDecodingMatchesPython)
{
    TempDir dir;
    std::mt19937 rng(1234);
    const unsigned char alphabet[] = {'a',  0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                      0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x90, 0x00};
    std::vector<std::string> inputs;
    for (int n = 0; n < 300; ++n) {
        std::string s;
        const int len = static_cast<int>(rng() % 12);
        for (int k = 0; k < len; ++k)
            s.push_back(static_cast<char>(alphabet[rng() % sizeof alphabet]));
        inputs.push_back(s);
    }
    const std::string in_path = dir.Path() + "/in.bin";
    const std::string out_path = dir.Path() + "/out.bin";
    {
        std::ofstream f(in_path, std::ios::binary);
        for (const auto& s : inputs) {
            const uint32_t len = static_cast<uint32_t>(s.size());
            f.write(reinterpret_cast<const char*>(&len), 4);
            f.write(s.data(), static_cast<std::streamsize>(s.size()));
        }
    }
    const std::string script = "import struct,sys\n"
                               "d=open(sys.argv[1],'rb').read();o=open(sys.argv[2],'wb');i=0\n"
                               "while i<len(d):\n"
                               " n=struct.unpack_from('<I',d,i)[0];i+=4\n"
                               " u=d[i:i+n].decode('utf-8','replace').encode('utf-16-le');i+=n\n"
                               " o.write(struct.pack('<I',len(u))+u)\n";
    const std::string cmd = "python3 -c \"" + script + "\" " + in_path + " " + out_path;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out_path, std::ios::binary);
    for (const auto& s : inputs) {
        uint32_t len = 0;
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(&len), 4));
        std::u16string expected(len / 2, u'\0');
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(expected.data()), len));
        EXPECT_EQ(Utf8ToUtf16(s), expected);
    }
}

} // namespace
