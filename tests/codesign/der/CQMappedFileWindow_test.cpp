/*
 * Checks the window that maps parts of a stream and answers byte requests from the view it holds.
 * After a successful Map, data points at the requested offset, position holds that offset and
 * available counts the bytes from there on; a failed Map is expected to leave them unchanged.
 * RecordingStream shows which view lengths were asked for, and the ViewCount of file streams shows
 * how many views are held. A stream has to be attached before Map, and Attach and Detach let go of
 * the held view.
 */
#include "base/streams/OrnMemoryStream.h"
#include "codesign/der/CQMappedFileWindow.h"
#include "tests/codesign/CodesignTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

using codesigntest::CodesignTest;

// A memory stream that records each view asked of it and can refuse views
// longer than a limit with a chosen code.
class RecordingStream : public OrnMemoryStream {
public:
    using OrnMemoryStream::OrnMemoryStream;
    OrnCode MapView(std::int64_t offset, std::uint64_t length, const OrnReceiverRef& receiver,
                    bool readOnly) override
    {
        // Logged before the refusal, so failed attempts appear in the list too.
        asked.push_back(length);
        if (failLongerThan != 0 && length > failLongerThan) {
            return failure;
        }
        return OrnMemoryStream::MapView(offset, length, receiver, readOnly);
    }
    std::vector<std::uint64_t> asked;
    // 0 means no limit, and each view goes through to the memory stream.
    std::uint64_t failLongerThan = 0;
    OrnCode failure = rc::IoFailed;
};

class CQMappedFileWindowTest : public CodesignTest {
protected:
    static std::vector<std::uint8_t> Pattern(std::size_t n)
    {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i) {
            // i * 31 alone repeats every 256 bytes, so a view that is off by a whole page would
            // look right. Adding i / 7 makes bytes one page apart differ.
            v[i] = static_cast<std::uint8_t>((i * 31 + i / 7) & 0xFF);
        }
        return v;
    }
};

TEST_F(CQMappedFileWindowTest, ShortFileIsServedFromTheViewThatReachesItsEnd)
{
    codesigntest::WriteBytes(PathOf("three"), {'a', 'b', 'c'});
    OrnFileStream file;
    ASSERT_EQ(OpenFile("three", file), rc::Ok);
    CQMappedFileWindow window;
    window.Attach(&file);
    // Asking for more than the file holds is no error: available tells how much there is, here 3
    // of 8.
    ASSERT_EQ(window.Map(0, 8, false), rc::Ok);
    EXPECT_EQ(window.available, 3u);
    EXPECT_EQ(window.reachesEnd, 1);
    EXPECT_EQ(std::memcmp(window.data, "abc", 3), 0);
    const std::uint32_t views = file.ViewCount();
    ASSERT_EQ(window.Map(1, 100, false), rc::Ok);
    EXPECT_EQ(window.available, 2u);
    EXPECT_EQ(window.position, 1u);
    EXPECT_EQ(*window.data, 'b');
    EXPECT_EQ(file.ViewCount(), views) << "a request inside a view that reaches the end maps nothing new";
}

TEST_F(CQMappedFileWindowTest, CachedRequestsDoNotCallTheStreamAndMissesMapAgain)
{
    const std::vector<std::uint8_t> bytes = Pattern(1000);
    RecordingStream stream(bytes.data(), bytes.size());
    CQMappedFileWindow window;
    EXPECT_EQ(window.Map(0, 1, false), rc::BadArgument) << "no stream attached";
    window.Attach(&stream);
    ASSERT_EQ(window.Map(10, 20, false), rc::Ok);
    ASSERT_EQ(stream.asked.size(), 1u);
    // 500 + 5000 runs past the 1000 bytes, but the held view reaches the end, so the remaining 500
    // are served without a new call.
    ASSERT_EQ(window.Map(500, 5000, false), rc::Ok); // the memory view reaches the end
    EXPECT_EQ(stream.asked.size(), 1u);
    EXPECT_EQ(window.available, 500u);
    EXPECT_EQ(*window.data, bytes[500]);
    const std::uint8_t* data = window.data;
    const std::uint64_t available = window.available;
    // Offset 1000 is the size itself, where no byte is left. The values saved above must survive
    // the failure.
    EXPECT_EQ(window.Map(1000, 1, false), rc::EndOfData);
    EXPECT_EQ(window.data, data);
    EXPECT_EQ(window.available, available);
}

