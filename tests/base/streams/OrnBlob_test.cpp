/*
 * Checks the blob framing, which puts a four-byte little-endian version of 1 in front of what an
 * object serializes, and the reading side, which checks that version before it calls Deserialize.
 * Record writes and reads its fields in one fixed order, so its two methods must change together.
 * Python's struct module serves as an independent reader and writer of the same layout. The last
 * test sends one blob into a growing vector and into fixed arrays around the exact size limit.
 */
#include "base/containers/FixedBufferTraits.h"
#include "base/streams/OrnBlob.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/containers/VectorBufferTraits.h"
#include "base/streams/WideStringStream.h"
#include "tests/common/StreamTestSupport.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

namespace {

// A record with a u32, a wide string and an i64, as payloads have.
struct Record : IOrnSerializable {
    std::uint32_t number = 0;
    OrnWideString text;
    std::int64_t stamp = 0;
    int deserializeCalls = 0;

    OrnCode Serialize(IOrnStream& s) override
    {
        // Shifts put the lowest byte first whatever the host's byte order: 0x01020304 becomes 04
        // 03 02 01.
        std::uint8_t b[4] = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                             static_cast<std::uint8_t>(number >> 16),
                             static_cast<std::uint8_t>(number >> 24)};
        OrnCode code = s.Write(b, 4, nullptr);
        // Each later field is written only if the one before succeeded, so the first failing code
        // is what the caller gets.
        if (OrnSucceeded(code)) {
            code = WriteWideStringToStream(s, text);
        }
        if (OrnSucceeded(code)) {
            std::uint8_t t[8];
            for (int i = 0; i < 8; ++i) {
                // The cast to unsigned gives a negative stamp its two's complement bytes: -2
                // becomes FE followed by seven FF.
                t[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(stamp) >> (8 * i));
            }
            code = s.Write(t, 8, nullptr);
        }
        return code;
    }
    // A failure partway keeps the fields read so far and leaves the later ones at their old
    // values.
    OrnCode Deserialize(IOrnStream& s) override
    {
        ++deserializeCalls;
        std::uint8_t b[4];
        OrnCode code = s.Read(b, 4, nullptr);
        if (OrnFailed(code)) {
            return code;
        }
        // The top byte is widened to unsigned first, since 0x80 or more shifted by 24 does not fit
        // a signed int; 4000000001 has 0xEE there.
        number = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        code = ReadWideStringFromStream(s, text);
        if (OrnFailed(code)) {
            return code;
        }
        std::uint8_t t[8];
        code = s.Read(t, 8, nullptr);
        if (OrnFailed(code)) {
            return code;
        }
        std::uint64_t v = 0;
        // Going from the highest byte down, each step moves the earlier ones up by eight bits, so
        // FB followed by seven FF in the buffer ends as -5.
        for (int i = 7; i >= 0; --i) {
            v = (v << 8) | t[i];
        }
        stamp = static_cast<std::int64_t>(v);
        return rc::Ok;
    }
};

// Adds no payload, so its blob is the bare version, and calls shows whether the framing code got
// as far as Deserialize.
struct Nothing : IOrnSerializable {
    OrnCode Serialize(IOrnStream&) override { return rc::Ok; }
    OrnCode Deserialize(IOrnStream&) override
    {
        ++calls;
        return rc::Ok;
    }
    int calls = 0;
};

TEST(OrnBlob, FramingAndVersionCheck)
{
    Nothing nothing;
    std::vector<std::uint8_t> blob;
    ASSERT_EQ(OrnSerializeToBlob(nothing, blob), rc::Ok);
    EXPECT_EQ(blob, (std::vector<std::uint8_t>{1, 0, 0, 0}));

    Record record;
    record.number = 0x01020304;
    ASSERT_EQ(OrnSerializeToBlob(record, blob), rc::Ok);
    // The first 4 bytes are the earlier blob. The new one adds 4 for the version, 4 for number, 8
    // for the count of an empty text and 8 for stamp, 28 in all.
    ASSERT_EQ(blob.size(), 4u + (4 + 4 + 8 + 8));
    EXPECT_EQ(std::vector<std::uint8_t>(blob.begin(), blob.begin() + 8),
              (std::vector<std::uint8_t>{1, 0, 0, 0, 1, 0, 0, 0})); // the first blob stays in front

    const std::uint8_t version2[] = {2, 0, 0, 0};
    EXPECT_EQ(OrnDeserializeFromBlob(nothing, version2, 4), rc::BadData);
    EXPECT_EQ(nothing.calls, 0);
    // Three bytes cannot hold the version, so the data ends before the value is compared.
    EXPECT_EQ(OrnDeserializeFromBlob(nothing, version2, 3), rc::EndOfData);
    EXPECT_EQ(nothing.calls, 0);
    // The two bytes after the version stay unread, and leftover data is not an error.
    const std::uint8_t version1[] = {1, 0, 0, 0, 9, 9};
    EXPECT_EQ(OrnDeserializeFromBlob(nothing, version1, sizeof version1), rc::Ok);
    EXPECT_EQ(nothing.calls, 1);
}

