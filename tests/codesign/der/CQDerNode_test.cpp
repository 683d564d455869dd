/*
 * Checks DER parsing at three levels: ParseDerHeader on raw bytes, CQDerNode trees over memory and
 * file streams, and the conversion of time values. Hand-made byte strings pin down answer codes
 * and limits, while trees read from files are walked recursively and compared with what openssl
 * asn1parse lists. A node has to be opened before its children are asked for. A child entry
 * pointer then serves as input and output: it goes in as the current child and comes back as the
 * next one.
 */
#include "base/streams/OrnMemoryStream.h"
#include "codesign/der/CQDerNode.h"
#include "codesign/der/CQDerTime.h"
#include "tests/codesign/CodesignTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

using codesigntest::CodesignTest;
using Bytes = std::vector<std::uint8_t>;

TEST(ParseDerHeaderTest, IdentifierAndLengthOctets)
{
    struct Row {
        Bytes bytes;
        OrnCode code;
        // For a one-byte tag this is the byte itself. In the long form the first octet moves to
        // the top byte and the tag number fills the 56 bits below it, so 0xBF 0x2A becomes (0xBF
        // << 56) | 0x2A. Eight groups of 7 bits fill those 56 bits exactly, which is why a ninth
        // group is refused.
        std::uint64_t tag;
        std::uint64_t tagNumber;
        std::uint32_t tagByteCount;
        // 1 stands for a definite length, short or long, and 2 for the indefinite octet 0x80.
        std::uint32_t lengthForm;
        std::uint64_t length;
        // Counts the leading length octet too: 0x82 0x01 0x00 takes 3 bytes and gives length
        // 0x100.
        std::uint32_t lengthByteCount;
        // On success this is the whole header, tagByteCount + lengthByteCount. On failure it tells
        // how far the parser had to look: 0x8A is refused at byte 2, the overflowing nine-byte
        // length only after all 11.
        std::uint32_t needed;
    };
    const Row rows[] = {
        {{0x30, 0x00}, rc::Ok, 0x30, 0x10, 1, 1, 0, 1, 2},
        {{0x02, 0x7F}, rc::Ok, 0x02, 2, 1, 1, 0x7F, 1, 2},
        {{0xA0, 0x81, 0x80}, rc::Ok, 0xA0, 0, 1, 1, 0x80, 2, 3},
        {{0x04, 0x82, 0x01, 0x00}, rc::Ok, 0x04, 4, 1, 1, 0x100, 3, 4},
        // Nine length bytes are accepted, ten are not.
        {{0x04, 0x89, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02}, rc::Ok, 0x04, 4, 1, 1, 0x102, 10, 11},
        {{0x04, 0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, qsig::BadLength, 0, 0, 0, 0, 0, 0, 2},
        // Nine length bytes whose value does not fit 64 bits.
        {{0x04, 0x89, 1, 0, 0, 0, 0, 0, 0, 0, 0}, qsig::BadLength, 0, 0, 0, 0, 0, 0, 11},
        // Indefinite form parses; the node refuses it later.
        {{0x30, 0x80}, rc::Ok, 0x30, 0x10, 1, 2, 0x80, 1, 2},
        // Seven continuation bytes and a final one; eight continuation bytes.
        {{0x1F, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00}, rc::Ok,
         (0x1FULL << 56) | 0x02040810204081ULL, 0x02040810204081ULL, 9, 1, 0, 1, 10},
        {{0x1F, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00}, qsig::BadLength, 0, 0, 0, 0, 0, 0, 9},
        {{0xBF, 0x2A, 0x03}, rc::Ok, (0xBFULL << 56) | 0x2A, 0x2A, 2, 1, 3, 1, 3},
        // More bytes needed: `needed` counts from the first byte.
        {{0x30}, rc::BufferTooSmall, 0, 0, 0, 0, 0, 0, 2},
        {{0x30, 0x82, 0x01}, rc::BufferTooSmall, 0, 0, 0, 0, 0, 0, 4},
        {{0x1F, 0x81}, rc::BufferTooSmall, 0, 0, 0, 0, 0, 0, 3},
    };
    for (const Row& row : rows) {
        CQDerHeader h;
        std::uint32_t needed = 0;
        const OrnCode code =
            ParseDerHeader(row.bytes.data(), static_cast<std::uint32_t>(row.bytes.size()), &h, &needed);
        SCOPED_TRACE(testing::PrintToString(row.bytes));
        EXPECT_EQ(code, row.code);
        EXPECT_EQ(needed, row.needed);
        // Header fields are not compared after a failure, so the zeros in those rows are mere
        // fillers.
        if (row.code != rc::Ok) {
            continue;
        }
        EXPECT_EQ(h.tag, row.tag);
        EXPECT_EQ(h.tagNumber, row.tagNumber);
        EXPECT_EQ(h.tagByteCount, row.tagByteCount);
        EXPECT_EQ(h.lengthForm, row.lengthForm);
        EXPECT_EQ(h.effectiveLength, row.length);
        EXPECT_EQ(h.lengthByteCount, row.lengthByteCount);
        // Class and constructed flag stay in their original bit positions: 0xA0 gives 0x80 and
        // 0x20, not 2 and 1.
        EXPECT_EQ(h.tagClass, row.bytes[0] & 0xC0u);
        EXPECT_EQ(h.constructed, row.bytes[0] & 0x20u);
        EXPECT_EQ(h.parsed, 1);
    }
    CQDerHeader h;
    std::uint32_t needed = 0;
    // A null pointer with length 0 is a caller's mistake, not a request for more bytes, so the
    // code differs from BufferTooSmall.
    EXPECT_EQ(ParseDerHeader(nullptr, 0, &h, &needed), rc::BadArgument);
}

// A tree over bytes held by a memory stream.
struct MemoryTree {
    explicit MemoryTree(Bytes b) : bytes(std::move(b)), stream(bytes.data(), bytes.size()), root(&stream, 0, nullptr)
    {
    }
    // The order of these members matters. They are built from top to bottom, the stream points
    // into bytes and the root points at the stream, so moving one up would hand out a pointer to
    // something not yet built.
    Bytes bytes;
    OrnMemoryStream stream;
    CQDerNode root;
};

TEST(CQDerNodeTest, WalkingChildrenAnswersTheDocumentedCodes)
{
    {
        // An empty SEQUENCE can have children but holds none, so the answer is a code of its own.
        MemoryTree t({0x30, 0x00});
        ASSERT_EQ(t.root.Open(), rc::Ok);
        CQDerChildEntry* e = nullptr;
        EXPECT_EQ(t.root.GetFirstChild(&e), qsig::NoMoreChildren);
    }
    {
        // A primitive INTEGER answers Ok with a null entry instead. Callers must therefore test
        // the entry as well as the code before using it.
        MemoryTree t({0x02, 0x01, 0x05});
        ASSERT_EQ(t.root.Open(), rc::Ok);
        CQDerChildEntry* e = nullptr;
        EXPECT_EQ(t.root.GetFirstChild(&e), rc::Ok);
        EXPECT_EQ(e, nullptr);
    }
    struct Row {
        Bytes bytes;
        OrnCode code;
    };
    // Each root here has a length that fits its data and opens; the fault lies in the child's
    // header and shows up only when the child is asked for.
    const Row failingFirstChild[] = {
        {{0x30, 0x04, 0x30, 0x80, 0x00, 0x00}, qsig::BadLength},
        {{0x30, 0x0C, 0x04, 0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, qsig::BadLength},
        // The child's header crosses the end of the data.
        {{0x30, 0x02, 0x02, 0x81}, qsig::BadStructure},
    };
    for (const Row& row : failingFirstChild) {
        MemoryTree t(row.bytes);
        ASSERT_EQ(t.root.Open(), rc::Ok);
        CQDerChildEntry* e = nullptr;
        const OrnCode code = t.root.GetFirstChild(&e);
        // The cut header may be reported as BadStructure or as EndOfData; the other two rows must
        // match their code exactly.
        EXPECT_TRUE(code == row.code || (row.code == qsig::BadStructure && code == rc::EndOfData))
            << std::hex << code;
        EXPECT_EQ(t.root.ChildCount(), 0u) << "a failed child leaves no entry";
    }
    // An indefinite or over-long root does not open.
    MemoryTree indefinite({0x30, 0x80, 0x00, 0x00});
    EXPECT_EQ(indefinite.root.Open(), qsig::BadLength);
    EXPECT_EQ(indefinite.root.Open(), rc::NotOpened) << "the node became invalid";
    // The root claims 5 content bytes where 3 follow.
    MemoryTree overlong({0x30, 0x05, 0x02, 0x01, 0x01});
    EXPECT_EQ(overlong.root.Open(), rc::BadData);
}

TEST(CQDerNodeTest, StoredEntriesAreAnsweredAgainAndForeignEntriesRefused)
{
    MemoryTree t({0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02});
    ASSERT_EQ(t.root.Open(), rc::Ok);
    CQDerChildEntry* first = nullptr;
    ASSERT_EQ(t.root.GetFirstChild(&first), rc::Ok);
    ASSERT_NE(first, nullptr);
    // GetNextChild overwrites the pointer it is given, so a copy goes in and `first` stays usable
    // for the repeated call below.
    CQDerChildEntry* second = first;
    ASSERT_EQ(t.root.GetNextChild(&second), rc::Ok);
    CQDerChildEntry* again = first;
    ASSERT_EQ(t.root.GetNextChild(&again), rc::Ok);
    // Asking again from the first entry gives the same stored object, and the count stays at 2.
    EXPECT_EQ(again, second);
    EXPECT_EQ(t.root.ChildCount(), 2u);
    // 2 header bytes of the root plus the 3 bytes of the first INTEGER give 5. The size covers the
    // child's header and content.
    EXPECT_EQ(second->GetOffset(), 5u);
    EXPECT_EQ(second->GetSize(), 3u);
    EXPECT_EQ(second->GetIndex(), 1u);
    EXPECT_EQ((*second->NodeAddress())->AbsoluteOffset(), 5u);
    CQDerChildEntry* end = second;
    EXPECT_EQ(t.root.GetNextChild(&end), qsig::NoMoreChildren);

    CQDerChildEntry foreign;
    // Only indexes 0 and 1 exist in this node.
    foreign.index = 7;
    CQDerChildEntry* p = &foreign;
    EXPECT_EQ(t.root.GetNextChild(&p), rc::BadArgument);
    // An index in range is not enough: the first child starts at offset 2, so an entry with index
    // 0 and offset 3 is refused as well.
    foreign.index = 0;
    foreign.offset = 3;
    p = &foreign;
    EXPECT_EQ(t.root.GetNextChild(&p), rc::BadArgument);

    // A node read from the stream has no memory copy to hand out.
    CQDerExtents e;
    const std::uint8_t* ptr = nullptr;
    EXPECT_EQ(t.root.GetEncoding(&e, &ptr), rc::IncompatibleBuffer);
}

TEST(CQDerNodeTest, ChildRunningPastItsParentIsRefused)
{
    // The root holds 3 bytes; its INTEGER claims 5 (the data has them).
    const Bytes bytes = {0x30, 0x03, 0x02, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05};
    {
        MemoryTree t(bytes);
        // Open succeeds because the root's own 3 content bytes are there; the child's claim is
        // checked against the root's end only when the child is made.
        ASSERT_EQ(t.root.Open(), rc::Ok);
        CQDerChildEntry* e = nullptr;
        EXPECT_EQ(t.root.GetFirstChild(&e), rc::BadData);
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(t.root.ChildCount(), 0u);
    }
    MemoryTree t(bytes);
    ASSERT_EQ(t.root.Open(), rc::Ok);
    EXPECT_EQ(t.root.ParseAllChildren(), rc::BadData);
    EXPECT_EQ(t.root.ChildCount(), 0u);
    // A child ending exactly at its parent's end is fine.
    MemoryTree exact({0x30, 0x05, 0x02, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05});
    // The root ends at offset 7 and so does its child (2 + 2 + 3). The two bytes behind them
    // belong to no node and disturb neither Open nor the parse.
    ASSERT_EQ(exact.root.Open(), rc::Ok);
    EXPECT_EQ(exact.root.ParseAllChildren(), rc::Ok);
    EXPECT_EQ(exact.root.ChildCount(), 1u);
}

// Every node a full walk makes, giving up once `limit` is passed.
std::size_t CountNodes(CQDerNode* node, std::size_t limit)
{
    std::size_t count = 0;
    CQDerChildEntry* e = nullptr;
    // Any failing code ends the loop like a normal end, so refused children are simply not
    // counted. The null test stops at primitive nodes, and count <= limit keeps limit - count from
    // wrapping below zero in the recursive call.
    for (OrnCode code = node->GetFirstChild(&e); code == rc::Ok && e != nullptr && count <= limit;
         code = node->GetNextChild(&e)) {
        count += 1 + CountNodes(e->node, limit - count);
    }
    return count;
}

TEST(CQDerNodeTest, OverrunningChildrenCannotMultiplyTheTree)
{
    // 20 units of a SEQUENCE holding only the header of a SEQUENCE that
    // claims the rest of the data. Were such children made, each would
    // walk all later units again below itself: 2^21 nodes from 124 bytes.
    const int units = 20;
    // 20 * 6 = 120 bytes. Only the low length byte is filled in, so the body has to stay below 256
    // bytes, which allows at most 42 units.
    const int bodyLength = units * 6;
    Bytes bytes = {0x30, 0x82, 0x00, static_cast<std::uint8_t>(bodyLength)};
    for (int i = 0; i < units; ++i) {
        // Bytes left behind this unit: 114 for the first, 0 for the last. The inner header claims
        // them although its parent ends right after that header.
        const int after = bodyLength - 6 * (i + 1);
        bytes.insert(bytes.end(), {0x30, 0x04, 0x30, 0x82, 0x00, static_cast<std::uint8_t>(after)});
    }
    MemoryTree t(bytes);
    ASSERT_EQ(t.root.Open(), rc::Ok);
    // The units, and the last unit's inner SEQUENCE: it claims 0 bytes and fits.
    EXPECT_EQ(CountNodes(&t.root, 1000), static_cast<std::size_t>(units) + 1);
}

TEST(CQDerNodeTest, NestingIsBounded)
{
    // 60 nested SEQUENCEs, each holding the next.
    const int levels = 60;
    Bytes bytes;
    for (int i = 0; i < levels; ++i) {
        bytes.push_back(0x30);
        // Content length of level i: 118 for the outermost, 0 for the innermost. The one-byte
        // short form ends at 127, so this layout can carry no more than 64 levels.
        bytes.push_back(static_cast<std::uint8_t>(2 * (levels - 1 - i)));
    }
    MemoryTree t(bytes);
    ASSERT_EQ(t.root.Open(), rc::Ok);
    CQDerNode* node = &t.root;
    OrnCode code = rc::Ok;
    int depth = 0;
    while (code == rc::Ok) {
        CQDerChildEntry* e = nullptr;
        code = node->GetFirstChild(&e);
        if (code == rc::Ok) {
            // Each level but the innermost holds a SEQUENCE, so Ok comes with an entry here.
            node = e->node;
            ++depth;
        }
    }
    // Without a depth limit the walk would reach the empty innermost SEQUENCE after 59 steps and
    // end with NoMoreChildren. BadStructure shows that the limit stopped it, which needs
    // kMaxDerDepth to be below 59.
    EXPECT_EQ(code, qsig::BadStructure);
    EXPECT_EQ(depth, static_cast<int>(kMaxDerDepth));
}

// Every element of a tree, as openssl asn1parse lists it.
struct Element {
    std::uint64_t offset;
    std::uint64_t depth;
    std::uint64_t headerLength;
    std::uint64_t length;
    // Lets EXPECT_EQ compare whole vectors, all four fields of each element.
    bool operator==(const Element&) const = default;
};

// GoogleTest finds this function by its name and argument type and uses it to print a mismatch in
// asn1parse style, such as 4:d=1 hl=4 l=600.
void PrintTo(const Element& e, std::ostream* os)
{
    *os << e.offset << ":d=" << e.depth << " hl=" << e.headerLength << " l=" << e.length;
}

// Records a node before going down into its children, which is the order asn1parse prints. A null
// entry starts the child list and each call moves it on; Ok with a null child ends it. The first
// failure is passed straight up, and `out` keeps what was seen until then.
OrnCode Walk(CQDerNode* node, std::uint64_t depth, std::vector<Element>* out)
{
    std::uint64_t hl = 0;
    std::uint64_t l = 0;
    node->GetHeaderLength(&hl);
    node->GetContentLength(&l);
    out->push_back({node->AbsoluteOffset(), depth, hl, l});
    CQDerChildEntry* entry = nullptr;
    for (;;) {
        CQDerNode* child = nullptr;
        const OrnCode code = node->NextChildNode(&entry, &child);
        if (OrnFailed(code)) {
            return code;
        }
        if (child == nullptr) {
            return rc::Ok;
        }
        const OrnCode inner = Walk(child, depth + 1, out);
        if (OrnFailed(inner)) {
            return inner;
        }
    }
}

std::vector<Element> Asn1Parse(const std::string& listing)
{
    std::vector<Element> out;
    std::istringstream in(listing);
    std::string s;
    while (std::getline(in, s)) {
        unsigned long long offset = 0, depth = 0, hl = 0, l = 0;
        // Blanks in the format and the number conversions skip the padding openssl puts in, so "
        // 4:d=1  hl=4 l= 600 cons: SEQUENCE" gives {4, 1, 4, 600}. Lines without all four numbers
        // are dropped.
        if (std::sscanf(s.c_str(), " %llu:d=%llu hl=%llu l=%llu", &offset, &depth, &hl, &l) == 4) {
            out.push_back({offset, depth, hl, l});
        }
    }
    return out;
}

class CQDerTreeTest : public CodesignTest {};

TEST_F(CQDerTreeTest, WalksAgreeWithOpensslAsn1parse)
{
    // A certificate, a signed message, and a bundle of 90 certificates
    // (over 64 KiB, so headers cross the end of the first window).
    Sh(R"(openssl x509 -in $PKI/leaf.pem -outform DER -out cert.der
printf 'signed content' > msg.txt
openssl cms -sign -binary -nodetach -in msg.txt -signer $PKI/leaf.pem -inkey $PKI/leaf.key \
  -certfile $PKI/cas.pem -outform DER -out msg.p7
for i in $(seq 30); do cat $PKI/chain.pem; done > many.pem
openssl crl2pkcs7 -nocrl -certfile many.pem -outform DER -out bundle.p7
for f in cert.der msg.p7 bundle.p7; do openssl asn1parse -inform DER -in $f > $f.txt; done)");
    for (const char* name : {"cert.der", "msg.p7", "bundle.p7"}) {
        SCOPED_TRACE(name);
        OrnFileStream file;
        ASSERT_EQ(OpenFile(name, file), rc::Ok);
        CQDerNode root(&file, 0, nullptr);
        ASSERT_EQ(root.Open(), rc::Ok);
        std::vector<Element> seen;
        ASSERT_EQ(Walk(&root, 0, &seen), rc::Ok);
        const std::vector<Element> expected = Asn1Parse(codesigntest::ReadText(PathOf(std::string(name) + ".txt")));
        // Catches a listing that is empty or in a form Asn1Parse cannot read before the comparison
        // buries it in a long mismatch.
        ASSERT_GT(expected.size(), 10u);
        EXPECT_EQ(seen, expected);
    }
    std::uint64_t size = 0;
    OrnFileStream bundle;
    ASSERT_EQ(OpenFile("bundle.p7", bundle), rc::Ok);
    ASSERT_EQ(bundle.GetSize(&size), rc::Ok);
    // If the test certificates became small enough for the bundle to fit one window, the walk
    // would still pass but no longer cross a window's end; this check would tell.
    EXPECT_GT(size, 65536u);
}

TEST_F(CQDerTreeTest, FileTruncatedUnderAnOpenTreeGivesACode)
{
    Sh(R"(for i in $(seq 30); do cat $PKI/chain.pem; done > many.pem
openssl crl2pkcs7 -nocrl -certfile many.pem -outform DER -out bundle.p7)");
    OrnFileStream file;
    ASSERT_EQ(OpenFile("bundle.p7", file), rc::Ok);
    CQDerNode root(&file, 0, nullptr);
    ASSERT_EQ(root.Open(), rc::Ok);
    // The root's header has been read by now, but nearly all of its content is gone. Which code
    // comes back depends on where the walk first meets the missing bytes.
    ASSERT_EQ(truncate(PathOf("bundle.p7").c_str(), 1000), 0);
    std::vector<Element> seen;
    const OrnCode code = Walk(&root, 0, &seen);
    EXPECT_TRUE(code == rc::InPageError || code == rc::EndOfData || code == rc::BadData) << std::hex << code;
    // Walk stores the root before it asks for a child, so even an immediate failure leaves one
    // element.
    EXPECT_FALSE(seen.empty());
}

TEST_F(CQDerTreeTest, ParseAllChildrenMakesEveryChildOnce)
{
    Sh("openssl x509 -in $PKI/leaf.pem -outform DER -out cert.der");
    OrnFileStream file;
    ASSERT_EQ(OpenFile("cert.der", file), rc::Ok);
    CQDerNode root(&file, 0, nullptr);
    ASSERT_EQ(root.Open(), rc::Ok);
    ASSERT_EQ(root.ParseAllChildren(), rc::Ok);
    // An X.509 certificate is a SEQUENCE of three: the part to be signed, the signature algorithm
    // and the signature value. The second call must not add them again.
    EXPECT_EQ(root.ChildCount(), 3u);
    ASSERT_EQ(root.ParseAllChildren(), rc::Ok);
    EXPECT_EQ(root.ChildCount(), 3u);
}

// A parent that keeps its encoding in memory, so its time children can
// read theirs: GeneralizedTime becomes a CQDerTime, the rest plain nodes.
class TimeHolder : public CQDerNode {
public:
    // Set in the constructor so that it is in force before Open reads the encoding.
    TimeHolder(IOrnStream* s) : CQDerNode(s, 0, nullptr) { loadIntoMemory = 1; }
    // For other tags *factory is left as the caller passed it, so a UTCTime child does not become
    // a CQDerTime.
    OrnCode GetChildFactory(const CQDerHeader& h, CQDerChildFactory* factory, std::uint8_t*, std::uint32_t) override
    {
        if (h.tag == dertag::GeneralizedTime) {
            *factory = &MakeDerNode<CQDerTime>;
        }
        return rc::Ok;
    }
};

// Both lengths use the one-byte short form, so the text may have at most 125 characters.
// "490101000000Z" has 13 and gives 30 0F 17 0D before the text.
Bytes Wrapped(std::uint8_t tag, const std::string& text)
{
    Bytes b{0x30, static_cast<std::uint8_t>(text.size() + 2), tag, static_cast<std::uint8_t>(text.size())};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

std::int64_t UnixTime(int y, int mo, int d, int h, int mi, int s)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC; mktime would shift the expected values by the local time
    // zone of the machine.
    return static_cast<std::int64_t>(timegm(&tm));
}

TEST(CQDerTimeTest, GeneralizedTimeConvertsToHundredNanosecondsSince1601)
{
    struct Row {
        std::string text;
        OrnCode code;
        std::int64_t unixTime;
    };
    // The fraction .123 is accepted but does not show in the expected value, which is whole
    // seconds. The codes separate a wrong shape (no Z, a digit short), a letter among the digits,
    // and a date that does not exist, such as 29 February 2023.
    const Row rows[] = {
        {"20240102030405Z", rc::Ok, UnixTime(2024, 1, 2, 3, 4, 5)},
        {"19991231235959.123Z", rc::Ok, UnixTime(1999, 12, 31, 23, 59, 59)},
        {"20000229120000Z", rc::Ok, UnixTime(2000, 2, 29, 12, 0, 0)},
        {"20240102030405", qsig::BadStructure, 0},
        {"2024010203040Z", qsig::BadStructure, 0},
        {"2024O102030405Z", rc::BadData, 0},
        {"20230229120000Z", rc::BadArgument, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Bytes bytes = Wrapped(0x18, row.text);
        OrnMemoryStream stream(bytes.data(), bytes.size());
        TimeHolder holder(&stream);
        ASSERT_EQ(holder.Open(), rc::Ok);
        CQDerChildEntry* e = nullptr;
        ASSERT_EQ(holder.GetFirstChild(&e), rc::Ok);
        auto* time = DerAs<CQDerTime>(e->node, 5);
        ASSERT_NE(time, nullptr);
        std::uint64_t t = 0;
        EXPECT_EQ(time->ToTime(&t), row.code);
        if (row.code == rc::Ok) {
            // 11644473600 seconds lie between 1601 and 1970, and a second has 10^7 units of 100
            // ns, so Unix time 0 becomes 116444736000000000.
            EXPECT_EQ(t, static_cast<std::uint64_t>(row.unixTime + 11644473600LL) * 10000000ULL);
        }
    }
}

TEST(CQDerTimeTest, UtcTimeReadsTheCenturyWindowAndTheOffset)
{
    struct Row {
        std::string text;
        OrnCode code;
        std::int64_t unixTime;
    };
    // Two-digit years up to 49 mean 20xx and from 50 on 19xx. The offset is subtracted to reach
    // UTC: 12:00 at +0100 is 11:00, at -0230 it is 14:30. Seconds and a zone are required, and
    // each malformed text here gives BadData.
    const Row rows[] = {
        {"490101000000Z", rc::Ok, UnixTime(2049, 1, 1, 0, 0, 0)},
        {"500101000000Z", rc::Ok, UnixTime(1950, 1, 1, 0, 0, 0)},
        {"991231235959Z", rc::Ok, UnixTime(1999, 12, 31, 23, 59, 59)},
        {"240615120000+0100", rc::Ok, UnixTime(2024, 6, 15, 11, 0, 0)},
        {"240615120000-0230", rc::Ok, UnixTime(2024, 6, 15, 14, 30, 0)},
        {"240615120000+010", rc::BadData, 0},
        {"2406151200", rc::BadData, 0},
        {"24061512000Z0", rc::BadData, 0},
        {"240615120000", rc::BadData, 0},
        {"240615120000X0100", rc::BadData, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Bytes bytes = Wrapped(0x17, row.text);
        OrnMemoryStream stream(bytes.data(), bytes.size());
        TimeHolder holder(&stream);
        ASSERT_EQ(holder.Open(), rc::Ok);
        CQDerChildEntry* e = nullptr;
        ASSERT_EQ(holder.GetFirstChild(&e), rc::Ok);
        std::int64_t t = 0;
        // Works on the plain child node and answers Unix seconds, not the 1601-based units of
        // ToTime.
        EXPECT_EQ(UtcTimeToTimeT(e->node, &t), row.code);
        if (row.code == rc::Ok) {
            EXPECT_EQ(t, row.unixTime);
        }
    }
}

} // namespace
