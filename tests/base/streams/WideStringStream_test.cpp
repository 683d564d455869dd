/*
 * Checks the stored form of a wide string in a stream: a 64-bit little-endian unit count followed
 * by the UTF-16LE units. Written bytes go to Python, which decodes them independently, and are
 * then read back through the same stream. Hand-made streams supply counts that promise more than
 * the data holds, and a wrapper makes a write fail halfway. A failed read has to leave the target
 * string as it was.
 */
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/WideStringStream.h"
#include "tests/common/StreamTestSupport.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> Contents(const OrnMemoryStream& s)
{
    return std::vector<std::uint8_t>(s.Data(), s.Data() + s.Size());
}

TEST(WideStringStream, RoundTripsAndMatchesPython)
{
    std::u16string longText;
    for (int i = 0; i < 5000; ++i) {
        // The values run from 0x20 to 0xD01F, below the surrogate range, so the long text is valid
        // UTF-16 throughout.
        longText.push_back(static_cast<char16_t>(0x20 + (i * 37) % 0xD000));
    }
    const std::u16string texts[] = {u"", u"a", u"\u00e4\u00f6\u00fc", u"\U0001F600x", longText};
    OrnMemoryStream s;
    for (const std::u16string& text : texts) {
        ASSERT_EQ(WriteWideStringToStream(s, text), rc::Ok);
    }
    // Python reads them back with struct and UTF-16LE and re-encodes them as
    // UTF-8 lines; our side does the same with the texts we wrote.
    const ToolResult py = RunPython(R"(
pos = 0
out = []
while pos < len(data):
    n, = struct.unpack_from('<Q', data, pos)
    pos += 8
    out.append(data[pos:pos + 2 * n].decode('utf-16-le', 'surrogatepass').encode('utf-8', 'surrogatepass').hex())
    pos += 2 * n
sys.stdout.write('\n'.join(out).encode())
)",
                                    Contents(s));
    ASSERT_EQ(py.exitCode, 0);
    std::string expected;
    for (const std::u16string& text : texts) {
        std::string hex;
        const ToolResult one = RunPython(
            "sys.stdout.write(data.decode('utf-16-le', 'surrogatepass').encode('utf-8', "
            "'surrogatepass').hex().encode())",
            std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      reinterpret_cast<const std::uint8_t*>(text.data()) + 2 * text.size()));
        // The address test is needed because the first text is empty: when the second one comes,
        // expected is still "", yet Python's join has already put a newline between the two.
        if (!expected.empty() || &text != &texts[0]) {
            expected += '\n';
        }
        expected += std::string(one.out.begin(), one.out.end());
    }
    EXPECT_EQ(std::string(py.out.begin(), py.out.end()), expected);

    ASSERT_EQ(s.Seek(0, 0), rc::Ok);
    for (const std::u16string& text : texts) {
        // The old content shows that a read replaces the target, even when the stored text is
        // empty.
        OrnWideString back = Wide(u"old");
        ASSERT_EQ(ReadWideStringFromStream(s, back), rc::Ok);
        EXPECT_EQ(Text(back), text);
    }
    // All records are consumed by now, so this read finds no count at all.
    OrnWideString after = Wide(u"kept");
    EXPECT_EQ(ReadWideStringFromStream(s, after), rc::EndOfData);
    EXPECT_EQ(Text(after), u"kept");
}

TEST(WideStringStream, EmptyTextIsTheCountAlone)
{
    OrnMemoryStream s;
    ASSERT_EQ(WriteWideStringToStream(s, u""), rc::Ok);
    EXPECT_EQ(Contents(s), std::vector<std::uint8_t>(8, 0));
    ASSERT_EQ(WriteWideStringToStream(s, Wide(u"A\u0142")), rc::Ok);
    const std::vector<std::uint8_t> all = Contents(s);
    EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + 8, all.end()),
              (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 'A', 0, 0x42, 0x01}));
}

TEST(WideStringStream, CorruptCountsFailWithoutReservingThem)
{
    struct Row {
        std::uint64_t count;
        std::size_t unitsPresent;
    };
    // Doubled in 64 bits, the last two counts become 2^64 - 2 and 0. The zero would pass for an
    // empty text if only the byte size were compared with the data.
    const Row rows[] = {
        {3, 2},                      // cut short
        {std::uint64_t{1} << 40, 4}, // far beyond the data
        {~std::uint64_t{0}, 4},      // would wrap when doubled
        {std::uint64_t{1} << 63, 1}, // doubles to exactly 2^64
    };
    for (const Row& row : rows) {
        std::vector<std::uint8_t> bytes(8);
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<std::uint8_t>(row.count >> (8 * i));
        }
        // For {3, 2} this gives 12 bytes: the count and two of the three promised units.
        bytes.resize(8 + 2 * row.unitsPresent, 'x');
        // Over a stream that knows its size and over one that does not.
        OrnMemoryStream direct(bytes.data(), bytes.size());
        OrnWideString out = Wide(u"kept");
        EXPECT_EQ(ReadWideStringFromStream(direct, out), rc::EndOfData) << row.count;
        EXPECT_EQ(Text(out), u"kept");
        OrnMemoryStream inner(bytes.data(), bytes.size());
        SequentialWrapper sequential(inner);
        EXPECT_EQ(ReadWideStringFromStream(sequential, out), rc::EndOfData) << row.count;
        EXPECT_EQ(Text(out), u"kept");
    }
}

TEST(WideStringStream, WriteStopsAtTheFirstFailingWrite)
{
    OrnMemoryStream inner;
    SequentialWrapper failing(inner);
    // The count is the first write and passes; the units are the second and fail. The 8 bytes
    // already written stay in the inner stream.
    failing.failWritesAfter = 1;
    EXPECT_EQ(WriteWideStringToStream(failing, u"abc"), rc::WrongState);
    EXPECT_EQ(failing.writes, 2);
    EXPECT_EQ(inner.Size(), 8u);
}

} // namespace
