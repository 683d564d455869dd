/*
 * Checks the binary layout of the messaging records against a Python codec and against damaged
 * input. Table supplies sample records with hand-computed sizes, Encode turns them into blobs, and
 * the tests decode those blobs whole, cut short, under another type or with patched bytes. Records
 * are compared through the text built by Fields, which must match the script's output character
 * for character. Each blob is a 4-byte envelope followed by the record, which is why the offsets
 * below start with 4.
 */
#include "messaging/CQWireRecords.h"
#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Hex(const void* data, std::size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
// An empty vector becomes a dash, so an empty value stays visible in the field text.
std::string Hex(const ByteVector& v) { return v.IsEmpty() ? "-" : Hex(v.Data(), v.Size()); }

// Takes two digits at a time and drops an odd last one, so the dash for empty input gives no
// bytes.
std::vector<std::uint8_t> Unhex(const std::string& s)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    }
    return out;
}

ByteVector Bytes(const std::string& s)
{
    ByteVector v;
    EXPECT_EQ(v.Assign(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), rc::Ok);
    return v;
}

// Byte i is seed * 17 + i * 29 modulo 256, so seed 1 starts 11 2e 4b in hex. The 16 bytes all
// differ because 29 is odd, so swapped or shifted bytes show up in a comparison.
GUID CallId(std::uint8_t seed)
{
    GUID g;
    auto* p = reinterpret_cast<std::uint8_t*>(&g);
    for (int i = 0; i < 16; ++i) {
        p[i] = static_cast<std::uint8_t>(seed * 17 + i * 29);
    }
    return g;
}

// The canonical field text that the Python codec prints as well.
std::string Fields(const CQWireMessage& m)
{
    // The GUID is printed as its 16 bytes in memory order, not in the usual dashed form with its
    // reordered groups.
    return "call=" + Hex(&m.callId, 16) + ";reply=" + std::to_string(m.replyAddress) +
           ";mode=" + (m.mode ? "1" : "0") + ";payload=" + Hex(m.payload);
}
std::string Fields(const CQWireReplyList& l)
{
    std::string entries;
    for (const auto& e : l.replies) {
        entries += (entries.empty() ? "" : ",") + Hex(e.bytes) + ":" + std::to_string(e.tag);
    }
    return "call=" + Hex(&l.callId, 16) + ";replier=" + std::to_string(l.replierAddress) +
           ";replies=" + (entries.empty() ? "-" : entries);
}
std::string Fields(const CQWireDelivery& d)
{
    return "call=" + Hex(&d.callId, 16) + ";result=" + std::to_string(d.result) + ";last=" +
           (d.isLast ? "1" : "0") + ";replier=" + std::to_string(d.replierAddress) + ";bytes=" + Hex(d.bytes);
}
std::string Fields(const CQWireGuidRecord& a) { return "call=" + Hex(&a.callId, 16); }

// One record of the table, with a way to make an empty one of its type.
struct Case {
    std::string kind;
    std::shared_ptr<IQWireRecord> record;
    // Casts to the concrete type without a check, so it may be given only a record of this case's
    // own type, such as one made by fresh.
    std::function<std::string(const IQWireRecord&)> fields;
    std::function<std::shared_ptr<IQWireRecord>()> fresh;
    std::size_t recordSize; // without the envelope
};

// Ties the record, its printer and its factory to the same R, which is what makes the static_cast
// valid.
template <class R>
Case MakeCase(const std::string& kind, std::shared_ptr<R> r, std::size_t size)
{
    return {kind, r, [](const IQWireRecord& x) { return Fields(static_cast<const R&>(x)); },
            [] { return std::make_shared<R>(); }, size};
}

std::vector<Case> Table()
{
    std::vector<Case> cases;
    auto m0 = std::make_shared<CQWireMessage>();
    m0->callId = CallId(1);
    m0->replyAddress = 8888;
    cases.push_back(MakeCase("message", m0, 45));
    auto m1 = std::make_shared<CQWireMessage>();
    m1->callId = CallId(2);
    m1->replyAddress = 0xFFFFFFFFu;
    m1->mode = false;
    // The explicit length of 10 keeps the leading zero byte, at which a plain C string would end.
    // The size is then 45 + 10 = 55.
    m1->payload = Bytes(std::string("\x00\x01payload\xff", 10));
    cases.push_back(MakeCase("message", m1, 55));
    auto l0 = std::make_shared<CQWireReplyList>();
    l0->callId = CallId(3);
    l0->replierAddress = 8888;
    cases.push_back(MakeCase("replies", l0, 44));
    auto l1 = std::make_shared<CQWireReplyList>();
    l1->callId = CallId(4);
    l1->replierAddress = 100;
    EXPECT_EQ(l1->replies.Resize(1), rc::Ok);
    l1->replies[0].bytes = Bytes("abc");
    l1->replies[0].tag = 0xE001003Cu;
    cases.push_back(MakeCase("replies", l1, 59));
    auto l2 = std::make_shared<CQWireReplyList>();
    l2->callId = CallId(5);
    l2->replierAddress = 200;
    EXPECT_EQ(l2->replies.Resize(3), rc::Ok);
    l2->replies[0].bytes = Bytes("first");
    l2->replies[1].tag = 7; // empty bytes
    l2->replies[2].bytes = Bytes("third!");
    l2->replies[2].tag = 0x6001018Bu;
    // An empty list takes 44 bytes and each entry 12 more plus its bytes, here 5, 0 and 6, for a
    // total of 91.
    cases.push_back(MakeCase("replies", l2, 44 + 3 * 12 + 5 + 6));
    auto d0 = std::make_shared<CQWireDelivery>();
    d0->callId = CallId(6);
    cases.push_back(MakeCase("delivery", d0, 49));
    auto d1 = std::make_shared<CQWireDelivery>();
    d1->callId = CallId(7);
    d1->result = 0xE0010002u;
    d1->isLast = true;
    d1->replierAddress = 8888;
    d1->bytes = Bytes("streamed");
    cases.push_back(MakeCase("delivery", d1, 57));
    auto a = std::make_shared<CQWireGuidRecord>();
    a->callId = CallId(8);
    cases.push_back(MakeCase("ack", a, 32));
    return cases;
}

