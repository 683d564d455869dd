/*
 * Checks the bzip2 filter stream against the bzip2 command-line tool in both directions and
 * against its own output. Sample makes repeatable data, Compress pushes it through a writing
 * stream in pieces, and DecompressAll pulls it back until a code other than Ok ends the loop. That
 * final code tells a clean end from truncated, trailing or garbage input. On the writing side the
 * compressed bytes are complete only after Close, which writes the stream's end.
 */
#include "base/streams/OrnBZ2Stream.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/OrnStreamCopy.h"
#include "tests/common/StreamTestSupport.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<std::uint8_t> Sample(std::size_t n)
{
    // The seed is fixed and the sequence of mt19937 is set by the standard, so a given n yields
    // the same bytes on each run.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> data(n);
    // About one byte in four is random; the others keep one letter for 100 positions, so i = 250
    // gives 'c' when the draw is not a random one.
    for (std::size_t i = 0; i < n; ++i) {
        // Compressible but not trivial.
        data[i] = static_cast<std::uint8_t>((rng() % 4 == 0) ? rng() : 'a' + (i / 100) % 26);
    }
    return data;
}

// The caller picks how the input is split over the writes. A piece of zero would never advance the
// loop; empty data makes no write at all, only Open and Close.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& data, std::size_t piece)
{
    OrnMemoryStream out;
    OrnBZ2Stream bz;
    EXPECT_EQ(bz.Open(&out, true, 4096, 9), rc::Ok);
    for (std::size_t done = 0; done < data.size(); done += piece) {
        std::uint64_t n = 0;
        // The last piece may be shorter: 5000 bytes in pieces of 777 make six full writes and one
        // of 338.
        const std::size_t len = std::min(piece, data.size() - done);
        EXPECT_EQ(bz.Write(data.data() + done, len, &n), rc::Ok);
        EXPECT_EQ(n, len);
    }
    EXPECT_EQ(bz.Close(), rc::Ok);
    EXPECT_EQ(bz.Close(), rc::Ok); // closing again does nothing
    return std::vector<std::uint8_t>(out.Data(), out.Data() + out.Size());
}

// Reads everything with a count; returns the final code.
OrnCode DecompressAll(const std::vector<std::uint8_t>& compressed, std::vector<std::uint8_t>& out)
{
    OrnMemoryStream in(compressed.data(), compressed.size());
    OrnBZ2Stream bz;
    EXPECT_EQ(bz.Open(&in, false, 4096, 9), rc::Ok);
    out.clear();
    std::uint8_t buf[3000];
    for (;;) {
        std::uint64_t n = 0;
        // With a count, a read may deliver less than buf holds and still answer Ok, so n bytes are
        // appended rather than sizeof buf.
        const OrnCode code = bz.Read(buf, sizeof buf, &n);
        if (code != rc::Ok) {
            return code;
        }
        // An Ok without bytes makes no progress and could keep this loop going for good.
        EXPECT_GT(n, 0u);
        out.insert(out.end(), buf, buf + n);
    }
}

TEST(OrnBZ2Stream, OurOutputPassesBzip2AndRestores)
{
    // Empty input must still give a stream the tool accepts, and 300000 bytes span many pieces and
    // many 4096-byte blocks.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5000}, std::size_t{300000}}) {
        const std::vector<std::uint8_t> data = Sample(size);
        const std::vector<std::uint8_t> compressed = Compress(data, 777);
        ASSERT_GE(compressed.size(), 4u);
        // The fourth header character is the block size level, so '9' reflects the 9 passed to
        // Open.
        EXPECT_EQ(std::string(compressed.begin(), compressed.begin() + 4), "BZh9");
        EXPECT_EQ(RunTool("bzip2 -t", compressed).exitCode, 0) << size;
        const ToolResult restored = RunTool("bzip2 -d", compressed);
        ASSERT_EQ(restored.exitCode, 0);
        EXPECT_EQ(restored.out, data) << size;

        std::vector<std::uint8_t> back;
        EXPECT_EQ(DecompressAll(compressed, back), rc::EndOfData);
        EXPECT_EQ(back, data);
    }
}

TEST(OrnBZ2Stream, ReadsBzip2ToolOutput)
{
    const std::vector<std::uint8_t> data = Sample(200000);
    const ToolResult made = RunTool("bzip2 -9 -c", data);
    ASSERT_EQ(made.exitCode, 0);
    std::vector<std::uint8_t> back;
    EXPECT_EQ(DecompressAll(made.out, back), rc::EndOfData);
    EXPECT_EQ(back, data);

    // Without a count the read fills the whole buffer.
    OrnMemoryStream in(made.out.data(), made.out.size());
    OrnBZ2Stream bz;
    ASSERT_EQ(bz.Open(&in, false, 4096, 9), rc::Ok);
    // This is less than the 200000 bytes available but far more than one 4096-byte refill, so a
    // single read has to go through many refills.
    std::vector<std::uint8_t> exact(150000);
    ASSERT_EQ(bz.Read(exact.data(), exact.size(), nullptr), rc::Ok);
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), data.begin()));
}

