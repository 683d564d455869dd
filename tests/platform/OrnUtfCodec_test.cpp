/*
 * Checks the conversions between UTF-8 and UTF-16 in a lenient form, which puts U+FFFD in place of
 * ill-formed input, and a strict form, which returns false and leaves the caller's string alone.
 * Expected results come from hand-written tables, from texts built by repeating a unit with a
 * known encoding, and from a Python child process that converts the same random texts. The Python
 * tests write records with a byte count in front to a file, run a script over it and read the
 * answers back in the same order, so writer, script and reader must agree on that layout.
 */
#include "platform/sys/OrnUtfCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"

namespace {

using orn::utf::Utf16ToUtf8;
using orn::utf::Utf16ToUtf8Strict;
using orn::utf::Utf8ToUtf16;
using orn::utf::Utf8ToUtf16Strict;

// One row of the UTF-8 table. `utf16` is filled in for ill-formed rows too, as the lenient call
// always gives a result; the strict call is compared with it only when `valid` is true.
struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16; // lenient result
    bool valid;
};

TEST(OrnUtfCodec, Utf8TableOfWellAndIllFormedInput)
{
    // Replacements count the maximal subparts, not the broken characters. E2 82 is a correct
    // beginning of a three-byte sequence, so cut short it gives one U+FFFD. In E0 80 AF the 80 may
    // not follow E0, so E0 stands alone, and 80 and AF are then stray continuations: three in
    // total. The explicit length 3 keeps the NUL from ending the text of the second row.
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
        // Starts with a marker so that both outcomes can be seen: a refusal must leave "keep"
        // standing, and a success must replace it, not append to it.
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
        // Only refused rows look at the strict output here; for the well-formed row the return
        // value is checked.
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
    // The seed is fixed and the C++ standard defines the sequence of mt19937, so a failing input
    // comes back on the next run. Taking remainders keeps that property, which the standard
    // distributions would not, as their algorithms are left to the library.
    std::mt19937 rng(1234);
    // The bytes lie on the borders where validity changes. 80..8F may follow F4 but 90 may not,
    // while F0 needs 90 or more; 9F is the last second byte allowed after ED and A0 the first
    // after E0. C0, F5 and FF occur in no well-formed text.
    const unsigned char alphabet[] = {'a',  0x80, 0x8F, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                      0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x90, 0x00};
    std::vector<std::string> inputs;
    for (int n = 0; n < 300; ++n) {
        std::string s;
        // Lengths run from 0 to 11, so empty inputs can occur; they become a record with the count
        // 0 and no body.
        const int len = static_cast<int>(rng() % 12);
        for (int k = 0; k < len; ++k)
            s.push_back(static_cast<char>(alphabet[rng() % sizeof alphabet]));
        inputs.push_back(s);
    }
    const std::string in_path = dir.Path() + "/in.bin";
    const std::string out_path = dir.Path() + "/out.bin";
    {
        // The enclosing block closes the stream, and so flushes it, before Python opens the file.
        // Without it the last records could still sit in the buffer.
        std::ofstream f(in_path, std::ios::binary);
        for (const auto& s : inputs) {
            // The count is written in the byte order of the host, and the script unpacks it as
            // '<I', so the two agree on a little-endian machine.
            const uint32_t len = static_cast<uint32_t>(s.size());
            f.write(reinterpret_cast<const char*>(&len), 4);
            f.write(s.data(), static_cast<std::streamsize>(s.size()));
        }
    }
    // For each record the script reads a count, decodes that many bytes with "replace" and writes
    // the UTF-16LE form behind its own byte count. The bytes E1 80 61, for example, become U+FFFD
    // and 'a', written as the count 4 and then FD FF 61 00. The shell receives the script inside
    // double quotes, so its Python strings must use single quotes.
    const std::string script = "import struct,sys\n"
                               "d=open(sys.argv[1],'rb').read();o=open(sys.argv[2],'wb');i=0\n"
                               "while i<len(d):\n"
                               " n=struct.unpack_from('<I',d,i)[0];i+=4\n"
                               " u=d[i:i+n].decode('utf-8','replace').encode('utf-16-le');i+=n\n"
                               " o.write(struct.pack('<I',len(u))+u)\n";
    const std::string cmd = PythonCommand() + " -c \"" + script + "\" " + in_path + " " + out_path;
    // Stops the test when the script fails, since there is then no complete output to compare
    // with.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out_path, std::ios::binary);
    for (const auto& s : inputs) {
        uint32_t len = 0;
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(&len), 4));
        // The count is in bytes and a code unit takes two, so a count of 4 makes room for 2 units.
        std::u16string expected(len / 2, u'\0');
        // A short read must end the test: after it, each later count would be taken from the wrong
        // place. A body of 0 bytes reads nothing and leaves the stream good.
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(expected.data()), len));
        EXPECT_EQ(Utf8ToUtf16(s), expected);
    }
}

