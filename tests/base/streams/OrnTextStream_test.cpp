/*
 * Checks reading lines from encoded bytes and writing text back out as encoded bytes. For reading,
 * bytes pass through a memory stream into a text stream, which settles the encoding and newline
 * mode as it goes and hands out lines until a code other than Ok comes back. For writing, UTF-16
 * text goes in and the bytes collected in a memory stream are compared. Python serves as an
 * independent reference for larger mixed texts, while small tables pin down the edge cases. The
 * last test puts failing or empty streams underneath.
 */
#include "base/streams/OrnMemoryStream.h"
#include "base/strings/OrnTextConversion.h"
#include "base/streams/OrnTextStream.h"
#include "tests/common/StreamTestSupport.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<std::uint8_t> Contents(const OrnMemoryStream& s)
{
    return std::vector<std::uint8_t>(s.Data(), s.Data() + s.Size());
}

// Reads all lines of the data until the end code.
struct Reader {
    Reader(const std::vector<std::uint8_t>& data, std::uint32_t encoding, std::uint64_t bufferSize = 4096)
        : bytes(data), stream(bytes.data(), bytes.size()),
          text(&stream, encoding, OrnNewlineUnknown, bufferSize)
    {
    }
    std::vector<std::u16string> All(OrnCode* last)
    {
        std::vector<std::u16string> lines;
        // The guard bounds a reader that keeps returning Ok without reaching an end. The caller
        // then finds Ok in last and fails its check instead of hanging.
        for (int guard = 0; guard < 100000; ++guard) {
            OrnWideString line;
            const OrnCode code = text.ReadLine(line);
            if (code != rc::Ok) {
                *last = code;
                return lines;
            }
            lines.push_back(Text(line));
        }
        *last = rc::Ok;
        return lines;
    }
    // Members are initialised in this order. The stream is given the address of the copied bytes
    // and the text stream the address of the stream, so a different order would hand out an object
    // that is not yet built.
    std::vector<std::uint8_t> bytes;
    OrnMemoryStream stream;
    OrnTextStream text;
};

std::vector<std::u16string> ReadAll(const std::vector<std::uint8_t>& data, std::uint32_t encoding,
                                    OrnCode* last)
{
    Reader reader(data, encoding);
    return reader.All(last);
}

TEST(OrnTextStream, TinyBuffersReadTheSameLines)
{
    struct Row {
        std::vector<std::uint8_t> data;
        std::uint32_t encoding;
    };
    const Row rows[] = {
        {{0xEF, 0xBB, 0xBF, 'a', 'b', 0x0D, 0x0A, 0x0D, 'c', 0x0A, 0x0A, 'd'}, 0},
        {{0x02}, 0},
        {{0xFF, 0xFE, 'x', 0, 0x0D, 0, 0x0A, 0, 'y', 0, 0x0D, 0, 'z', 0}, 0},
        {{0xFE, 0xFF, 0, 'x', 0, 0x0A, 0, 0x0D, 0, 'y'}, 0},
        {{'p', 0x0D, 0x0D, 0x0A, 'q'}, OrnTextEncodingSingleByte},
    };
    for (const Row& row : rows) {
        OrnCode expectedLast = rc::Ok;
        // The default buffer of 4096 bytes holds each sample whole, so its lines serve as the
        // reference for the tiny sizes. The first sample reads as ab, an empty line, c, an empty
        // line and d.
        const std::vector<std::u16string> expected = ReadAll(row.data, row.encoding, &expectedLast);
        ASSERT_EQ(expectedLast, rc::EndOfData);
        // Buffers too small for a unit and its look-ahead still move on.
        for (std::uint64_t size = 0; size <= 9; ++size) {
            Reader reader(row.data, row.encoding, size);
            OrnCode last = rc::Ok;
            EXPECT_EQ(reader.All(&last), expected) << size;
            EXPECT_EQ(last, rc::EndOfData) << size;
        }
    }
}