ByteVector Encode(const IQWireRecord& r)
{
    ByteVector out;
    EXPECT_EQ(WireSerializeToBlob(r, out), rc::Ok);
    return out;
}

TEST(WireRecords, AgreeWithAnIndependentCodecBothWays)
{
    const auto cases = Table();
    TempDir tmp;
    const std::string in = tmp.Path() + "/in.txt", out = tmp.Path() + "/out.txt";
    {
        // The stream lives in its own block so that it is flushed and closed before the script
        // reads the file.
        std::ofstream f(in);
        for (const auto& c : cases) {
            f << c.kind << ' ' << c.fields(*c.record) << ' ' << Hex(Encode(*c.record)) << '\n';
        }
    }
    // The single quotes keep paths with spaces in one piece when the shell parses the command.
    const std::string cmd = PythonCommand() + " '" + std::string(QEV_SOURCE_DIR) +
                            "/tests/messaging/wire_codec.py' < '" + in + "' > '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields(*c.record));
        std::string pyHex, pyFields;
        // Reading by whitespace works because the field text contains no spaces; the script must
        // answer in table order.
        ASSERT_TRUE(f >> pyHex >> pyFields);
        // Our bytes are the other codec's bytes, and it reads ours back.
        EXPECT_EQ(pyHex, Hex(Encode(*c.record)));
        EXPECT_EQ(pyFields, c.fields(*c.record));
        // We read the other codec's bytes back to the same fields.
        const auto bytes = Unhex(pyHex);
        // Compares with the size worked out by hand in Table, so a layout change made alike in
        // both codecs still fails.
        EXPECT_EQ(bytes.size(), 4 + c.recordSize);
        auto back = c.fresh();
        ASSERT_EQ(WireDeserializeFromBlob(*back, bytes.data(), bytes.size()), rc::Ok);
        EXPECT_EQ(c.fields(*back), c.fields(*c.record));
    }
}

TEST(WireRecords, EveryTruncatedPrefixEndsWithEndOfData)
{
    for (const auto& c : Table()) {
        SCOPED_TRACE(c.fields(*c.record));
        const ByteVector full = Encode(*c.record);
        // Runs from the empty blob to one byte short of complete, so a cut inside the envelope, a
        // fixed field or variable data must give the same code.
        for (std::size_t n = 0; n < full.Size(); ++n) {
            auto r = c.fresh();
            ASSERT_EQ(WireDeserializeFromBlob(*r, full.Data(), n), rc::EndOfData) << "prefix " << n;
        }
    }
}

TEST(WireRecords, OtherTagsAndVersionsAreBadData)
{
    const auto cases = Table();
    for (const auto& from : cases) {
        ByteVector bytes = Encode(*from.record);
        for (const auto& as : cases) {
            // Cases of the same kind share a tag and would decode successfully.
            if (as.kind == from.kind) {
                continue;
            }
            auto r = as.fresh();
            EXPECT_EQ(WireDeserializeFromBlob(*r, bytes.Data(), bytes.Size()), rc::BadData)
                << from.kind << " read as " << as.kind;
        }
        // Changes the version byte in the envelope. It comes after the inner loop, which needs the
        // blob intact to test the tag alone.
        bytes[0] = 2;
        auto r = from.fresh();
        EXPECT_EQ(WireDeserializeFromBlob(*r, bytes.Data(), bytes.Size()), rc::BadData);
    }
    // An acknowledgment read as a reply list: only its tag is examined.
    CQWireGuidRecord ack;
    ByteVector shortAck = Encode(ack);
    // Leaves 20 bytes, fewer than the 48 of an empty reply list. BadData instead of EndOfData
    // shows that the tag is judged before the missing fields are noticed.
    ASSERT_EQ(shortAck.Resize(4 + 16), rc::Ok);
    CQWireReplyList list;
    EXPECT_EQ(WireDeserializeFromBlob(list, shortAck.Data(), shortAck.Size()), rc::BadData);
}