// Ill-formed sequences at every offset of long ASCII and multi-byte runs:
// conversions that take runs of ASCII in wider steps must meet the same
// policy wherever a run ends. Each sequence alone gives `alone`; inside a
// text it gives the same replacement with the surrounding text untouched.
TEST(OrnUtfCodec, IllFormedSequencesKeepTheirPolicyAtEveryOffset)
{
    // Each row holds at least one ill-formed sequence, which the strict checks below depend on. In
    // "lead then lead" the first E2 is cut off by the second, which must begin a sequence of its
    // own and give U+20AC. Literals such as "\xE2\x82" "A" are split because a hex escape would
    // otherwise take the A as a further digit.
    const struct {
        const char* name;
        std::string utf8;
        std::u16string alone;
    } utf8Cases[] = {
        {"lone continuation", "\x80", u"\uFFFD"},
        {"two continuations", "\x80\xBF", u"\uFFFD\uFFFD"},
        {"invalid lead C0", "\xC0", u"\uFFFD"},
        {"invalid lead C1", "\xC1\x81", u"\uFFFD\uFFFD"},
        {"invalid lead F5", "\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead FF", "\xFF", u"\uFFFD"},
        {"overlong two-byte", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four-byte", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"two-byte cut", "\xC3", u"\uFFFD"},
        {"three-byte cut after two", "\xE2\x82", u"\uFFFD"},
        {"four-byte cut after three", "\xF0\x9F\x98", u"\uFFFD"},
        {"three-byte with ASCII tail", "\xE2\x82" "A", u"\uFFFDA"},
        {"lead then lead", "\xE2\xE2\x82\xAC", u"\uFFFD\u20AC"},
        {"well-formed neighbours", "\xC3\xA9\x80\xE2\x82\xAC", u"\u00E9\uFFFD\u20AC"},
    };
    // Both runs must spell the same text, since inputs are cut from one and expectations from the
    // other. They hold 36 characters, more than the 19 taken at most, so substr never comes up
    // short.
    const std::string asciiRun = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::u16string asciiRun16 = u"abcdefghijklmnopqrstuvwxyz0123456789";
    for (const auto& c : utf8Cases) {
        SCOPED_TRACE(c.name);
        // Offsets 0 to 19 put the sequence before, on and behind the 8 and 16 byte marks. The
        // lengths after it matter as well: with 0 a cut sequence ends with the input, with 1 it is
        // ended by an ASCII letter, and both must give the same replacement.
        for (std::size_t before = 0; before <= 19; ++before) {
            for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{17}}) {
                // With before = 2, after = 1 and the row "two-byte cut", the input is "ab", C3,
                // "a" and the expectation "ab", U+FFFD, "a".
                const std::string in = asciiRun.substr(0, before) + c.utf8 + asciiRun.substr(0, after);
                const std::u16string expected = asciiRun16.substr(0, before) + c.alone + asciiRun16.substr(0, after);
                EXPECT_EQ(Utf8ToUtf16(in), expected) << before << "/" << after;
                std::u16string strict = u"keep";
                // Up to 19 characters have been converted properly by the time the error is met,
                // yet none of them may show in the output.
                EXPECT_FALSE(Utf8ToUtf16Strict(in, strict));
                EXPECT_EQ(strict, u"keep");
                // Behind non-ASCII text too: the run that ends is then a multi-byte one.
                EXPECT_EQ(Utf8ToUtf16("\xC3\xA9" + in), u"\u00E9" + expected);
            }
        }
    }

    // The opposite direction. DE00 D83D is no pair in that order, so both units are replaced. DBFF
    // DFFF is the highest pair, 0x10000 + (0x3FF << 10) + 0x3FF = U+10FFFF, or F4 8F BF BF, and
    // the DC00 behind it is left without a partner.
    const struct {
        const char* name;
        std::u16string utf16;
        std::string alone;
    } utf16Cases[] = {
        {"lone high", std::u16string{char16_t(0xD83D)}, "\xEF\xBF\xBD"},
        {"lone low", std::u16string{char16_t(0xDE00)}, "\xEF\xBF\xBD"},
        {"low then high", std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"high, then a pair", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"high before ASCII", std::u16string{char16_t(0xDBFF), u'A'}, "\xEF\xBF\xBD" "A"},
        {"pair, then low", std::u16string{char16_t(0xDBFF), char16_t(0xDFFF), char16_t(0xDC00)},
         "\xF4\x8F\xBF\xBF\xEF\xBF\xBD"},
    };
    for (const auto& c : utf16Cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t before = 0; before <= 19; ++before) {
            for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{17}}) {
                const std::u16string in = asciiRun16.substr(0, before) + c.utf16 + asciiRun16.substr(0, after);
                const std::string expected = asciiRun.substr(0, before) + c.alone + asciiRun.substr(0, after);
                EXPECT_EQ(Utf16ToUtf8(in), expected) << before << "/" << after;
                std::string strict = "keep";
                EXPECT_FALSE(Utf16ToUtf8Strict(in, strict));
                EXPECT_EQ(strict, "keep");
                // The character in front is one unit in UTF-16 but two bytes in UTF-8, so read and
                // write positions differ before the ASCII run begins.
                EXPECT_EQ(Utf16ToUtf8(u"\u00E9" + in), "\xC3\xA9" + expected);
            }
        }
    }
}