TEST(OrnTextStream, EdgeCasesOfReading)
{
    struct Row {
        std::vector<std::uint8_t> data;
        std::uint32_t encoding;
        std::vector<std::u16string> lines;
        OrnCode last;
        std::uint32_t encodingAfter;
        std::uint32_t newlineAfter;
    };
    // The first line end sets the newline mode and later ones do not change it: a, LF, CR, LF
    // stays at LF, yet the CR LF still counts as one end and gives one empty line. A mark is
    // skipped even when the caller names the encoding, and the named one wins, as FF FE with UTF-8
    // shows. An odd byte at the end of UTF-16 data gives BadData after the complete lines. Empty
    // input leaves encoding and newline mode unset.
    const Row rows[] = {
        {{0xEF, 0xBB, 0xBF, 'a', 0x0D, 0x0A, 'b'},
         0,
         {u"a", u"b"},
         rc::EndOfData,
         OrnTextEncodingUtf8,
         OrnNewlineCrLf},
        {{'a', 0x0D}, OrnTextEncodingUtf8, {u"a"}, rc::EndOfData, OrnTextEncodingUtf8, OrnNewlineCr},
        {{'a', 0x0A, 0x0D, 0x0A}, 0, {u"a", u""}, rc::EndOfData, OrnTextEncodingSingleByte, OrnNewlineLf},
        {{0xFF, 0xFE, 'a', 0x0A},
         OrnTextEncodingUtf8,
         {u"a"},
         rc::EndOfData,
         OrnTextEncodingUtf8,
         OrnNewlineLf},
        {{0xFF, 0xFE, 'a', 0, 0x0A, 0, 'b'}, 0, {u"a"}, rc::BadData, OrnTextEncodingUtf16LE, OrnNewlineLf},
        {{0xFE, 0xFF, 0, 'x', 0, 0x0D, 0, 'y'},
         0,
         {u"x", u"y"},
         rc::EndOfData,
         OrnTextEncodingUtf16BE,
         OrnNewlineCr},
        {{}, 0, {}, rc::EndOfData, 0, OrnNewlineUnknown},
        {{0xE9, '\r', '\r', '\n'},
         0,
         {u"\u00e9", u""},
         rc::EndOfData,
         OrnTextEncodingSingleByte,
         OrnNewlineCr},
    };
    for (const Row& row : rows) {
        OrnCode last = 0;
        Reader reader(row.data, row.encoding);
        EXPECT_EQ(reader.All(&last), row.lines);
        EXPECT_EQ(last, row.last);
        EXPECT_EQ(reader.text.Encoding(), row.encodingAfter);
        EXPECT_EQ(reader.text.NewlineMode(), row.newlineAfter);
    }
    OrnCode last = 0;
    // Four-byte units are refused on the first call, so no line comes back although the data holds
    // a complete one.
    EXPECT_TRUE(ReadAll({'a', 0, 0, 0, '\n', 0, 0, 0}, OrnTextEncodingFourByteUnits, &last).empty());
    EXPECT_EQ(last, rc::NotImplemented);
}