// Offset of the payload length in a request blob, and of the reply count in a
// reply-list blob.
constexpr std::size_t kPayloadLengthAt = 4 + 37;
constexpr std::size_t kReplyCountAt = 4 + 36;

// Writes the lowest byte first, as the wire format does: 11 becomes 0b followed by seven zero
// bytes. The vector must already reach at + 8.
void PutU64(ByteVector& v, std::size_t at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        v[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Patches a huge or slightly too large length into a valid blob and expects failure without
// touching the target's old contents. For a payload only the all-ones length is OutOfMemory; the
// others are reported as data running out.
TEST(WireRecords, LengthBombsFailAtOnceAndKeepThePreviousBlock)
{
    CQWireMessage m;
    m.payload = Bytes("0123456789");
    struct Bomb {
        std::uint64_t length;
        OrnCode expected;
    } bombs[] = {
        {~std::uint64_t{0}, rc::OutOfMemory},
        {std::uint64_t{1} << 62, rc::EndOfData},
        {std::uint64_t{1} << 40, rc::EndOfData},
        {11, rc::EndOfData}, // one byte more than follows
    };
    for (const auto& b : bombs) {
        SCOPED_TRACE(b.length);
        ByteVector bytes = Encode(m);
        PutU64(bytes, kPayloadLengthAt, b.length);
        CQWireMessage target;
        target.payload = Bytes("previous");
        EXPECT_EQ(WireDeserializeFromBlob(target, bytes.Data(), bytes.Size()), b.expected);
        EXPECT_EQ(Hex(target.payload), Hex(Bytes("previous")));
    }

    CQWireReplyList l;
    ASSERT_EQ(l.replies.Resize(2), rc::Ok);
    l.replies[0].bytes = Bytes("abc");
    // The two entries fill 12 + 3 + 12 = 27 bytes, so a count of 3 already runs past the end.
    // Unlike the payload length, an all-ones count also gives EndOfData.
    for (std::uint64_t count : {std::uint64_t{3}, std::uint64_t{1} << 60, ~std::uint64_t{0}}) {
        SCOPED_TRACE(count);
        ByteVector bytes = Encode(l);
        PutU64(bytes, kReplyCountAt, count);
        CQWireReplyList target;
        ASSERT_EQ(target.replies.Resize(1), rc::Ok);
        target.replies[0].bytes = Bytes("kept");
        EXPECT_EQ(WireDeserializeFromBlob(target, bytes.Data(), bytes.Size()), rc::EndOfData);
        ASSERT_EQ(target.replies.Size(), 1u);
        EXPECT_EQ(Hex(target.replies[0].bytes), Hex(Bytes("kept")));
    }
}

TEST(WireRecords, FlagBytesReadAsAnyNonZeroAndTrailingBytesAreIgnored)
{
    CQWireMessage m;
    m.callId = CallId(9);
    ByteVector bytes = Encode(m);
    bytes[4 + 36] = 7;
    const std::uint8_t tail[] = {0xDE, 0xAD};
    ASSERT_EQ(bytes.InsertRange(bytes.end(), tail, tail + 2), rc::Ok);
    CQWireMessage back;
    // Set to false first so that the true checked below can only have come from the blob.
    back.mode = false;
    ASSERT_EQ(WireDeserializeFromBlob(back, bytes.Data(), bytes.Size()), rc::Ok);
    EXPECT_TRUE(back.mode);
    // The 7 that was read is written back as 1, so a decoded flag does not keep its original byte.
    EXPECT_EQ(Encode(back)[4 + 36], 1);

    CQWireDelivery d;
    bytes = Encode(d);
    // 0x80 has its low bit clear, so a reader that tested just that bit would see false.
    bytes[4 + 36] = 0x80;
    ASSERT_EQ(WireDeserializeFromBlob(d, bytes.Data(), bytes.Size()), rc::Ok);
    EXPECT_TRUE(d.isLast);
}

TEST(WireRecords, BlobIsAppendedBehindWhatTheBufferHolds)
{
    CQWireGuidRecord a, b;
    a.callId = CallId(10);
    b.callId = CallId(11);
    ByteVector out;
    ASSERT_EQ(WireSerializeToBlob(a, out), rc::Ok);
    ASSERT_EQ(WireSerializeToBlob(b, out), rc::Ok);
    ASSERT_EQ(out.Size(), 72u);
    CQWireGuidRecord second;
    // Each blob is 4 + 32 = 36 bytes, so the second one starts at offset 36 and decodes without
    // the first.
    ASSERT_EQ(WireDeserializeFromBlob(second, out.Data() + 36, 36), rc::Ok);
    EXPECT_EQ(second.callId, b.callId);
}

} // namespace
