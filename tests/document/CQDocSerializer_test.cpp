/*
 * Checks the binary form of documents and single records against hand-written bytes, a plain
 * recursive writer and a Python decoder. Small helpers build records byte by byte, load them and
 * turn a store into text, so a test can state exact bytes on one side and exact trees on the
 * other. A saved document is the root's record followed directly by the second record, and the
 * tests use this to splice, cut and corrupt streams at computed offsets. Trees inside a store are
 * touched under a StoreLock, which is released before the serializer is called on that store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/streams/OrnMemoryStream.h"
#include "DocTestUtil.h"
#include "document/CQDocSerializer.h"
#include "document/DocLimits.h"
#include "document/JsonText.h"
#include "tests/common/PythonPath.h"
#include "tests/common/SmallStack.h"
#include "tests/common/TempDir.h"

using doctest::Dump;
using doctest::N;
using doctest::S;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes StreamBytes(const OrnMemoryStream& stream)
{
    return Bytes(stream.Data(), stream.Data() + stream.Size());
}

// A failed save is recorded but does not stop the caller, which then gets whatever bytes had been
// written.
Bytes Record(const CQDataNode& node)
{
    OrnMemoryStream stream;
    CQDocSerializer serializer;
    EXPECT_EQ(serializer.SaveRecord(stream, node), rc::Ok);
    return StreamBytes(stream);
}

// Writes the low size bytes of value, lowest first, whatever the byte order of the host. Append(b,
// 4, 8) adds 04 and seven zero bytes. size must not exceed 8, as a shift by 64 or more is
// undefined.
void Append(Bytes& bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A key is its number of UTF-16 units in eight bytes, then two bytes per unit, with no terminator.
// The key "n" takes 10 bytes and the empty key just the 8 of its count.
void AppendKey(Bytes& bytes, std::u16string_view key)
{
    Append(bytes, key.size(), 8);
    for (char16_t unit : key) {
        Append(bytes, unit, 2);
    }
}

// Reads the first record in bytes. Data after that record is no error, so a whole document can be
// passed to read its root alone.
OrnCode LoadRecordFrom(const Bytes& bytes, CQDataNode& node)
{
    OrnMemoryStream stream(bytes.data(), bytes.size());
    CQDocSerializer serializer;
    return serializer.LoadRecord(node, stream);
}

// ASSERT_EQ returns from this helper, not from the calling test, so after a failure the second
// record stays as it was. The root takes over the revision and type of the given node as well as
// its children.
void LoadDocument(CQDocStore& store, const CQDataNode& root, const CQDataNode& second)
{
    doctest::StoreLock lock(store);
    ASSERT_EQ(CQDocNode::LoadChildrenFromDataNode(store.root, root), rc::Ok);
    store.secondRecord = second;
}

// Gives both trees as "root | second". Revision 1 with type 0, the state of a plain N(), is left
// out of the text; other pairs appear as <revision,type>.
std::string DumpStore(CQDocStore& store)
{
    doctest::StoreLock lock(store);
    return Dump(store.root.Get()) + " | " + Dump(store.secondRecord);
}

// Builds from the bottom up: each round hangs the tree so far under "n" in a new parent. levels
// therefore counts the steps below the top, and Chain(2) has three nodes.
CQDataNode Chain(std::size_t levels)
{
    CQDataNode top;
    for (std::size_t i = 0; i < levels; ++i) {
        CQDataNode parent;
        EXPECT_EQ(CQDataNode::SetChild(parent.children, u"n", top), rc::Ok);
        top = std::move(parent);
    }
    return top;
}

} // namespace

TEST(CQDocSerializer, DocumentExampleBytes)
{
    CQDocStore store;
    LoadDocument(store, N({{u"a", N({{u"x", N()}}, 2, 0)}}), N());
    OrnMemoryStream stream;
    CQDocSerializer serializer;
    ASSERT_EQ(serializer.Save(stream, store), rc::Ok);
    // Each record opens with 20 bytes: revision (8), type (4) and child count (8). The rows hold
    // the root's header, the key "a" (0x61), the header of a with revision 2, the key "x" (0x78),
    // the header of x without children, and last the empty second record.
    const Bytes expected = {
        0x01, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, //
        0x01, 0, 0, 0, 0, 0, 0, 0, 0x61, 0,                                  //
        0x02, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, //
        0x01, 0, 0, 0, 0, 0, 0, 0, 0x78, 0,                                  //
        0x01, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, //
        0x01, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(StreamBytes(stream), expected);

    CQDocStore loaded;
    // Saving leaves the position behind the last byte written, so the stream must be rewound
    // before the same object is read.
    ASSERT_EQ(stream.Seek(0, kOrnSeekBegin), rc::Ok);
    ASSERT_EQ(serializer.Load(loaded, stream), rc::Ok);
    EXPECT_EQ(DumpStore(loaded), "(a<2,0>(x)) | ");
}

TEST(CQDocSerializer, EmptyRootIsTwentyBytesThenSecondRecord)
{
    CQDocStore store;
    LoadDocument(store, N({}, 4, 1), N({{u"s", N()}}, 9, 5));
    OrnMemoryStream stream;
    CQDocSerializer serializer;
    ASSERT_EQ(serializer.Save(stream, store), rc::Ok);
    // A root without children is just its header, 8 + 4 + 8 = 20 bytes, and the second record
    // starts at byte 20 with nothing in between.
    Bytes expected;
    Append(expected, 4, 8);
    Append(expected, 1, 4);
    Append(expected, 0, 8);
    const Bytes second = Record(N({{u"s", N()}}, 9, 5));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(StreamBytes(stream), expected);

    CQDocStore loaded;
    ASSERT_EQ(stream.Seek(0, kOrnSeekBegin), rc::Ok);
    ASSERT_EQ(serializer.Load(loaded, stream), rc::Ok);
    EXPECT_EQ(DumpStore(loaded), "<4,1> | <9,5>(s)");
}

TEST(CQDocSerializer, ReaderAcceptsAnyOrderAndLaterRepeatsWin)
{
    Bytes bytes;
    Append(bytes, 1, 8);
    Append(bytes, 0, 4);
    Append(bytes, 3, 8);
    // The child count above is 3 although just two keys differ, because the count covers entries
    // and not distinct keys. "b" comes before the empty key and then again, so both the order and
    // the repeat are unlike what the writer produces.
    for (auto [key, revision] : {std::pair<std::u16string_view, int>{u"b", 2}, {u"", 3}, {u"b", 4}}) {
        AppendKey(bytes, key);
        Append(bytes, revision, 8);
        Append(bytes, 0, 4);
        Append(bytes, 0, 8);
    }
    CQDataNode node;
    ASSERT_EQ(LoadRecordFrom(bytes, node), rc::Ok);
    EXPECT_EQ(Dump(node), "(<3,0> b<4,0>)");
    // Written back in key order, with the empty key as the count 0 alone.
    Bytes again = Record(node);
    // The header takes 20 bytes. Each of the two children adds 8 for its key count and 20 for its
    // own header, and the single unit of "b" adds 2 more, 78 in all. The empty key sorts first, so
    // bytes 20 to 27 are its zero count.
    EXPECT_EQ(again.size(), 20u + 2 * 28u + 2u);
    EXPECT_EQ(Bytes(again.begin() + 20, again.begin() + 28), Bytes(8, 0));
}

namespace {

// The document is read straight into live nodes: every node must hang under
// its key with its parent link set, and a repeated key's later node wins.
void ExpectLinked(const CQDocNode* node, std::size_t& count)
{
    // Counts the descendants and not the node passed in, so the caller starts from zero and the
    // root is left out of the total.
    for (const auto& [key, child] : node->children) {
        ++count;
        EXPECT_EQ(child->name, key);
        EXPECT_EQ(child->parent, node) << std::string(key.begin(), key.end());
        ExpectLinked(child.Get(), count);
    }
}

// A stream that cannot tell its size: counts cannot be checked up front.
class SizelessStream : public OrnMemoryStream {
public:
    using OrnMemoryStream::OrnMemoryStream;
    OrnCode GetSize(std::uint64_t*) override { return rc::NotImplemented; }
};

} // namespace

TEST(CQDocSerializer, LoadLinksEveryNodeUnderItsKeyAndLaterRepeatsWin)
{
    Bytes bytes;
    Append(bytes, 9, 8);
    Append(bytes, 0, 4);
    Append(bytes, 2, 8);
    // This key fills 6000 bytes. If a reader takes it in several steps, a step joined wrongly
    // changes the text compared below.
    const std::u16string longKey(3000, u'x');
    // Both entries are named "a" and each has one child with a leaf below it. Revision 2 holds
    // "old", revision 4 holds the long key; after loading, just the second subtree may remain,
    // with nothing merged in from the first.
    for (auto [key, revision] : {std::pair<std::u16string_view, int>{u"a", 2}, {u"a", 4}}) {
        AppendKey(bytes, key);
        Append(bytes, revision, 8);
        Append(bytes, 1, 4);
        Append(bytes, 1, 8);
        AppendKey(bytes, revision == 2 ? std::u16string_view(u"old") : std::u16string_view(longKey));
        Append(bytes, 1, 8);
        Append(bytes, 0, 4);
        Append(bytes, 1, 8);
        AppendKey(bytes, u"leaf");
        Append(bytes, 1, 8);
        Append(bytes, 0, 4);
        Append(bytes, 0, 8);
    }
    const Bytes second = Record(N({}, 3, 0));
    bytes.insert(bytes.end(), second.begin(), second.end());
    // The same bytes must give the same tree whether or not the stream can tell its size.
    for (const bool sized : {true, false}) {
        CQDocStore store;
        // The store starts with other content, so the checks below also show that loading replaces
        // the old children.
        LoadDocument(store, N({{u"old", S(u"v")}}), N());
        CQDocSerializer serializer;
        OrnMemoryStream plain(bytes.data(), bytes.size());
        SizelessStream sizeless(bytes.data(), bytes.size());
        IOrnStream& in = sized ? static_cast<IOrnStream&>(plain) : sizeless;
        ASSERT_EQ(serializer.Load(store, in), rc::Ok) << sized;
        doctest::StoreLock lock(store);
        EXPECT_EQ(store.root->revision, 9u);
        ASSERT_EQ(store.root->children.size(), 1u);
        const CQDocNode* a = store.root->children.begin()->second.Get();
        EXPECT_EQ(a->revision, 4u);
        ASSERT_EQ(a->children.size(), 1u);
        EXPECT_EQ(a->children.begin()->first, longKey);
        std::size_t count = 0;
        ExpectLinked(store.root.Get(), count);
        // The three are "a", the long key and "leaf"; the dropped first "a" and its subtree do not
        // count.
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(store.root->parent, nullptr);
    }
    // Without a size, a key count beyond the data still ends in a code, read
    // in bounded steps rather than allocated at once.
    Bytes bad;
    Append(bad, 1, 8);
    Append(bad, 0, 4);
    Append(bad, 1, 8);
    // The key claims 2^40 units, about two terabytes, while a single unit follows.
    Append(bad, std::uint64_t{1} << 40, 8);
    Append(bad, u'a', 2);
    for (const bool document : {true, false}) {
        SizelessStream in(bad.data(), bad.size());
        CQDocSerializer serializer;
        CQDocStore store;
        CQDataNode node;
        EXPECT_EQ(document ? serializer.Load(store, in) : serializer.LoadRecord(node, in), rc::EndOfData)
            << document;
    }
}

TEST(CQDocSerializer, CorruptRecordsAreRefusedAndLeaveTheTarget)
{
    const Bytes good = Record(N({{u"k", N({{u"v", N()}}, 3, 2)}}, 5, 1));
    struct Case {
        const char* what;
        Bytes bytes;
        OrnCode code;
    };
    std::vector<Case> cases;
    {
        Bytes b = good;
        // The type follows the eight bytes of the revision, so its lowest byte is at index 8.
        // Types run from 0 to 5, which makes 6 the first refused value.
        b[8] = 6; // the root's type
        cases.push_back({"type 6", b, rc::BadData});
    }
    cases.push_back({"cut inside the revision", Bytes(good.begin(), good.begin() + 5), rc::EndOfData});
    // The record ends with the eight-byte child count of "v", so dropping three bytes leaves that
    // last count incomplete.
    cases.push_back({"cut inside a child", Bytes(good.begin(), good.end() - 3), rc::EndOfData});
    cases.push_back({"empty", Bytes(), rc::EndOfData});
    {
        Bytes b;
        Append(b, 1, 8);
        Append(b, 0, 4);
        Append(b, 1, 8);
        Append(b, 3, 8); // the key claims three units
        Append(b, u'a', 2);
        Append(b, u'b', 2);
        cases.push_back({"key shorter than its count", b, rc::EndOfData});
    }
    {
        Bytes b;
        Append(b, 1, 8);
        Append(b, 0, 4);
        Append(b, 1, 8);
        // At two bytes per unit this count overflows 64 bits and would wrap to 2^64 - 2, so a size
        // check has to hold without relying on that product.
        Append(b, ~std::uint64_t{0}, 8); // a key count that cannot be honoured
        cases.push_back({"key count of all ones", b, rc::EndOfData});
    }
    {
        Bytes b;
        Append(b, 1, 8);
        Append(b, 0, 4);
        // A child takes at least 28 bytes, 8 for its key count and 20 for its header, so no stream
        // could hold this many.
        Append(b, ~std::uint64_t{0} / 2, 8); // children that cannot fit
        cases.push_back({"huge child count", b, rc::EndOfData});
    }
    for (const Case& c : cases) {
        // The target starts with its own revision, type and child, so a load that fails halfway
        // would show if it had already changed one of them.
        CQDataNode node = N({{u"keep", N()}}, 7, 3);
        EXPECT_EQ(LoadRecordFrom(c.bytes, node), c.code) << c.what;
        EXPECT_EQ(Dump(node), "<7,3>(keep)") << c.what;
    }
}

// A root record that fails changes nothing; once the root has been read it
// is put in place, so a failing second record leaves the new root, keeps the
// old second record and still answers the failure.
TEST(CQDocSerializer, FailedRootChangesNothingFailedSecondRecordKeepsTheLoadedRoot)
{
    const CQDataNode newRoot = N({{u"new", S(u"v")}}, 5, 0);
    CQDocStore source;
    LoadDocument(source, newRoot, N({{u"second", N()}}, 3, 0));
    OrnMemoryStream stream;
    CQDocSerializer serializer;
    ASSERT_EQ(serializer.Save(stream, source), rc::Ok);
    const Bytes whole = StreamBytes(stream);
    // The root's record has the same bytes alone as inside the document, so its size is also the
    // offset at which the second record begins.
    const std::size_t rootSize = Record(newRoot).size();
    ASSERT_LT(rootSize, whole.size());

    const std::string unchanged = "(old) | <2,0>";
    const std::string rootLoaded = Dump(newRoot) + " | <2,0>";
    // If both texts were equal, the rows could not tell a kept root from a loaded one.
    ASSERT_NE(rootLoaded, unchanged);
    Bytes badRootType = whole;
    badRootType[8] = 6;
    Bytes badSecondType = whole;
    // Index 8 of a record is the lowest byte of its type; here it is counted from the start of the
    // second record.
    badSecondType[rootSize + 8] = 7;
    Bytes badSecondChild = whole;
    // The last header ends with a four-byte type and an eight-byte child count, so its type starts
    // 12 bytes before the end.
    badSecondChild[whole.size() - 12] = 6; // the type of the second record's only child
    struct Row {
        const char* what;
        Bytes bytes;
        OrnCode code;
        // Refers to one of the two strings above, which must outlive the rows.
        const std::string& state;
    };
    const Row rows[] = {
        {"cut inside the root's header", Bytes(whole.begin(), whole.begin() + 10), rc::EndOfData, unchanged},
        {"cut one byte before the root's end", Bytes(whole.begin(), whole.begin() + rootSize - 1), rc::EndOfData,
         unchanged},
        {"root type 6", badRootType, rc::BadData, unchanged},
        {"root only", Bytes(whole.begin(), whole.begin() + rootSize), rc::EndOfData, rootLoaded},
        {"cut inside the second record's revision", Bytes(whole.begin(), whole.begin() + rootSize + 3),
         rc::EndOfData, rootLoaded},
        {"cut one byte before the end", Bytes(whole.begin(), whole.end() - 1), rc::EndOfData, rootLoaded},
        {"second record type 7", badSecondType, rc::BadData, rootLoaded},
        {"second record's child type 6", badSecondChild, rc::BadData, rootLoaded},
    };
    for (const Row& row : rows) {
        CQDocStore target;
        LoadDocument(target, N({{u"old", N()}}), N({}, 2, 0));
        OrnMemoryStream in(row.bytes.data(), row.bytes.size());
        // One serializer serves all rows, so a load that failed must not disturb the next one.
        EXPECT_EQ(serializer.Load(target, in), row.code) << row.what;
        EXPECT_EQ(DumpStore(target), row.state) << row.what;
    }
    // The whole document replaces both.
    CQDocStore target;
    LoadDocument(target, N({{u"old", N()}}), N({}, 2, 0));
    OrnMemoryStream in(whole.data(), whole.size());
    EXPECT_EQ(serializer.Load(target, in), rc::Ok);
    EXPECT_EQ(DumpStore(target), Dump(newRoot) + " | <3,0>(second)");
}

TEST(CQDocSerializer, WritingATypeAboveFiveFails)
{
    OrnMemoryStream stream;
    CQDocSerializer serializer;
    // The bad type sits on a child while the root is valid, so checking the top node alone would
    // not be enough to pass.
    EXPECT_EQ(serializer.SaveRecord(stream, N({{u"a", N({}, 1, 6)}})), rc::BadData);
}

TEST(CQDocSerializer, DepthLimitAgreesWithTheTree)
{
    // The deepest document the tree holds is stored and loaded again.
    CQDocStore store;
    LoadDocument(store, Chain(doclimits::kMaxTreeDepth), N());
    OrnMemoryStream stream;
    CQDocSerializer serializer;
    ASSERT_EQ(serializer.Save(stream, store), rc::Ok);
    CQDocStore loaded;
    ASSERT_EQ(stream.Seek(0, kOrnSeekBegin), rc::Ok);
    ASSERT_EQ(serializer.Load(loaded, stream), rc::Ok);
    {
        doctest::StoreLock lock(loaded);
        const CQDocNode* node = loaded.root.Get();
        std::size_t depth = 0;
        while (!node->children.empty()) {
            node = node->children.begin()->second.Get();
            ++depth;
        }
        EXPECT_EQ(depth, doclimits::kMaxTreeDepth);
    }
    // One level more is refused by the writer and by the reader.
    OrnMemoryStream deeper;
    // The limit counts levels below the record's own node, so kMaxTreeDepth passes above and one
    // more must fail.
    EXPECT_EQ(serializer.SaveRecord(deeper, Chain(doclimits::kMaxTreeDepth + 1)), rc::BadData);
    Bytes bytes;
    // The loop runs kMaxTreeDepth + 1 times, each time adding a header with one child and that
    // child's key. The header after the loop closes the innermost node, so the record is complete
    // and its depth is the reason for BadData.
    for (std::size_t i = 0; i <= doclimits::kMaxTreeDepth; ++i) {
        Append(bytes, 1, 8);
        Append(bytes, 0, 4);
        Append(bytes, 1, 8);
        AppendKey(bytes, u"n");
    }
    Append(bytes, 1, 8);
    Append(bytes, 0, 4);
    Append(bytes, 0, 8);
    CQDataNode node;
    EXPECT_EQ(LoadRecordFrom(bytes, node), rc::BadData);
}

namespace {

// Nodes at depth 0 to 4 may have up to three children and those at depth 5 have none. Starting at
// 0 gives at most five levels below the top, starting at 3 two, and starting at 4 one.
CQDataNode RandomTree(std::mt19937_64& rng, int depth)
{
    // The keys include the empty one, an unpaired surrogate, a surrogate pair, and a control
    // character with a quote and a backslash, which the decoder's JSON output has to carry through
    // unchanged.
    static const std::u16string kKeys[] = {
        u"", u"a", u"B", u"id", u"\u0100", u"\u00e9t\u00e9", u"\xD800", u"\U0001F600", u"x y", u"\x01\"\\"};
    CQDataNode node;
    node.revision = rng();
    node.type = static_cast<std::uint32_t>(rng() % 6);
    const int count = depth > 4 ? 0 : static_cast<int>(rng() % 4);
    for (int i = 0; i < count; ++i) {
        std::u16string key = kKeys[rng() % std::size(kKeys)];
        if (rng() % 2) {
            key += static_cast<char16_t>(u'0' + rng() % 10);
        }
        // A key drawn twice replaces the earlier subtree, so a node can end up with fewer than
        // count children.
        node.children.insert_or_assign(key, RandomTree(rng, depth + 1));
    }
    return node;
}

// Compares a node with the decoder's [revision, type, [[key, node], ...]].
std::string Mismatch(const CQJsonValue& decoded, const CQDataNode& node, const std::string& path)
{
    if (decoded.Type() != kJsonArray || decoded.Items().size() != 3) {
        return path + ": not a node";
    }
    const auto& items = decoded.Items();
    // Revisions use all 64 bits, so they are compared as decimal digits; a double would lose
    // precision above 2^53.
    if (items[0].Type() != kJsonNumber ||
        items[0].Text() != doctest::Utf16Of(std::to_string(node.revision))) {
        return path + ": revision";
    }
    if (items[1].Type() != kJsonNumber || items[1].Text() != doctest::Utf16Of(std::to_string(node.type))) {
        return path + ": type";
    }
    // Equal sizes are needed before the loop below, which advances child once per entry and would
    // otherwise run past the end.
    if (items[2].Type() != kJsonArray || items[2].Items().size() != node.children.size()) {
        return path + ": child count";
    }
    auto child = node.children.begin();
    for (const CQJsonValue& entry : items[2].Items()) {
        // Entries are compared with the map in step, so a right set of keys in a wrong order is a
        // mismatch too.
        if (entry.Type() != kJsonArray || entry.Items().size() != 2 ||
            entry.Items()[0].Type() != kJsonString || entry.Items()[0].Text() != child->first) {
            return path + ": key order or text";
        }
        const std::string inner =
            Mismatch(entry.Items()[1], child->second, path + "/" + doctest::U8(child->first));
        if (!inner.empty()) {
            return inner;
        }
        ++child;
    }
    return "";
}

} // namespace

TEST(CQDocSerializer, PythonStructDecoderReadsRandomDocuments)
{
    TempDir dir;
    // The fixed seed lets a failing run be repeated.
    std::mt19937_64 rng(4106);
    std::vector<std::pair<CQDataNode, CQDataNode>> documents;
    // All files go to one decoder process, which answers with one line per document in the order
    // of the arguments.
    std::string command = PythonCommand() + " '" QEV_SOURCE_DIR "/tests/document/doc_decoder.py'";
    for (int round = 0; round < 40; ++round) {
        documents.emplace_back(RandomTree(rng, 0), RandomTree(rng, 3));
        CQDocStore store;
        LoadDocument(store, documents.back().first, documents.back().second);
        OrnMemoryStream stream;
        CQDocSerializer serializer;
        ASSERT_EQ(serializer.Save(stream, store), rc::Ok);
        const std::string file = dir.Path() + "/doc" + std::to_string(round) + ".bin";
        // The file object ends with the round, which flushes and closes it before the decoder is
        // started.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.Data()), static_cast<std::streamsize>(stream.Size()));
        command += " '" + file + "'";
    }
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    std::size_t n = 0;
    // Output is read to its end before pclose, so the decoder cannot stay blocked on a full pipe
    // while the test waits for it to exit.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    ASSERT_EQ(pclose(pipe), 0) << output;
    std::istringstream lines(output);
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
        // Guards the access to documents below in case more lines arrive than files were passed.
        ASSERT_LT(index, documents.size());
        CQJsonValue decoded;
        ASSERT_EQ(ParseJson(decoded, doctest::Utf16Of(line)), rc::Ok) << line;
        ASSERT_EQ(decoded.Type(), kJsonArray);
        ASSERT_EQ(decoded.Items().size(), 2u);
        const auto& [root, second] = documents[index];
        EXPECT_EQ(Mismatch(decoded.Items()[0], root, "root"), "") << Dump(root);
        EXPECT_EQ(Mismatch(decoded.Items()[1], second, "second"), "") << Dump(second);
        ++index;
    }
    // Without this check, a decoder that printed too few lines would pass.
    EXPECT_EQ(index, documents.size());
}

// Random corruptions of valid records: every outcome is a code or a good
// node, never a crash or a read out of bounds (the sanitizers watch), and a
// failed document load changes nothing.
TEST(CQDocSerializer, RandomCorruptInputsGiveCodes)
{
    std::mt19937_64 rng(20261217);
    CQDocSerializer serializer;
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = Record(RandomTree(rng, 0));
        const Bytes second = Record(RandomTree(rng, 4));
        bytes.insert(bytes.end(), second.begin(), second.end());
        const int edits = 1 + static_cast<int>(rng() % 4);
        // A cut at index 0 empties the buffer, and the next edit would then take a remainder by
        // zero; the second condition stops before that.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const std::size_t at = rng() % bytes.size();
            // The four edits overwrite a byte, flip one bit, cut the data at the chosen place, or
            // insert a byte and so shift everything behind it.
            switch (rng() % 4) {
            case 0:
                bytes[at] = static_cast<std::uint8_t>(rng());
                break;
            case 1:
                bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 2:
                bytes.resize(at);
                break;
            default:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<std::uint8_t>(rng()));
                break;
            }
        }
        CQDataNode node = N({{u"keep", N()}});
        const OrnCode code = LoadRecordFrom(bytes, node);
        if (OrnFailed(code)) {
            // The code depends on what the edit hit: a bad type gives BadData, a raised count
            // usually EndOfData. OutOfMemory is accepted because a damaged count can ask for very
            // much.
            EXPECT_TRUE(code == rc::BadData || code == rc::EndOfData || code == rc::OutOfMemory) << code;
            EXPECT_EQ(Dump(node), "(keep)");
        }
        // A failed document load changes nothing unless the root's record
        // read whole; then that root is in place and the second record is
        // left as it was.
        CQDataNode rootAlone;
        // Loads the root's record separately to learn which of the two states a failed document
        // load must leave.
        const bool rootReads = OrnSucceeded(LoadRecordFrom(bytes, rootAlone));
        CQDocStore store;
        LoadDocument(store, N({{u"old", N()}}), N({}, 2, 0));
        OrnMemoryStream stream(bytes.data(), bytes.size());
        // A load that succeeds is not compared further, since an edit may well yield another valid
        // document.
        if (OrnFailed(serializer.Load(store, stream))) {
            EXPECT_EQ(DumpStore(store), (rootReads ? Dump(rootAlone) : std::string("(old)")) + " | <2,0>");
        }
    }
}

namespace {

// The smallest stack the system runs callbacks on: a walk that recursed once
// per tree level would overflow it on the deepest tree the document stores.
constexpr std::size_t kSmallestCallbackStack = 128 * 1024;

// A chain `depth` levels deep along the keys "m"; every level also has a
// leaf and a scalar beside it, and carries its level as the revision.
CQDataNode DeepChain(std::size_t depth)
{
    CQDataNode root;
    CQDataNode* level = &root;
    for (std::size_t i = 0; i < depth; ++i) {
        // In key order "a" comes before "m" and "z" after it, so a walk has to return to each
        // level after the long descent to finish "z".
        EXPECT_EQ(level->children.InsertOrAssign(u"a", N({}, 7, 1)), rc::Ok);
        EXPECT_EQ(level->children.InsertOrAssign(u"z", S(u"v")), rc::Ok);
        CQDataNodeMap::iterator down;
        CQDataNode next;
        next.revision = i + 2;
        next.type = static_cast<std::uint32_t>(i % 6);
        EXPECT_EQ(CQDataNode::SetChild(level->children, u"m", next, &down), rc::Ok);
        // level now points into the map of its parent. "m" is added last, so nothing is inserted
        // into that map after the pointer is taken, and the next round fills the new node in
        // place.
        level = &down->second;
    }
    return root;
}

// The record as the format describes it, written by plain recursion (the
// test thread's stack is large): the serializer must match it byte for byte.
void ReferenceRecord(Bytes& out, const CQDataNode& node)
{
    Append(out, node.revision, 8);
    Append(out, node.type, 4);
    Append(out, node.children.size(), 8);
    // Children follow in map order without an end mark; a reader knows where they stop from the
    // count written before them.
    for (const auto& [key, child] : node.children) {
        AppendKey(out, key);
        ReferenceRecord(out, child);
    }
}

// Equal trees, compared level by level without recursion.
bool SameTree(const CQDataNode& left, const CQDataNode& right)
{
    std::vector<std::pair<const CQDataNode*, const CQDataNode*>> pending{{&left, &right}};
    while (!pending.empty()) {
        // The pair is copied out, because pop_back destroys the element and the loop below may
        // move the vector's storage.
        const auto [a, b] = pending.back();
        pending.pop_back();
        if (a->revision != b->revision || a->type != b->type || a->children.size() != b->children.size()) {
            return false;
        }
        // The sizes were found equal above, so checking i alone keeps j in range as well.
        for (auto i = a->children.begin(), j = b->children.begin(); i != a->children.end(); ++i, ++j) {
            if (i->first != j->first) {
                return false;
            }
            pending.emplace_back(&i->second, &j->second);
        }
    }
    return true;
}

} // namespace

// Saving, loading, both record readers and the conversions between the live
// and the detached tree all handle the deepest storable document on the
// smallest callback stack, and give back what went in.
TEST(CQDocSerializer, DeepestDocumentRoundTripsOnTheSmallestStack)
{
    // The scalars beside the last "m" reach the limit.
    const CQDataNode deep = DeepChain(doclimits::kMaxTreeDepth - 1);
    const CQDataNode second = DeepChain(doclimits::kMaxTreeDepth - 1);
    Bytes expectedRecord;
    ReferenceRecord(expectedRecord, deep);
    Bytes expected = expectedRecord;
    ReferenceRecord(expected, second);
    Bytes saved;
    Bytes record;
    CQDataNode backFromLive;
    CQDataNode backFromCopy;
    CQDataNode backFromLiveCopy;
    CQDataNode readRecord;
    CQDataNode reloadedRoot;
    CQDataNode reloadedSecond;
    OrnCode codes[12];
    // The ASSERT inside the lambda returns early when it fails. Steps that were not reached then
    // keep BadData and are reported by the loop over the codes.
    std::fill(std::begin(codes), std::end(codes), rc::BadData);
    // The conversions, saves and loads run on the small stack, while their results live outside
    // and are compared afterwards on the test's own stack.
    RunOnStackOf(kSmallestCallbackStack, [&] {
        CQDocSerializer serializer;
        CQDocStore store;
        {
            doctest::StoreLock lock(store);
            codes[0] = CQDocNode::LoadChildrenFromDataNode(store.root, deep);
            codes[1] = CQDocNode::ToDataNode(backFromLive, store.root);
            CQDocNodeRef copy;
            ASSERT_EQ(CQDocNode::Create(copy), rc::Ok);
            codes[2] = CQDocNode::CopyChildrenFromDataNode(copy, deep);
            codes[3] = CQDocNode::ToDataNode(backFromCopy, copy);
            // The copy already holds the deep tree, so this call must also remove an equally deep
            // one. The indexes of codes show which step failed, not the order in which the steps
            // run.
            codes[10] = CQDocNode::CopyChildrenFromNode(copy, store.root);
            codes[11] = CQDocNode::ToDataNode(backFromLiveCopy, copy);
            store.secondRecord = second;
        }
        OrnMemoryStream stream;
        codes[4] = serializer.Save(stream, store);
        saved = StreamBytes(stream);
        OrnMemoryStream recordStream;
        codes[5] = serializer.SaveRecord(recordStream, deep);
        record = StreamBytes(recordStream);
        OrnMemoryStream in(saved.data(), saved.size());
        // saved holds two records, and this call reads the first, so readRecord must equal the
        // root's tree.
        codes[6] = serializer.LoadRecord(readRecord, in);
        // Loading over a deep document removes the old one first.
        OrnMemoryStream again(saved.data(), saved.size());
        codes[7] = serializer.Load(store, again);
        doctest::StoreLock lock(store);
        codes[8] = CQDocNode::ToDataNode(reloadedRoot, store.root);
        reloadedSecond = store.secondRecord;
        // Taking the deep tree apart is part of the test too, as removal must not use stack per
        // level either.
        codes[9] = CQDocNode::RemoveAllChildren(store.root);
    });
    for (std::size_t i = 0; i < std::size(codes); ++i) {
        EXPECT_EQ(codes[i], rc::Ok) << i;
    }
    EXPECT_TRUE(SameTree(backFromLive, deep));
    EXPECT_TRUE(SameTree(backFromCopy, deep));
    EXPECT_TRUE(SameTree(backFromLiveCopy, deep));
    EXPECT_TRUE(saved == expected);
    EXPECT_TRUE(record == expectedRecord);
    EXPECT_TRUE(SameTree(readRecord, deep));
    EXPECT_TRUE(SameTree(reloadedRoot, deep));
    EXPECT_TRUE(SameTree(reloadedSecond, second));
}

// The writer's bytes are the format's, for wide levels, keys of every kind
// and random trees, from the live document and from detached records.
TEST(CQDocSerializer, WrittenBytesFollowTheFormat)
{
    std::vector<CQDataNode> trees;
    CQDataNode wide;
    for (int i = 0; i < 5000; ++i) {
        std::u16string key = u"k" + doctest::Utf16Of(std::to_string(i));
        if (i % 7 == 0) {
            key += u"\u00e9\U0001F600";
        }
        // Every third child is a scalar and the others carry their number as revision, with types
        // running through the valid range.
        wide.children.insert_or_assign(key, i % 3 == 0 ? S(key) : N({}, static_cast<std::uint64_t>(i), i % 6));
    }
    // The largest revision and the highest valid type, under the empty key, which sorts before all
    // others.
    wide.children.insert_or_assign(u"", N({}, ~std::uint64_t{0}, 5));
    // 70000 units do not fit a 16-bit count, and the surrogates are unpaired, so a conversion to
    // another encoding would alter them. The value of three zero units would be lost if text were
    // taken to end at the first zero.
    wide.children.insert_or_assign(std::u16string(70000, u'\xD800'), S(std::u16string(3, u'\0')));
    trees.push_back(std::move(wide));
    trees.push_back(DeepChain(300));
    std::mt19937_64 rng(77);
    for (int i = 0; i < 20; ++i) {
        trees.push_back(RandomTree(rng, 0));
    }
    for (const CQDataNode& tree : trees) {
        Bytes expected;
        ReferenceRecord(expected, tree);
        EXPECT_TRUE(Record(tree) == expected);
        CQDocStore store;
        // The same tree serves as root and as second record, so the saved document must be one
        // record's bytes twice over.
        LoadDocument(store, tree, tree);
        OrnMemoryStream stream;
        CQDocSerializer serializer;
        ASSERT_EQ(serializer.Save(stream, store), rc::Ok);
        const std::size_t size = expected.size();
        expected.insert(expected.end(), expected.begin(), expected.end());
        ASSERT_EQ(stream.Size(), 2 * size);
        EXPECT_TRUE(StreamBytes(stream) == expected);
    }
}