TEST(OrnBlob, PythonStructReadsOurBlobsAndWritesOnesWeRead)
{
    Record record;
    record.number = 4000000001u;
    record.text = Wide(u"Gr\u00fc\u00dfe \U0001F600");
    record.stamp = -1234567890123;
    std::vector<std::uint8_t> blob;
    ASSERT_EQ(OrnSerializeToBlob(record, blob), rc::Ok);

    // The '<' format has no padding, so the text starts at 4 + 4 + 8 = 16. The count is in UTF-16
    // units, with the emoji as two of them, hence 2 * count bytes.
    const ToolResult parsed = RunPython(R"(
version, number, count = struct.unpack_from('<IIQ', data, 0)
text = data[16:16 + 2 * count].decode('utf-16-le')
stamp, = struct.unpack_from('<q', data, 16 + 2 * count)
assert len(data) == 16 + 2 * count + 8
sys.stdout.write(('%d %d %s %d' % (version, number, text, stamp)).encode('utf-8'))
)",
                                        blob);
    ASSERT_EQ(parsed.exitCode, 0);
    // The literal is split after \x9f because the hex escape would otherwise take in the 'e' that
    // follows.
    EXPECT_EQ(std::string(parsed.out.begin(), parsed.out.end()), "1 4000000001 Gr\xc3\xbc\xc3\x9f"
                                                                 "e \xf0\x9f\x98\x80 -1234567890123");

    // Halving the byte length gives units: four letters, a space and a surrogate pair make 7.
    const ToolResult made = RunPython(R"(
text = 'caf\u00e9 \U0001F680'.encode('utf-16-le')
sys.stdout.write(struct.pack('<IIQ', 1, 77, len(text) // 2) + text + struct.pack('<q', -5))
)");
    ASSERT_EQ(made.exitCode, 0);
    Record back;
    ASSERT_EQ(OrnDeserializeFromBlob(back, made.out.data(), made.out.size()), rc::Ok);
    EXPECT_EQ(back.number, 77u);
    EXPECT_EQ(Text(back.text), u"caf\u00e9 \U0001F680");
    EXPECT_EQ(back.stamp, -5);
}

TEST(OrnBlob, AppendsThroughABufferReference)
{
    Record record;
    record.number = 0xA1B2C3D4;
    record.text = Wide(u"\u00e9t\u00e9");
    record.stamp = -2;
    std::vector<std::uint8_t> expected;
    ASSERT_EQ(OrnSerializeToBlob(record, expected), rc::Ok);

    // A growable vector: the blob goes after what it holds.
    ByteVector bytes;
    ASSERT_EQ(bytes.PushBack(0xEE), rc::Ok);
    OrnMutableBufferRef vectorRef = MakeMutableBufferRef(bytes);
    ASSERT_EQ(OrnSerializeToBlob(record, vectorRef), rc::Ok);
    ASSERT_EQ(bytes.Size(), 1 + expected.size());
    EXPECT_EQ(bytes[0], 0xEE);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end()), expected);
    // The append also refreshes the view in the reference, so its length covers the new bytes.
    EXPECT_EQ(vectorRef.view.length, bytes.Size());

    // A fixed array keeps one unit for its terminator: a blob that needs all
    // of it fails with the array's code and nothing is written.
    struct Case {
        std::uint64_t capacity;
        OrnCode expected;
    };
    // With three units of text the blob takes 4 + 4 + 8 + 6 + 8 = 30 bytes, so capacities 29 and
    // 30 fail and 31 is the first to fit.
    const Case cases[] = {
        {expected.size() - 1, rc::BufferTooSmall},
        {expected.size(), rc::BufferTooSmall},
        {expected.size() + 1, rc::Ok},
    };
    for (const Case& c : cases) {
        // The 0x77 filling makes a partial write visible when the blob does not fit.
        std::vector<std::uint8_t> array(c.capacity, 0x77);
        std::uint64_t length = 0;
        FixedBufferTarget target{array.data(), c.capacity, &length};
        OrnMutableBufferRef fixedRef{&FixedByteBufferTraits, &target, OrnBufferView{array.data(), 0}};
        EXPECT_EQ(OrnSerializeToBlob(record, fixedRef), c.expected) << c.capacity;
        if (OrnFailed(c.expected)) {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(array, std::vector<std::uint8_t>(c.capacity, 0x77)) << c.capacity;
            continue;
        }
        // The reported length covers the blob alone, without the unit kept for the terminator.
        ASSERT_EQ(length, expected.size());
        Record back;
        ASSERT_EQ(OrnDeserializeFromBlob(back, array.data(), length), rc::Ok);
        EXPECT_EQ(back.number, record.number);
        EXPECT_EQ(Text(back.text), Text(record.text));
        EXPECT_EQ(back.stamp, -2);
    }
}

} // namespace