TEST(OrnBZ2Stream, TruncatedAndTrailingData)
{
    const std::vector<std::uint8_t> data = Sample(50000);
    const std::vector<std::uint8_t> compressed = Compress(data, 50000);

    // A bzip2 stream closes with an end mark and a checksum of ten bytes together, so without the
    // last ten the decoder cannot reach a valid end.
    std::vector<std::uint8_t> cut(compressed.begin(), compressed.end() - 10);
    std::vector<std::uint8_t> back;
    EXPECT_EQ(DecompressAll(cut, back), rc::TruncatedData);

    // Both a single extra byte and more than a whole 4096-byte refill of them must be reported.
    for (std::size_t junk : {std::size_t{1}, std::size_t{5000}}) {
        std::vector<std::uint8_t> padded(compressed);
        padded.insert(padded.end(), junk, 0x42);
        EXPECT_EQ(DecompressAll(padded, back), rc::TrailingData) << junk;
        EXPECT_EQ(back, data); // every byte was delivered first
    }
    // Junk that starts exactly where a refill begins is found as well.
    const std::size_t aligned = (compressed.size() + 4095) / 4096 * 4096;
    // With 9000 compressed bytes aligned is 12288, so zeros fill the third 4096-byte block and
    // 0x42 is the first byte of a fourth.
    std::vector<std::uint8_t> boundary(compressed);
    boundary.resize(aligned, 0);
    boundary.push_back(0x42);
    EXPECT_EQ(DecompressAll(boundary, back), rc::TrailingData);

    // These bytes lack the "BZh" signature; the test accepts any failure code here.
    std::vector<std::uint8_t> garbage(100, 0x55);
    EXPECT_TRUE(OrnFailed(DecompressAll(garbage, back)));
}

TEST(OrnBZ2Stream, OpenRulesAndDirectionChecks)
{
    OrnMemoryStream inner;
    OrnBZ2Stream bz;
    // A stream cannot be its own inner stream, as its calls would come back to itself.
    EXPECT_EQ(bz.Open(&bz, true, 4096, 9), rc::BadArgument);
    EXPECT_EQ(bz.Open(&inner, true, 0, 9), rc::BadArgument);
    ASSERT_EQ(bz.Open(&inner, true, 4096, 9), rc::Ok);
    // An open stream refuses a second Open until Close has run.
    EXPECT_EQ(bz.Open(&inner, true, 4096, 9), rc::BadArgument);
    std::uint8_t buf[4];
    std::uint64_t n = 0;
    EXPECT_EQ(bz.Read(buf, 4, &n), rc::WrongState);
    EXPECT_EQ(bz.Write(buf, 0, &n), rc::Ok);
    EXPECT_EQ(inner.Size(), 0u);
    ASSERT_EQ(bz.Close(), rc::Ok);
    EXPECT_GT(inner.Size(), 0u); // the closing writes the stream's end
    EXPECT_FALSE(bz.IsOpen());
    // The direction is chosen at Open, so the same object now reads and refuses Write.
    ASSERT_EQ(bz.Open(&inner, false, 4096, 9), rc::Ok); // open again after Close
    EXPECT_EQ(bz.Write("x", 1, &n), rc::WrongState);
}

TEST(OrnBZ2Stream, InnerReadsWithoutBytesEndAsTruncated)
{
    EmptySuccessStream empty;
    OrnBZ2Stream bz;
    ASSERT_EQ(bz.Open(&empty, false, 4096, 9), rc::Ok);
    std::uint8_t buf[16];
    std::uint64_t n = 0;
    EXPECT_EQ(bz.Read(buf, sizeof buf, &n), rc::TruncatedData);
    // One inner read that yields nothing is taken as the end; a retry would raise this count.
    EXPECT_EQ(empty.reads, 1);
}

TEST(OrnBZ2Stream, CopyLoopEndsOnTheEndCode)
{
    const std::vector<std::uint8_t> data = Sample(20000);
    const std::vector<std::uint8_t> compressed = Compress(data, 4096);
    OrnMemoryStream in(compressed.data(), compressed.size());
    OrnBZ2Stream bz;
    ASSERT_EQ(bz.Open(&in, false, 4096, 9), rc::Ok);
    OrnMemoryStream out;
    // The filter finishes with EndOfData, which the copy must take as the normal end and turn into
    // Ok.
    ASSERT_EQ(CopyStreamChunked(out, bz), rc::Ok);
    EXPECT_EQ(std::vector<std::uint8_t>(out.Data(), out.Data() + out.Size()), data);
}

} // namespace