TEST(OrnTextStream, FilesWithEachMarkReadLikePythonSplitlines)
{
    std::mt19937 rng(5);
    // Mixed line ends, empty lines, lines longer than the buffer, letters
    // beyond ASCII (Latin-1 only for the single-byte file).
    const char16_t alphabetWide[] = u"abcXYZ 019\u00e4\u00df\u0142\u4e2d\U0001F600";
    const char16_t alphabetLatin[] = u"abcXYZ 019\u00e4\u00df\u00ff";
    const char16_t* ends[] = {u"\r\n", u"\n", u"\r"};
    struct File {
        const char* python; // Python codec
        std::vector<std::uint8_t> mark;
        bool latin;
    };
    const File files[] = {{"latin-1", {}, true},
                          {"utf-8", {0xEF, 0xBB, 0xBF}, false},
                          {"utf-16-le", {0xFF, 0xFE}, false},
                          {"utf-16-be", {0xFE, 0xFF}, false}};
    for (const File& file : files) {
        std::u16string text;
        const std::u16string_view alphabet = file.latin ? alphabetLatin : alphabetWide;
        for (int line = 0; line < 60; ++line) {
            const std::size_t length = line % 7 == 0 ? 0 : (line % 11 == 0 ? 9000 : rng() % 80);
            for (std::size_t i = 0; i < length; ++i) {
                char16_t c = alphabet[rng() % alphabet.size()];
                // The last letter of the wide alphabet takes two surrogates. Drawing the high one
                // appends its partner as well, and drawing the low one gives q instead, because a
                // lone surrogate has no valid UTF-8 form.
                if (c >= 0xD800 && c < 0xDC00) {
                    text += c;
                    c = alphabet[alphabet.find(c) + 1];
                } else if (c >= 0xDC00 && c < 0xE000) {
                    c = u'q';
                }
                text += c;
            }
            // A CR here followed by an empty line that ends in LF forms a single CR LF. Both sides
            // split the finished text, so they agree even when it has fewer than 61 lines.
            text += ends[rng() % 3];
        }
        text += u"last without end";

        // Python makes the file's bytes and splits the text itself.
        std::vector<std::uint8_t> utf8;
        {
            OrnNarrowString narrow;
            ASSERT_EQ(OrnWideToUtf8(narrow, text.data(), text.size()), rc::Ok);
            utf8.assign(narrow.Data(), narrow.Data() + narrow.Length());
        }
        const ToolResult encoded = RunPython(
            std::string("sys.stdout.write(data.decode('utf-8').encode('") + file.python + "'))", utf8);
        ASSERT_EQ(encoded.exitCode, 0);
        // The named codecs write no mark of their own, so it is put in front here. The Latin-1
        // file has none, and the reader has to settle its encoding without one.
        std::vector<std::uint8_t> bytes = file.mark;
        bytes.insert(bytes.end(), encoded.out.begin(), encoded.out.end());
        // Python's splitlines also splits at characters such as U+0085 and U+2028, so adding one
        // of these to an alphabet would change what is compared. Hex keeps each line's bytes apart
        // from the newline that joins the lines.
        const ToolResult split = RunPython("sys.stdout.write('\\n'.join(l.encode('utf-8').hex() for l in "
                                           "data.decode('utf-8').splitlines()).encode())",
                                           utf8);
        ASSERT_EQ(split.exitCode, 0);

        OrnCode last = 0;
        const std::vector<std::u16string> lines = ReadAll(bytes, 0, &last);
        EXPECT_EQ(last, rc::EndOfData) << file.python;
        std::string ours;
        for (const std::u16string& line : lines) {
            // The first line is always empty, so the result is still empty when the second line
            // comes. The address check is what adds the separator there.
            if (!ours.empty() || &line != &lines.front()) {
                ours += '\n';
            }
            OrnNarrowString narrow;
            ASSERT_EQ(OrnWideToUtf8(narrow, line.data(), line.size()), rc::Ok);
            static const char* d = "0123456789abcdef";
            for (std::uint64_t i = 0; i < narrow.Length(); ++i) {
                const auto b = static_cast<std::uint8_t>(narrow.Data()[i]);
                ours += d[b >> 4];
                ours += d[b & 15];
            }
        }
        EXPECT_EQ(ours, std::string(split.out.begin(), split.out.end())) << file.python;
    }
}

TEST(OrnTextStream, WrittenBytesEqualPythonEncode)
{
    const std::u16string text = u"first\nsecond \u00e4\u00df\n\nlast \u00ff";
    const std::u16string wide = u"\u4e2d\U0001F600\nx";
    struct Row {
        std::uint32_t encoding;
        std::uint32_t newline;
        const char* python;
        const char* ending;
        bool latinOnly;
    };
    const Row rows[] = {
        {OrnTextEncodingSingleByte, OrnNewlineCrLf, "latin-1", "\\r\\n", true},
        {OrnTextEncodingUtf8, OrnNewlineLf, "utf-8", "\\n", false},
        {OrnTextEncodingUtf8, OrnNewlineCrLf, "utf-8", "\\r\\n", false},
        {OrnTextEncodingUtf16LE, OrnNewlineCr, "utf-16-le", "\\r", false},
        {OrnTextEncodingUtf16BE, OrnNewlineCrLf, "utf-16-be", "\\r\\n", false},
    };
    for (const Row& row : rows) {
        // Latin-1 ends at U+00FF, so the wide text goes only to the other encodings.
        const std::u16string input = row.latinOnly ? text : text + u"\n" + wide;
        OrnMemoryStream out;
        OrnTextStream stream(&out, row.encoding, row.newline, 4096);
        // Line feeds inside the text become the chosen line end, and one more end follows the
        // text. The Python side gets the same by appending a line feed before it replaces them
        // all. Neither side writes a mark.
        ASSERT_EQ(stream.WriteLine(input.data(), input.size()), rc::Ok);

        OrnNarrowString narrow;
        ASSERT_EQ(OrnWideToUtf8(narrow, input.data(), input.size()), rc::Ok);
        const ToolResult py =
            RunPython(std::string("sys.stdout.write((data.decode('utf-8') + '\\n').replace('\\n', '") +
                          row.ending + "').encode('" + row.python + "'))",
                      std::vector<std::uint8_t>(narrow.Data(), narrow.Data() + narrow.Length()));
        ASSERT_EQ(py.exitCode, 0);
        EXPECT_EQ(Contents(out), py.out) << row.python;
    }
}

