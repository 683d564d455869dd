/*
 * Tests the conversions between wide strings and UTF-8 or Latin-1 bytes, with Python's codecs
 * deciding what is right. Random inputs, many of them malformed, are written to a file as hex
 * lines; one Python run converts the whole file, and its output lines are matched with our results
 * in the same order. Further tests cover explicit and measured lengths, empty input, and failing
 * allocations, after which the target must still hold its old text. Strings are compared by
 * length, not up to the first zero, because the inputs contain NUL characters.
 */
#include "base/strings/OrnTextConversion.h"
#include "platform/nt/ProcessHeap.h"
#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Building from Length() keeps embedded NUL units, which a zero-terminated copy would cut off.
std::u16string Text(const OrnWideString& s)
{
    return std::u16string(s.Data(), s.Length());
}
std::string Bytes(const OrnNarrowString& s)
{
    return std::string(s.Data(), s.Length());
}

// A failed assignment is reported with EXPECT because the ASSERT macros return without a value and
// so cannot be used in a function that returns a string.
OrnNarrowString Narrow(const std::string& bytes)
{
    OrnNarrowString s;
    EXPECT_EQ(s.Assign(bytes.data(), bytes.data() + bytes.size()), rc::Ok);
    return s;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Taking the bytes as unsigned keeps the shift from producing a negative index for values from
    // 0x80 up: 0xE9 gives "e9".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Writes the low byte first by arithmetic, so the result does not depend on the byte order of the
// machine.
std::string Utf16LE(const std::u16string& units)
{
    std::string out;
    for (char16_t u : units) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

// UTF-16 text with ASCII, Latin-1, other BMP characters, surrogate pairs and
// unpaired surrogates (also at the very end).
std::u16string RandomUnits(std::mt19937& rng)
{
    std::u16string s;
    // This counts pieces, not units: a surrogate pair adds two, so 23 pieces can give up to 46
    // units.
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) {
        switch (rng() % 7) {
        case 0:
            s.push_back(static_cast<char16_t>(0x20 + rng() % 0x5F));
            break;
        case 1:
            s.push_back(static_cast<char16_t>(0x80 + rng() % 0x80));
            break;
        case 2:
            // Ends at 0xD7FF, just below the surrogates; the next case goes on above them at
            // 0xE000.
            s.push_back(static_cast<char16_t>(0x100 + rng() % 0xD700));
            break;
        case 3:
            s.push_back(static_cast<char16_t>(0xE000 + rng() % 0x2000));
            break;
        case 4:
            s.push_back(static_cast<char16_t>(0xD800 + rng() % 0x400));
            s.push_back(static_cast<char16_t>(0xDC00 + rng() % 0x400));
            break;
        case 5:
            // Takes a high or low surrogate at random. Two neighbouring pieces can still form a
            // valid pair by chance, which does no harm because Python judges the whole text.
            s.push_back(static_cast<char16_t>(0xD800 + rng() % 0x800));
            break; // unpaired
        default:
            s.push_back(static_cast<char16_t>(rng() % 0x20));
            break; // controls, NUL
        }
    }
    return s;
}

// UTF-8 of random code points, then corrupted: stray and truncated bytes,
// overlong forms, encoded surrogates, values above U+10FFFF.
std::string RandomBytes(std::mt19937& rng)
{
    static const char* const bad[] = {"\xC0\x80",     "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                      "\xF0\x9F\x98", "\xE2\x82",     "\xC3",         "\x80",
                                      "\xBF\xBF",     "\xFE",         "\xFF"};
    std::string s;
    const int n = static_cast<int>(rng() % 20);
    for (int i = 0; i < n; ++i) {
        switch (rng() % 6) {
        case 0:
            // A truncated piece can be completed by what follows it: "\xC3" before "\x80" is a
            // valid two-byte character. The expected result therefore has to come from the whole
            // input, not from the pieces.
            s += bad[rng() % (sizeof(bad) / sizeof(bad[0]))];
            break;
        case 1:
            s.push_back(static_cast<char>(rng() % 256));
            break;
        case 2:
            s += "\xC3\xA9";
            break;
        case 3:
            s += "\xE2\x82\xAC";
            break;
        case 4:
            s += "\xF0\x9F\x98\x80";
            break;
        default:
            s.push_back(static_cast<char>(0x21 + rng() % 0x5E));
            break;
        }
    }
    return s;
}

// Python's codecs are the oracle: one input per line, "<kind> <hex>", one
// expected output per line in hex (UTF-16LE for wide results).
const char* const kOracle = R"PY(
import sys
out = []
for line in open(sys.argv[1]):
    kind, _, h = line.strip().partition(' ')
    data = bytes.fromhex(h)
    if kind == 'u8d':
        res = data.decode('utf-8', 'replace').encode('utf-16-le')
    elif kind == 'l1d':
        res = data.decode('latin-1').encode('utf-16-le')
    elif kind == 'u8e':
        res = data.decode('utf-16-le', 'replace').encode('utf-8')
    else:
        res = data.decode('utf-16-le', 'surrogatepass').encode('latin-1', 'replace')
    out.append(res.hex())
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)PY";

