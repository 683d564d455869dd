/*
 * Checks how message records are turned into bytes and back, against a second codec in Python and
 * against bytes written out by hand. For the first, a script leaves a text file of field tokens
 * and a binary file of encoded records, which are read in step: Filler builds a record from the
 * tokens for encoding, and Describer turns the decoded bytes back into tokens. Both work through
 * the Visit overloads, so the field order there has to match the script's. The other tests cover
 * ranges, truncation, oversized counts and the message table's lookup.
 */
#include "messaging/MsgPayload.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/PythonPath.h"
#include "tests/common/TempDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Field visitors: one line per record type, in wire order.
template <class V>
void Visit(CQMsgPayloadEmpty&, V&)
{
}
// The record is not const because the same overload serves Filler, which writes the fields, and
// Describer, which reads them.
template <class V>
void Visit(CQMsgPayloadString& r, V& v)
{
    v(r.text);
}
template <class V>
void Visit(CQMsgPayloadStringPair& r, V& v)
{
    // The comma operator evaluates from left to right, which fixes the order of the fields;
    // function arguments would not give that guarantee.
    v(r.first), v(r.second);
}
template <class V>
void Visit(CQMsgPayloadStringTriple& r, V& v)
{
    v(r.first), v(r.second), v(r.third);
}
template <class V>
void Visit(CQMsgPayloadScopedValue& r, V& v)
{
    v(r.scope), v(r.name), v(r.value);
}
template <class V>
void Visit(CQMsgPayloadStringPairEnum& r, V& v)
{
    // kind is visited as a plain 32-bit number, through the same visitor overload as the numeric
    // fields.
    v(r.first), v(r.second), v(r.kind);
}
template <class V>
void Visit(CQMsgPayloadStringPairU32x3& r, V& v)
{
    v(r.first), v(r.second), v(r.number1), v(r.number2), v(r.number3);
}
template <class V>
void Visit(CQMsgPayloadStringTripleBool& r, V& v)
{
    v(r.first), v(r.second), v(r.third), v(r.flag);
}
template <class V>
void Visit(CQMsgPayloadBlob& r, V& v)
{
    v(r.block);
}
template <class V>
void Visit(CQMsgPayloadStringBlob& r, V& v)
{
    v(r.text), v(r.block);
}
template <class V>
void Visit(CQMsgPayloadStringList& r, V& v)
{
    v(r.list);
}
template <class V>
void Visit(CQMsgPayloadBool& r, V& v)
{
    v(r.flag);
}
template <class V>
void Visit(CQMsgPayloadBoolPair& r, V& v)
{
    v(r.first), v(r.second);
}
template <class V>
void Visit(CQMsgPayloadU32String& r, V& v)
{
    v(r.number), v(r.text);
}