// Python decodes with the same replacement policy in both directions; compare
// on long random texts that are mostly ASCII with ill-formed and multi-byte
// pieces at random places (the shape that a run-at-a-time converter meets).
TEST(OrnUtfCodec, LongMostlyAsciiTextsMatchPythonBothWays)
{
    TempDir dir;
    std::mt19937 rng(4321);
    // The NUL is built with a count, because the literal "\0" would convert to an empty string and
    // add nothing.
    const std::string pieces8[] = {"\x80", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\xA0\x80",
                                   "\xE2\x82", "\xFF", "\xC0\xAF", std::string(1, '\0')};
    // U+0080, U+07FF and U+0800 lie where the UTF-8 length changes: C2 80, DF BF and E0 A0 80. A
    // lone D83D and a lone DE00 may land next to each other and then form a valid pair, so the
    // result cannot be put together piece by piece and is left to Python.
    const std::u16string pieces16[] = {std::u16string{char16_t(0xD83D)}, std::u16string{char16_t(0xDE00)},
                                       u"\u00E9", u"\u20AC", u"\U0001F600", u"\u0080", u"\u07FF", u"\u0800",
                                       std::u16string(1, u'\0')};
    std::vector<std::string> inputs8;
    std::vector<std::u16string> inputs16;
    for (int n = 0; n < 400; ++n) {
        std::string s8;
        std::u16string s16;
        const int len = static_cast<int>(rng() % 120);
        for (int k = 0; k < len; ++k) {
            // About one step in ten adds a special piece. The two indexes are drawn separately, so
            // s8 and s16 share their ASCII parts but are not translations of each other.
            if (rng() % 10 == 0) {
                s8 += pieces8[rng() % std::size(pieces8)];
                s16 += pieces16[rng() % std::size(pieces16)];
            } else {
                // Gives 0x20 to 0x7E, the printable ASCII characters, which are one byte in UTF-8
                // and one unit of the same value in UTF-16.
                const char c = static_cast<char>(0x20 + rng() % 0x5F);
                s8.push_back(c);
                s16.push_back(static_cast<char16_t>(c));
            }
        }
        inputs8.push_back(s8);
        inputs16.push_back(s16);
    }
    const std::string inPath = dir.Path() + "/in.bin";
    const std::string outPath = dir.Path() + "/out.bin";
    {
        std::ofstream f(inPath, std::ios::binary);
        for (std::size_t i = 0; i < inputs8.size(); ++i) {
            const uint32_t len8 = static_cast<uint32_t>(inputs8[i].size());
            f.write(reinterpret_cast<const char*>(&len8), 4);
            f.write(inputs8[i].data(), len8);
            // Counts bytes, not units, because the script slices bytes: 3 units are written as 6.
            const uint32_t len16 = static_cast<uint32_t>(inputs16[i].size() * 2);
            f.write(reinterpret_cast<const char*>(&len16), 4);
            f.write(reinterpret_cast<const char*>(inputs16[i].data()), len16);
        }
    }
    // Per input: the UTF-8 text decoded to UTF-16LE, then the UTF-16 text
    // decoded and encoded as UTF-8, each behind its byte count.
    const std::string script = "import struct,sys\n"
                               "d=open(sys.argv[1],'rb').read();o=open(sys.argv[2],'wb');i=0\n"
                               "while i<len(d):\n"
                               " n=struct.unpack_from('<I',d,i)[0];i+=4\n"
                               " u=d[i:i+n].decode('utf-8','replace').encode('utf-16-le');i+=n\n"
                               " o.write(struct.pack('<I',len(u))+u)\n"
                               " n=struct.unpack_from('<I',d,i)[0];i+=4\n"
                               " b=d[i:i+n].decode('utf-16-le','replace').encode('utf-8');i+=n\n"
                               " o.write(struct.pack('<I',len(b))+b)\n";
    const std::string cmd = PythonCommand() + " -c \"" + script + "\" " + inPath + " " + outPath;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(outPath, std::ios::binary);
    for (std::size_t i = 0; i < inputs8.size(); ++i) {
        uint32_t len = 0;
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(&len), 4));
        std::u16string expected16(len / 2, u'\0');
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(expected16.data()), len));
        EXPECT_EQ(Utf8ToUtf16(inputs8[i]), expected16) << i;
        // The second record of the input holds UTF-8, so its byte count is used as it is, without
        // halving.
        ASSERT_TRUE(f.read(reinterpret_cast<char*>(&len), 4));
        std::string expected8(len, '\0');
        ASSERT_TRUE(f.read(expected8.data(), len));
        EXPECT_EQ(Utf16ToUtf8(inputs16[i]), expected8) << i;
    }
}