TEST(OrnTextConversion, AgreesWithPythonCodecsOnGeneratedText)
{
    // A fixed seed gives the same inputs on every run, so a failing case can be repeated.
    std::mt19937 rng(2026);
    struct Case {
        std::string kind;
        std::string input; // bytes, or UTF-16LE of the units
        std::u16string units;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 400; ++i) {
        // The same bytes feed both decoders. Latin-1 gives every byte a character, while UTF-8 has
        // to replace the malformed parts.
        const std::string bytes = RandomBytes(rng);
        cases.push_back({"u8d", bytes, {}});
        cases.push_back({"l1d", bytes, {}});
        const std::u16string units = RandomUnits(rng);
        cases.push_back({"u8e", Utf16LE(units), units});
        cases.push_back({"l1e", Utf16LE(units), units});
    }
    TempDir dir;
    const std::string inPath = dir.Path() + "/in.txt";
    const std::string outPath = dir.Path() + "/out.txt";
    const std::string scriptPath = dir.Path() + "/oracle.py";
    {
        // The inner block closes the input file, and so flushes it, before Python opens it. An
        // empty input leaves only the kind on its line, which the script reads as no bytes.
        std::ofstream in(inPath);
        for (const Case& c : cases) {
            in << c.kind << ' ' << Hex(c.input) << '\n';
        }
        std::ofstream(scriptPath) << kOracle;
    }
    const std::string command = PythonCommand() + " " + scriptPath + " " + inPath + " " + outPath;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream out(outPath);
    for (const Case& c : cases) {
        std::string expected;
        // The script writes one line per case, in order, so the files stay in step. An empty
        // result is an empty line, not a missing one.
        ASSERT_TRUE(std::getline(out, expected));
        std::string actual;
        if (c.kind == "u8d" || c.kind == "l1d") {
            OrnWideString wide;
            const OrnNarrowString source = Narrow(c.input);
            ASSERT_EQ(c.kind == "u8d" ? OrnUtf8ToWide(source, wide) : OrnNarrowToWide(source, wide), rc::Ok);
            actual = Utf16LE(Text(wide));
        } else {
            OrnNarrowString narrow;
            // Malformed input is replaced, not refused, so the code is Ok in either direction. An
            // unpaired surrogate becomes U+FFFD in UTF-8, the bytes EF BF BD. In Latin-1 a
            // character above U+00FF becomes "?", and a surrogate pair gives a single "?" because
            // it is one character.
            const OrnCode code = c.kind == "u8e" ? OrnWideToUtf8(narrow, c.units.data(), c.units.size())
                                                 : OrnWideToNarrow(narrow, c.units.data(), c.units.size());
            ASSERT_EQ(code, rc::Ok);
            actual = Bytes(narrow);
        }
        EXPECT_EQ(Hex(actual), expected) << c.kind << " " << Hex(c.input);
    }
}

TEST(OrnTextConversion, LengthsAndEmptyInput)
{
    OrnNarrowString narrow;
    // All ones measures up to the zero; an explicit count may include a NUL.
    ASSERT_EQ(OrnWideToUtf8(narrow, u"h\u00E9!", kOrnAllOnes), rc::Ok);
    EXPECT_EQ(Bytes(narrow), "h\xC3\xA9!");
    // With a count of 3 the NUL is converted like any other unit; measuring would have stopped
    // after "a".
    ASSERT_EQ(OrnWideToNarrow(narrow, u"a\0b", 3), rc::Ok);
    EXPECT_EQ(Bytes(narrow), std::string("a\0b", 3));
    // A null source with a measured length counts as empty text, and it clears what the target
    // held.
    ASSERT_EQ(OrnWideToNarrow(narrow, nullptr, kOrnAllOnes), rc::Ok);
    EXPECT_TRUE(narrow.IsEmpty());

    OrnWideString wide;
    ASSERT_EQ(OrnUtf8ToWide(OrnNarrowString(), wide), rc::Ok);
    EXPECT_TRUE(wide.IsEmpty());
    // Even an empty result can be read as zero-terminated text.
    EXPECT_EQ(wide.Data()[0], 0);
}

TEST(OrnTextConversion, FailedSizingKeepsTheTarget)
{
    std::string longBytes(300, 'x');
    // The 300-byte source needs heap storage itself, so it is built before allocations start to
    // fail.
    const OrnNarrowString source = Narrow(longBytes);
    OrnWideString wide;
    ASSERT_EQ(wide.AssignRange(u"before", u"before" + 6), rc::Ok);
    OrnNarrowString narrow;
    ASSERT_EQ(narrow.Assign("before", "before" + 6), rc::Ok);
    const std::u16string longUnits(300, u'y');
    ProcessHeapFaults faults;
    // Failing from the first allocation on makes each of the four calls fail when it sizes its
    // target, before anything of the old text is overwritten.
    faults.FailAllAllocationsFrom(1);
    EXPECT_EQ(OrnNarrowToWide(source, wide), rc::OutOfMemory);
    EXPECT_EQ(OrnUtf8ToWide(source, wide), rc::OutOfMemory);
    EXPECT_EQ(OrnWideToNarrow(narrow, longUnits.data(), longUnits.size()), rc::OutOfMemory);
    EXPECT_EQ(OrnWideToUtf8(narrow, longUnits.data(), longUnits.size()), rc::OutOfMemory);
    EXPECT_EQ(Text(wide), u"before");
    EXPECT_EQ(Bytes(narrow), "before");
}

TEST(OrnTextConversion, UnitWidthOfEncodings)
{
    // Encoding values without a known unit width answer 0, among them the all-ones value.
    const std::pair<std::uint32_t, std::uint32_t> rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2},
                                                            {4, 1}, {5, 4}, {6, 0}, {0xFFFFFFFF, 0}};
    for (const auto& [encoding, width] : rows) {
        EXPECT_EQ(TextEncodingUnitWidth(encoding), width) << encoding;
    }
}

} // namespace
