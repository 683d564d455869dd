/*
 * Checks copying between streams and reading a window of a stream into a view, with memory streams
 * at both ends. Wrappers around them count calls or inject failures, so the tests see how many
 * reads and writes a copy makes as well as which bytes arrive. The tests share the Pattern bytes
 * and no other state.
 */
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/OrnStreamCopy.h"
#include "tests/common/StreamTestSupport.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> Pattern(std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    return bytes;
}

TEST(OrnStreamCopy, CopiesAroundTheChunkSize)
{
    struct Row {
        std::size_t size;
        int reads;
        int writes;
    };
    // A read shorter than 4096 bytes ends the copy at once, while a full one needs another read to
    // find the end. So 4096 bytes take a second read that brings nothing to write, and 10000 go as
    // 4096, 4096 and 1808.
    const Row rows[] = {{0, 1, 0}, {4095, 1, 1}, {4096, 2, 1}, {4097, 2, 2}, {10000, 3, 3}};
    for (const Row& row : rows) {
        const std::vector<std::uint8_t> bytes = Pattern(row.size);
        OrnMemoryStream sourceInner(bytes.data(), bytes.size());
        SequentialWrapper source(sourceInner);
        OrnMemoryStream sinkInner;
        SequentialWrapper sink(sinkInner);
        EXPECT_EQ(CopyStreamChunked(sink, source), rc::Ok) << row.size;
        EXPECT_EQ(source.reads, row.reads) << row.size;
        EXPECT_EQ(sink.writes, row.writes) << row.size;
        EXPECT_EQ(std::vector<std::uint8_t>(sinkInner.Data(), sinkInner.Data() + sinkInner.Size()), bytes);
    }
}

TEST(OrnStreamCopy, FailuresAndZeroByteReadsEndTheCopy)
{
    const std::vector<std::uint8_t> bytes = Pattern(9000);
    OrnMemoryStream sourceInner(bytes.data(), bytes.size());
    OrnMemoryStream sinkInner;
    SequentialWrapper sink(sinkInner);
    // One write succeeds and the second fails, so the first 4096 of the 9000 bytes stay in the
    // sink.
    sink.failWritesAfter = 1;
    EXPECT_EQ(CopyStreamChunked(sink, sourceInner), rc::WrongState);
    EXPECT_EQ(sinkInner.Size(), 4096u);

    EmptySuccessStream empty;
    OrnMemoryStream out;
    EXPECT_EQ(CopyStreamChunked(out, empty), rc::Ok);
    EXPECT_EQ(empty.reads, 1);
}

TEST(OrnStreamCopy, PumpLeavesTheSinkAtItsStart)
{
    const std::vector<std::uint8_t> bytes = Pattern(5000);
    OrnMemoryStream source(bytes.data(), bytes.size());
    OrnMemoryStream sink;
    ASSERT_EQ(PumpStreamToSink(sink, source), rc::Ok);
    EXPECT_EQ(sink.Position(), 0);
    EXPECT_EQ(sink.Size(), 5000u);
}

TEST(OrnStreamCopy, ReadStreamBlockReportsShortAndEmptyWindows)
{
    const std::vector<std::uint8_t> bytes = Pattern(10);
    OrnMemoryStream s(bytes.data(), bytes.size());
    IOrnStreamView* holder = nullptr;
    EXPECT_EQ(ReadStreamBlock(s, 2, 4, holder, true), rc::Ok);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->length, 4u);
    // Only 4 of the 10 bytes lie at or after offset 6, so the view holds 4 and the code tells that
    // fewer came than the 8 asked for.
    EXPECT_EQ(ReadStreamBlock(s, 6, 8, holder, true), rc::ShortRead);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->length, 4u);
    EXPECT_EQ(*holder->FirstByte(), bytes[6]);
    EXPECT_EQ(ReadStreamBlock(s, 10, 1, holder, true), rc::EndOfData);
    EXPECT_EQ(holder, nullptr); // released before the call
}

} // namespace