// Texts whose UTF-8 form is up to three times as long as the UTF-16 one, at
// lengths around the conversion's block size and far beyond its first
// estimate of the room it needs: repeated units give the repeated encodings.
TEST(OrnUtfCodec, TextsFarLongerInUtf8ConvertWhole)
{
    // Repeating a unit must give the repeated encoding, so no unit may join up with its own copy.
    // DC00 meets this rule: low surrogates do not pair with each other, and each becomes EF BF BD.
    const struct {
        std::u16string unit;
        std::string utf8;
    } units[] = {
        {u"\u00E9", "\xC3\xA9"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
        {u"a\u4E2D", "a\xE4\xB8\xAD"},
    };
    for (const auto& u : units) {
        // With U+20AC the largest count makes 70000 units and 210000 bytes, so output space that
        // starts out too small has to grow without losing or doubling text.
        for (std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{16},
                                  std::size_t{17}, std::size_t{1000}, std::size_t{70000}}) {
            std::u16string wide;
            std::string narrow;
            for (std::size_t k = 0; k < count; ++k) {
                wide += u.unit;
                narrow += u.utf8;
            }
            EXPECT_EQ(Utf16ToUtf8(wide), narrow) << count;
            // Validity is read off the expected bytes: the lone surrogate is the one unit here
            // that encodes as U+FFFD. A row with a genuine U+FFFD would be taken for ill-formed.
            const bool valid = u.utf8 != "\xEF\xBF\xBD";
            std::string strict = "keep";
            EXPECT_EQ(Utf16ToUtf8Strict(wide, strict), valid) << count;
            EXPECT_EQ(strict, valid ? narrow : "keep");
            // The way back works for valid text only, since EF BF BD decodes to U+FFFD and not to
            // the surrogate it replaced.
            if (valid) {
                EXPECT_EQ(Utf8ToUtf16(narrow), wide) << count;
            }
        }
    }
}

} // namespace