TEST(OrnTextStream, EdgeCasesOfWriting)
{
    OrnMemoryStream be;
    OrnTextStream beStream(&be, OrnTextEncodingUtf16BE, OrnNewlineCr, 4096);
    ASSERT_EQ(beStream.WriteLine(u"x", 1), rc::Ok);
    EXPECT_EQ(Contents(be), (std::vector<std::uint8_t>{0x00, 0x78, 0x00, 0x0D}));

    OrnMemoryStream utf8;
    OrnTextStream utf8Stream(&utf8, OrnTextEncodingUtf8, OrnNewlineCrLf, 4096);
    ASSERT_EQ(utf8Stream.Write(u"a\nb", 3), rc::Ok);
    EXPECT_EQ(Contents(utf8), (std::vector<std::uint8_t>{0x61, 0x0D, 0x0A, 0x62}));
    ASSERT_EQ(utf8Stream.Write(u"zz", ~std::uint64_t{0}), rc::Ok); // up to the zero
    // The four bytes from the first call and the two of zz make 6. The length 0 below adds
    // nothing, whatever the pointer refers to.
    EXPECT_EQ(utf8.Size(), 6u);
    ASSERT_EQ(utf8Stream.Write(u"ignored", 0), rc::Ok);
    EXPECT_EQ(utf8.Size(), 6u);

    OrnMemoryStream unknown;
    OrnTextStream unknownStream(&unknown, OrnTextEncodingUtf8, OrnNewlineUnknown, 4096);
    // The text before the line feed goes out before the unknown newline mode stops the call, so a
    // failed Write can leave part of its text in the stream.
    EXPECT_EQ(unknownStream.Write(u"ab\ncd", 5), rc::NotImplemented);
    EXPECT_EQ(Contents(unknown), (std::vector<std::uint8_t>{'a', 'b'}));

    // With these encodings even an empty line is refused, and no line end reaches the stream.
    for (std::uint32_t encoding : {std::uint32_t{0}, std::uint32_t{5}, std::uint32_t{9}}) {
        OrnMemoryStream none;
        OrnTextStream noneStream(&none, encoding, OrnNewlineLf, 4096);
        EXPECT_EQ(noneStream.Write(u"a", 1), rc::NotImplemented) << encoding;
        EXPECT_EQ(noneStream.WriteLine(u"", 0), rc::NotImplemented) << encoding;
        EXPECT_EQ(none.Size(), 0u);
    }
}

TEST(OrnTextStream, InnerFailuresPassThrough)
{
    OrnMemoryStream inner;
    SequentialWrapper failing(inner);
    failing.failWritesAfter = 0;
    OrnTextStream stream(&failing, OrnTextEncodingUtf8, OrnNewlineLf, 4096);
    EXPECT_EQ(stream.WriteLine(u"a", 1), rc::WrongState);
    EXPECT_EQ(failing.writes, 1); // no line end after a failed write

    struct FailingRead : EmptySuccessStream {
        OrnCode Read(void*, std::uint64_t, std::uint64_t*) override { return rc::InPageError; }
    } broken;
    OrnTextStream reader(&broken, 0, OrnNewlineUnknown, 4096);
    OrnWideString line;
    EXPECT_EQ(reader.ReadLine(line), rc::InPageError);

    EmptySuccessStream empty; // success without bytes must not keep the reader spinning
    OrnTextStream emptyReader(&empty, OrnTextEncodingUtf8, OrnNewlineUnknown, 4096);
    EXPECT_EQ(emptyReader.ReadLine(line), rc::EndOfData);
}

} // namespace