// Two lowercase digits per byte, high half first: 0x4A becomes "4a". The case matters, as the
// results are compared with the script's tokens as strings.
std::string Hex(const void* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

Bytes Unhex(const std::string& hex)
{
    Bytes out;
    // Stops before an unpaired last digit, so substr always yields two digits; an empty string
    // gives no bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

OrnWideString Wide(const std::u16string& s)
{
    OrnWideString w;
    // The end is given by a pointer, not by a terminator, so zero units inside the text are passed
    // on as well.
    EXPECT_EQ(w.AssignRange(s.data(), s.data() + s.size()), rc::Ok);
    return w;
}

std::u16string Units(const OrnWideString& w)
{
    const auto ref = w.AsStringRef();
    return std::u16string(ref.data, ref.length);
}

// Renders fields as the tokens the Python codec writes.
struct Describer {
    std::vector<std::string> tokens;
    void operator()(OrnWideString& w)
    {
        const std::u16string u = Units(w);
        // The units are dumped as they lie in memory, low byte first on a little-endian machine:
        // "a" becomes t:6100. An empty text still gives the token "t:", which keeps it from
        // vanishing when a line is split at blanks.
        tokens.push_back("t:" + Hex(u.data(), u.size() * 2));
    }
    void operator()(std::uint32_t& n) { tokens.push_back("n:" + std::to_string(n)); }
    void operator()(bool& f) { tokens.push_back(f ? "f:1" : "f:0"); }
    void operator()(OrnMemoryStream& m) { tokens.push_back("b:" + Hex(m.Data(), m.Size())); }
    void operator()(OrnVector<OrnWideString>& list)
    {
        // The count comes first, then one token per text: a list holding only "a" gives l:1 and
        // t:6100. Filler relies on the count to know where the list ends.
        tokens.push_back("l:" + std::to_string(list.Size()));
        for (std::size_t i = 0; i < list.Size(); ++i) {
            (*this)(list[i]);
        }
    }
};

// Fills fields from those tokens.
struct Filler {
    std::vector<std::string> tokens;
    std::size_t next = 0;
    // Cuts off the two-character prefix without checking it, so a field of the wrong type is not
    // noticed here. Running out of tokens throws from at() and fails the test.
    std::string Take() { return tokens.at(next++).substr(2); }
    void operator()(OrnWideString& w)
    {
        const Bytes b = Unhex(Take());
        std::u16string u(b.size() / 2, u'\0');
        for (std::size_t i = 0; i < u.size(); ++i) {
            // Puts the low byte first: the bytes 61 00 give the unit 0x0061.
            u[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
        }
        w = Wide(u);
    }
    void operator()(std::uint32_t& n) { n = static_cast<std::uint32_t>(std::stoul(Take())); }
    void operator()(bool& f) { f = Take() == "1"; }
    void operator()(OrnMemoryStream& m)
    {
        const Bytes b = Unhex(Take());
        // ASSERT only leaves this operator, not the test that called the visitor; the test goes on
        // with the field as it is.
        ASSERT_EQ(m.Write(b.data(), b.size(), nullptr), rc::Ok);
    }
    void operator()(OrnVector<OrnWideString>& list)
    {
        const std::size_t count = std::stoul(Take());
        for (std::size_t i = 0; i < count; ++i) {
            OrnWideString w;
            (*this)(w);
            ASSERT_EQ(list.PushBackSwap(w), rc::Ok);
        }
    }
};

// Maps the first token of each line to a type. The names must match the script's; an unknown one
// throws from at().
const std::map<std::string, QevPayloadType> kTypes = {
    {"Empty", QevPayloadType::Empty},
    {"String", QevPayloadType::String},
    {"StringResult", QevPayloadType::StringResult},
    {"StringPair", QevPayloadType::StringPair},
    {"StringTriple", QevPayloadType::StringTriple},
    {"ScopedValue", QevPayloadType::ScopedValue},
    {"StringPairEnum", QevPayloadType::StringPairEnum},
    {"StringPairU32x3", QevPayloadType::StringPairU32x3},
    {"StringTripleBool", QevPayloadType::StringTripleBool},
    {"Blob", QevPayloadType::Blob},
    {"StringBlob", QevPayloadType::StringBlob},
    {"StringList", QevPayloadType::StringList},
    {"Bool", QevPayloadType::Bool},
    {"BoolPair", QevPayloadType::BoolPair},
    {"U32String", QevPayloadType::U32String},
};

// Runs a visitor over a record whose dynamic type matches `type`.
template <class V>
void VisitAs(QevPayloadType type, CQMsgPayload& r, V& v)
{
    using P = QevPayloadType;
    // The casts are unchecked: a type that does not belong to the record would read it as another
    // class. String and StringResult share one record class. There is no default, so a compiler
    // can warn when a new type lacks a case.
    switch (type) {
    case P::Empty:
        return Visit(static_cast<CQMsgPayloadEmpty&>(r), v);
    case P::String:
    case P::StringResult:
        return Visit(static_cast<CQMsgPayloadString&>(r), v);
    case P::StringPair:
        return Visit(static_cast<CQMsgPayloadStringPair&>(r), v);
    case P::StringTriple:
        return Visit(static_cast<CQMsgPayloadStringTriple&>(r), v);
    case P::ScopedValue:
        return Visit(static_cast<CQMsgPayloadScopedValue&>(r), v);
    case P::StringPairEnum:
        return Visit(static_cast<CQMsgPayloadStringPairEnum&>(r), v);
    case P::StringPairU32x3:
        return Visit(static_cast<CQMsgPayloadStringPairU32x3&>(r), v);
    case P::StringTripleBool:
        return Visit(static_cast<CQMsgPayloadStringTripleBool&>(r), v);
    case P::Blob:
        return Visit(static_cast<CQMsgPayloadBlob&>(r), v);
    case P::StringBlob:
        return Visit(static_cast<CQMsgPayloadStringBlob&>(r), v);
    case P::StringList:
        return Visit(static_cast<CQMsgPayloadStringList&>(r), v);
    case P::Bool:
        return Visit(static_cast<CQMsgPayloadBool&>(r), v);
    case P::BoolPair:
        return Visit(static_cast<CQMsgPayloadBoolPair&>(r), v);
    case P::U32String:
        return Visit(static_cast<CQMsgPayloadU32String&>(r), v);
    }
}

Bytes Encode(CQMsgPayload& r)
{
    Bytes out;
    EXPECT_EQ(OrnSerializeToBlob(r, out), rc::Ok);
    return out;
}

// Hands the code back unchecked, since many callers expect a particular failure.
OrnCode Decode(CQMsgPayload& r, const Bytes& blob)
{
    return OrnDeserializeFromBlob(r, blob.data(), blob.size());
}

TEST(MsgPayload, AgreesWithIndependentCodecBothWays)
{
    TempDir dir;
    const std::string fields = dir.Path() + "/fields.txt";
    const std::string blobs = dir.Path() + "/blobs.bin";
    // QEV_SOURCE_DIR has to be a string literal, as it is joined to its neighbours at compile
    // time. The 450 is the number of records that the end of the test expects.
    const std::string cmd = PythonCommand() + " " QEV_SOURCE_DIR "/tests/messaging/payload_codec.py 7 450 " +
                            fields + " " + blobs;
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    std::ifstream fieldStream(fields);
    std::ifstream blobStream(blobs, std::ios::binary);
    std::string line;
    int records = 0;
    while (std::getline(fieldStream, line)) {
        std::istringstream split(line);
        std::vector<std::string> tokens;
        for (std::string t; split >> t;) {
            tokens.push_back(t);
        }
        // Each record in the binary file follows its size, four bytes that are read straight into
        // the variable and so must be in the machine's own byte order.
        std::uint32_t size = 0;
        ASSERT_TRUE(blobStream.read(reinterpret_cast<char*>(&size), 4));
        Bytes expected(size);
        ASSERT_TRUE(blobStream.read(reinterpret_cast<char*>(expected.data()), size));
        SCOPED_TRACE(line.substr(0, 200));
        const QevPayloadType type = kTypes.at(tokens[0]);

        // Ours encodes the Python record to the same bytes...
        auto built = CreateMsgPayload(type);
        Filler filler{{tokens.begin() + 1, tokens.end()}};
        VisitAs(type, *built, filler);
        // A token left over means that Visit passes over a field that the script wrote.
        EXPECT_EQ(filler.next, filler.tokens.size());
        // Compared as hex so that a mismatch is readable. Each temporary from Encode lives until
        // the whole expression ends, long enough for its data() to be used.
        EXPECT_EQ(Hex(Encode(*built).data(), Encode(*built).size()), Hex(expected.data(), expected.size()));

        // ...and decodes Python's bytes to the same fields.
        auto decoded = CreateMsgPayload(type);
        ASSERT_EQ(Decode(*decoded, expected), rc::Ok);
        Describer describer;
        VisitAs(type, *decoded, describer);
        EXPECT_EQ(describer.tokens, std::vector<std::string>(tokens.begin() + 1, tokens.end()));
        ++records;
    }
    // Without this, an empty or shortened field file would end the loop early and the test would
    // pass.
    EXPECT_EQ(records, 450);
}

TEST(MsgPayload, EncodingEdgeCases)
{
    CQMsgPayloadEmpty empty;
    EXPECT_EQ(Encode(empty), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(Decode(empty, Bytes{1, 0, 0, 0, 9, 9}), rc::Ok) << "trailing bytes are ignored";

    CQMsgPayloadString text;
    // Four bytes of version and an eight-byte count of 0 make twelve bytes; an empty text adds no
    // terminator.
    EXPECT_EQ(Encode(text), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Filled beforehand, so that decoding an empty text has to clear the old one and not merely
    // leave the field alone.
    text.text = Wide(u"x");
    ASSERT_EQ(Decode(text, Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), rc::Ok);
    EXPECT_TRUE(text.text.IsEmpty());

    CQMsgPayloadBool flag;
    // A flag byte of 2 reads as true and is written back as 1, so decoding and encoding again need
    // not give the input bytes.
    ASSERT_EQ(Decode(flag, Bytes{1, 0, 0, 0, 2}), rc::Ok);
    EXPECT_TRUE(flag.flag);
    EXPECT_EQ(Encode(flag), (Bytes{1, 0, 0, 0, 1}));

    CQMsgPayloadStringPair pair;
    // The fields are missing as well, yet the result is BadData and not EndOfData: the version is
    // judged before any field is read.
    EXPECT_EQ(Decode(pair, Bytes{2, 0, 0, 0}), rc::BadData) << "only version 1 is read";
}

TEST(MsgPayload, RangeChecksOnReading)
{
    // Version 1, then two eight-byte counts of 0: 20 bytes, to which the numbers are appended.
    const Bytes twoEmptyTexts = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto withNumbers = [&](std::initializer_list<std::uint32_t> numbers) {
        Bytes b = twoEmptyTexts;
        for (const std::uint32_t n : numbers) {
            for (int i = 0; i < 4; ++i) {
                // Low byte first: 4 is appended as 4, 0, 0, 0.
                b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
            }
        }
        return b;
    };
    const struct {
        std::initializer_list<std::uint32_t> numbers;
        OrnCode expected;
    } enumCases[] = {{{0}, rc::Ok}, {{3}, rc::Ok}, {{4}, rc::BadData}, {{0xFFFFFFFF}, rc::BadData}};
    for (const auto& c : enumCases) {
        CQMsgPayloadStringPairEnum r;
        // A value that none of the cases uses, so a field left alone can be told from one that was
        // written.
        r.kind = 2;
        EXPECT_EQ(Decode(r, withNumbers(c.numbers)), c.expected);
        EXPECT_EQ(r.kind, c.expected == rc::Ok ? *c.numbers.begin() : 2u) << "a bad value leaves the field";
    }
    const struct {
        std::initializer_list<std::uint32_t> numbers;
        // The first case has each number at its upper limit of 3, 4 and 0; each of the others
        // exceeds just one of them by one.
        OrnCode expected;
    } tripleCases[] = {
        {{3, 4, 0}, rc::Ok}, {{0, 5, 0}, rc::BadData}, {{0, 0, 1}, rc::BadData}, {{4, 0, 0}, rc::BadData}};
    for (const auto& c : tripleCases) {
        CQMsgPayloadStringPairU32x3 r;
        EXPECT_EQ(Decode(r, withNumbers(c.numbers)), c.expected);
    }
}

TEST(MsgPayload, ByteBlockIsReadInChunksAndRewound)
{
    for (const std::size_t size : {0u, 1u, 4096u, 10000u}) {
        // Only the version precedes the bytes: a block carries no count and runs to the end of the
        // data, so a size of 10000 makes a blob of 10004 bytes.
        Bytes blob = {1, 0, 0, 0};
        for (std::size_t i = 0; i < size; ++i) {
            // As 7 is odd, the values repeat only every 256 positions; i = 37 gives 259, stored as
            // 3.
            blob.push_back(static_cast<std::uint8_t>(i * 7));
        }
        CQMsgPayloadBlob r;
        ASSERT_EQ(Decode(r, blob), rc::Ok);
        ASSERT_EQ(r.block.Size(), size);
        EXPECT_TRUE(std::equal(blob.begin() + 4, blob.end(), r.block.Data()));
        // Starts at -1 so that a Tell that writes nothing cannot pass for position 0.
        std::int64_t position = -1;
        ASSERT_EQ(r.block.Tell(&position), rc::Ok);
        EXPECT_EQ(position, 0);
    }
}

TEST(MsgPayload, TextListKeepsTextsReadBeforeTheDataEnds)
{
    // Announces two texts but holds one: the list count 2, then a text count of 1 and the single
    // unit 'a'. The data ends where the second text's count should start, and the first text stays
    // in the list.
    Bytes blob = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'a', 0};
    CQMsgPayloadStringList r;
    EXPECT_EQ(Decode(r, blob), rc::EndOfData);
    ASSERT_EQ(r.list.Size(), 1u);
    EXPECT_EQ(Units(r.list[0]), u"a");
}

// Every prefix of a record that ends inside a counted or fixed field ends
// the data; counts far beyond the data fail at once, without reserving.
TEST(MsgPayload, TruncatedRecordsAndLengthBombs)
{
    CQMsgPayloadStringPairU32x3 full;
    full.first = Wide(u"first");
    full.second = Wide(u"2nd");
    // Values within the permitted ranges, since a refused number would give BadData where the loop
    // below expects EndOfData.
    full.number1 = 3;
    full.number2 = 4;
    const Bytes u32x3 = Encode(full);
    CQMsgPayloadStringList list;
    OrnWideString item = Wide(u"item");
    ASSERT_EQ(list.list.PushBackSwap(item), rc::Ok);
    const Bytes listBlob = Encode(list);
    CQMsgPayloadStringTripleBool triple;
    const Bytes tripleBlob = Encode(triple);

    const struct {
        const Bytes* blob;
        QevPayloadType type;
    } records[] = {{&u32x3, QevPayloadType::StringPairU32x3},
                   {&listBlob, QevPayloadType::StringList},
                   {&tripleBlob, QevPayloadType::StringTripleBool}};
    for (const auto& rec : records) {
        // Starts after the four-byte version and stops one byte short of the whole record. The
        // first record has 4 + 18 + 14 + 12 = 48 bytes, so prefixes of 4 to 47 bytes are tried.
        for (std::size_t n = 4; n < rec.blob->size(); ++n) {
            auto r = CreateMsgPayload(rec.type);
            const Bytes prefix(rec.blob->begin(), rec.blob->begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_EQ(Decode(*r, prefix), rc::EndOfData) << "prefix of " << n << " bytes";
        }
    }

    // The count is 0x3FFFFFFFFFFFFFFF units, followed by just one. Doubled to bytes it still fits
    // in 64 bits, so it has to fail against the data that is left, not through an overflow.
    const Bytes textBomb = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 'a', 0};
    CQMsgPayloadString s;
    EXPECT_EQ(Decode(s, textBomb), rc::EndOfData);
    // The largest 64-bit count, with no data behind it.
    const Bytes listBomb = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    CQMsgPayloadStringList l;
    EXPECT_EQ(Decode(l, listBomb), rc::EndOfData);
}

TEST(MsgPayload, MessageTableCoversEveryIdOnce)
{
    std::uint32_t count = 0;
    const QevHostMessageInfo* all = QevHostMessages(&count);
    int notifications = 0;
    int requests = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Compares addresses, not contents: if an id stood in two rows, the lookup could return
        // only one of them and the other row would fail.
        EXPECT_EQ(FindHostMessageInfo(all[i].id), &all[i]);
        (all[i].kind == QevMessageKind::Notification ? notifications : requests)++;
        EXPECT_NE(CreateMsgPayload(all[i].request), nullptr);
        EXPECT_NE(CreateMsgPayload(all[i].reply), nullptr);
    }
    // A new message has to be added to one of these two totals, which together make 50 rows.
    EXPECT_EQ(notifications, 10);
    EXPECT_EQ(requests, 40);
    // Mostly ids next to existing ones, where a lookup by range would go wrong: 11100 and 11104
    // enclose 11101 to 11103, and 12500 and 12502 enclose 12501.
    for (const std::uint32_t notAnId : {0u, 3u, 11100u, 11104u, 12208u, 12428u, 12500u, 12502u}) {
        EXPECT_EQ(FindHostMessageInfo(notAnId), nullptr) << notAnId;
    }
    EXPECT_EQ(FindHostMessageInfo(12426)->reply, QevPayloadType::Bool);
    EXPECT_EQ(FindHostMessageInfo(11402)->request, QevPayloadType::BoolPair);
}

} // namespace