TEST_F(CQMappedFileWindowTest, RequestPastTheEndOfAHeldViewMapsANewOneThatHoldsTheBytes)
{
    const std::vector<std::uint8_t> bytes = Pattern(300000);
    codesigntest::WriteBytes(PathOf("big"), bytes);
    OrnFileStream file;
    ASSERT_EQ(OpenFile("big", file), rc::Ok);
    CQMappedFileWindow window;
    window.Attach(&file);
    ASSERT_EQ(window.Map(0, 65536, false), rc::Ok);
    ASSERT_EQ(window.reachesEnd, 0);
    const std::int64_t firstView = window.viewOffset;
    // 65000 + 1000 = 66000 lies past the 65536 bytes first asked for, and that view does not reach
    // the end of the file.
    ASSERT_EQ(window.Map(65000, 1000, false), rc::Ok);
    // The view may begin before the request, as file mappings start on page boundaries; data must
    // still point at byte 65000.
    EXPECT_LE(window.viewOffset, 65000);
    EXPECT_GE(window.available, 1000u);
    EXPECT_EQ(window.position, 65000u);
    EXPECT_EQ(std::memcmp(window.data, bytes.data() + 65000, 1000), 0);
    // Either the view moved or it grew; the test leaves that choice to the window.
    EXPECT_TRUE(window.viewOffset != firstView || window.viewLength > 65536);
    // At the end of the file: the stream's code, state kept.
    const std::uint8_t* data = window.data;
    EXPECT_EQ(window.Map(300000, 1, false), rc::EndOfData);
    EXPECT_EQ(window.data, data);
}

TEST_F(CQMappedFileWindowTest, ShrinkingRetriesHalveDownToSixtyFourKilobytesOnly)
{
    struct Row {
        bool allowShrink;
        OrnCode failure;
        std::vector<std::uint64_t> asked;
    };
    // 1 MiB is halved four times down to 64 KiB, and then the last failure is returned. EndOfData
    // is not retried even when shrinking is allowed, because the first row's retries belong to
    // other failures.
    const Row rows[] = {
        {true, rc::IoFailed, {0x100000, 0x80000, 0x40000, 0x20000, 0x10000}},
        {false, rc::IoFailed, {0x100000}},
        {true, rc::EndOfData, {0x100000}},
    };
    const std::vector<std::uint8_t> bytes = Pattern(0x200000);
    for (const Row& row : rows) {
        RecordingStream stream(bytes.data(), bytes.size());
        stream.failLongerThan = 1; // every view fails
        stream.failure = row.failure;
        CQMappedFileWindow window;
        window.Attach(&stream);
        EXPECT_EQ(window.Map(0, 0x100000, row.allowShrink), row.failure);
        EXPECT_EQ(stream.asked, row.asked);
        EXPECT_EQ(window.data, nullptr);
    }
    // A retry that succeeds keeps the view it got.
    RecordingStream stream(bytes.data(), bytes.size());
    // 0x100000, 0x80000 and 0x40000 exceed this limit; 0x20000 is the first length that passes.
    stream.failLongerThan = 0x30000;
    CQMappedFileWindow window;
    window.Attach(&stream);
    ASSERT_EQ(window.Map(0, 0x100000, true), rc::Ok);
    EXPECT_EQ(stream.asked, (std::vector<std::uint64_t>{0x100000, 0x80000, 0x40000, 0x20000}));
}

TEST_F(CQMappedFileWindowTest, AttachReleasesTheHeldViewBeforeTakingTheNewStream)
{
    codesigntest::WriteBytes(PathOf("one"), Pattern(100));
    codesigntest::WriteBytes(PathOf("two"), Pattern(200));
    OrnFileStream one;
    OrnFileStream two;
    ASSERT_EQ(OpenFile("one", one), rc::Ok);
    ASSERT_EQ(OpenFile("two", two), rc::Ok);
    CQMappedFileWindow window;
    window.Attach(&one);
    ASSERT_EQ(window.Map(0, 10, false), rc::Ok);
    EXPECT_EQ(one.ViewCount(), 1u);
    window.Attach(&two);
    // The old stream must have no view left once the window has moved on, or its mapping would
    // stay held with nobody to release it.
    EXPECT_EQ(one.ViewCount(), 0u);
    EXPECT_EQ(window.data, nullptr);
    EXPECT_EQ(window.stream, &two);
    // Offset 150 exists only in the second file, so success shows that the new stream is being
    // read.
    ASSERT_EQ(window.Map(150, 10, false), rc::Ok);
    EXPECT_EQ(two.ViewCount(), 1u);
    window.Detach();
    EXPECT_EQ(two.ViewCount(), 0u);
}

TEST_F(CQMappedFileWindowTest, FileTruncatedWhileAViewIsHeldGivesACodeNotACrash)
{
    const std::vector<std::uint8_t> bytes = Pattern(400000);
    codesigntest::WriteBytes(PathOf("shrinks"), bytes);
    OrnFileStream file;
    ASSERT_EQ(OpenFile("shrinks", file), rc::Ok);
    CQMappedFileWindow window;
    window.Attach(&file);
    ASSERT_EQ(window.Map(0, 65536, false), rc::Ok);
    ASSERT_EQ(truncate(PathOf("shrinks").c_str(), 10), 0);
    // The bytes already handed out stay readable; the next view fails.
    EXPECT_EQ(window.data[65535], bytes[65535]);
    // Offset 200000 lies outside the bytes first asked for, so the window has to turn to the
    // shortened file.
    const OrnCode code = window.Map(200000, 65536, false);
    EXPECT_TRUE(code == rc::InPageError || code == rc::EndOfData) << std::hex << code;
    // Still the position of the first Map, untouched by the failed one.
    EXPECT_EQ(window.position, 0u);
}

} // namespace
