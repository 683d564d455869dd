#include "storage/CQDataStorage.h"

#include <gtest/gtest.h>

#include "base/core/NtStatusConversion.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/OrnXorStream.h"
#include "document/DocLimits.h"
#include "platform/nt/NtFile.h"
#include "platform/nt/PathConversion.h"
#include "storage/StorageCodes.h"
#include "tests/common/PeerProcess.h"
#include "tests/common/SmallStack.h"
#include "tests/common/StreamTestSupport.h"
#include "tests/common/ToolRunner.h"
#include "tests/storage/StorageOperationsFixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

const std::string L = "qev/devices/local/local_data/local_data";

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class RecordingSink final : public IQDataChangeSink {
public:
    OrnCode OnChange(const CQDataNode& changes, OrnStringRefBase<char16_t> sourceName,
                     IOrnStream* replyStream) override
    {
        CQDataNode copy;
        EXPECT_EQ(copy.CopyFrom(changes), rc::Ok);
        trees.push_back(std::move(copy));
        sources.emplace_back(sourceName.data == nullptr ? u"" : std::u16string(sourceName.data, sourceName.length));
        replies.push_back(replyStream);
        return answer;
    }
    std::vector<CQDataNode> trees;
    std::vector<std::u16string> sources;
    std::vector<IOrnStream*> replies;
    OrnCode answer = rc::Ok;
};

// Failures a test injects into the storage's parts; 0 injects nothing.
struct InjectedFaults {
    OrnCode write = rc::Ok;    // every write of a blob
    OrnCode open = rc::Ok;     // every open of a blob for reading in place
    OrnCode loadRead = rc::Ok; // the document load's reads, after the first
    int loadReadsBeforeFailure = 0;
};

class FailingFileStore final : public CQDataFileStore {
public:
    FailingFileStore(OrnLogger* logger, const InjectedFaults& faults)
        : CQDataFileStore(logger), m_faults(faults)
    {
    }
    OrnCode WriteBytes(const char16_t* name, const std::uint8_t* data, std::uint64_t size) override
    {
        return OrnFailed(m_faults.write) ? m_faults.write : CQDataFileStore::WriteBytes(name, data, size);
    }
    OrnCode OpenReader(const char16_t* name, std::unique_ptr<CQDataFileReader>& reader) override
    {
        return OrnFailed(m_faults.open) ? m_faults.open : CQDataFileStore::OpenReader(name, reader);
    }

private:
    const InjectedFaults& m_faults;
};

// Loads the document through the stored file's real reader, whose reads
// fail as injected.
class FailingSerializer final : public CQDocSerializer {
public:
    FailingSerializer(OrnLogger* logger, const InjectedFaults& faults)
        : CQDocSerializer(logger), m_faults(faults)
    {
    }
    OrnCode Load(CQDocStore& store, IOrnStream& stream) override
    {
        if (OrnSucceeded(m_faults.loadRead)) {
            return CQDocSerializer::Load(store, stream);
        }
        SequentialWrapper reads(stream);
        reads.failReadsAfter = m_faults.loadReadsBeforeFailure;
        reads.failCode = m_faults.loadRead;
        return CQDocSerializer::Load(store, reads);
    }

private:
    const InjectedFaults& m_faults;
};

// Storage parts as the product makes them, except for the host name and
// the validator, which the test chooses, and the failures it injects.
class TestStorageFactory : public CQDataStorageFactory {
public:
    OrnCode CreateFileStore(std::unique_ptr<CQDataFileStore>& out, OrnLogger* logger) override
    {
        out.reset(new FailingFileStore(logger, faults));
        return rc::Ok;
    }
    OrnCode CreateSerializer(std::unique_ptr<CQDocSerializer>& out, OrnLogger* logger) override
    {
        out.reset(new FailingSerializer(logger, faults));
        return rc::Ok;
    }
    OrnCode CreateOperations(std::unique_ptr<CQStorageOperations>& out, CQDocStore* store,
                             CQChangeNotifier* notifier, OrnLogger* logger) override
    {
        out.reset(new CQStorageOperations(store, notifier, logger, &operations));
        return out->ConstructionStatus();
    }
    TestOperationsFactory operations;
    InjectedFaults faults;
};

struct StorageReleaser {
    void operator()(CQDataStorage* storage) const { storage->Release(); }
};
using StoragePtr = std::unique_ptr<CQDataStorage, StorageReleaser>;

OrnStringRefBase<char16_t> Ref(const char16_t* text)
{
    return OrnStringRefBase<char16_t>::FromCString(text);
}

class DataStorageTest : public ::testing::Test {
protected:
    StoragePtr Make()
    {
        StoragePtr storage(new CQDataStorage(&sink, nullptr, &factory));
        EXPECT_EQ(storage->ConstructionStatus(), rc::Ok);
        return storage;
    }

    static CQDataNode Document(CQDataStorage& storage)
    {
        CQDataNode out;
        CQDocStore* store = storage.GetDocStore();
        EXPECT_EQ(store->criticalSection.Enter(), rc::Ok);
        EXPECT_EQ(CQDocNode::ToDataNode(out, store->root), rc::Ok);
        EXPECT_EQ(store->criticalSection.Leave(), rc::Ok);
        return out;
    }

    std::vector<std::uint8_t> Record(const CQDataNode& tree)
    {
        OrnMemoryStream stream;
        CQDocSerializer serializer;
        EXPECT_EQ(serializer.SaveRecord(stream, tree), rc::Ok);
        return std::vector<std::uint8_t>(stream.Data(), stream.Data() + stream.Size());
    }

    bool FileExists(const std::u16string& name)
    {
        std::u16string folder;
        EXPECT_EQ(files.CurrentFolder(folder), rc::Ok);
        return ntfile::PathExists(folder + u"\\" + name);
    }

    // The paths of the stored document as it is on disk (no imports merged).
    std::vector<std::string> StoredPaths()
    {
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(files.Read(CQDataStorage::kDocumentBlob, bytes), rc::Ok);
        CQDocStore store;
        CQDocSerializer serializer;
        OrnMemoryStream in(bytes.data(), bytes.size());
        EXPECT_EQ(serializer.Load(store, in), rc::Ok);
        CQDataNode doc;
        EXPECT_EQ(CQDocNode::ToDataNode(doc, store.root), rc::Ok);
        return Paths(doc);
    }

    ScratchMachine machine;
    CQDataFileStore files{nullptr};
    RecordingSink sink;
    TestStorageFactory factory;
};

TEST_F(DataStorageTest, WithoutDataFilesTheDocumentIsTheDefault)
{
    StoragePtr storage = Make();
    CQDocStore reference;
    CQChangeNotifier notifier(&reference);
    CQStorageOperations ops(&reference, &notifier, nullptr, &factory.operations);
    ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
    CQDataNode expected;
    ASSERT_EQ(CQDocNode::ToDataNode(expected, reference.root), rc::Ok);
    EXPECT_EQ(Flatten(Document(*storage)), Flatten(expected));
    EXPECT_TRUE(sink.trees.empty());
}

// Save at release, start again: the document, revisions and second record
// included, is what was saved; Python decodes the file independently.
TEST_F(DataStorageTest, RestartLoadsWhatWasSaved)
{
    std::vector<std::string> saved;
    {
        StoragePtr storage = Make();
        ASSERT_EQ(storage->ApplyTree(TreeOf({L + "/linked/true", "qev/devices/local/apps/a/v/é"}), {}, nullptr),
                  rc::Ok);
        storage->GetDocStore()->secondRecord = Tree({"second/record"});
        saved = Flatten(Document(*storage));
    }
    StoragePtr again = Make();
    EXPECT_EQ(Flatten(Document(*again)), saved);
    EXPECT_EQ(Paths(again->GetDocStore()->secondRecord), (std::vector<std::string>{"second", "second/record"}));

    std::u16string folder;
    ASSERT_EQ(files.CurrentFolder(folder), rc::Ok);
    std::string posix;
    ASSERT_EQ(WindowsPathToPosix(folder + u"\\DataStorage.qsd", posix), nt::STATUS_SUCCESS);
    std::ifstream f(posix, std::ios::binary);
    const std::vector<std::uint8_t> file(std::istreambuf_iterator<char>(f), {});
    OrnScrambleState state;
    ASSERT_EQ(SetBuiltInScrambleKey(state), rc::Ok);
    std::string key;
    for (const std::uint8_t b : state.readKey) {
        key += std::to_string(b) + ",";
    }
    // Each node: u64 revision, u32 kind, u64 count, then per child a u64
    // count of UTF-16 units, the units and the child; a document is the
    // root's record followed by the second record.
    const ToolResult decoded = RunPython(
        "key = bytes([" + key + "])\n"
        "data = bytes(b ^ key[i % 72] for i, b in enumerate(data))\n"
        "pos = 0\n"
        "def take(n):\n"
        "    global pos\n"
        "    pos += n\n"
        "    return data[pos - n:pos]\n"
        "def node(path, out):\n"
        "    rev, kind, count = struct.unpack('<QIQ', take(20))\n"
        "    for _ in range(count):\n"
        "        (n,) = struct.unpack('<Q', take(8))\n"
        "        k = ''.join(c if ord(c) < 128 else '?' for c in take(2 * n).decode('utf-16-le'))\n"
        "        p = path + '/' + k if path else k\n"
        "        out.append('%s %d' % (p, 0))\n"
        "        node(p, out)\n"
        "lines = []\n"
        "node('', lines)\n"
        "second = []\n"
        "node('', second)\n"
        "assert pos == len(data)\n"
        "sys.stdout.write(('\\n'.join(l.split(' ')[0] for l in lines) + '|' + ','.join(second)).encode())\n",
        file);
    ASSERT_EQ(decoded.exitCode, 0);
    std::string expected;
    for (const std::string& p : Paths(Document(*again))) {
        expected += (expected.empty() ? "" : "\n") + p;
    }
    // Both sides show a unit outside ASCII as "?".
    const std::string got(decoded.out.begin(), decoded.out.end());
    const auto bar = got.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(got.substr(0, bar), expected);
    EXPECT_EQ(got.substr(bar + 1), "second 0,second/record 0");
}

// A document as deep as the tree allows is saved to the file, loaded from it
// and released on the smallest stack the system runs callbacks (the save
// timer's among them) on.
TEST_F(DataStorageTest, DeepestDocumentSavesAndLoadsOnTheSmallestStack)
{
    constexpr std::size_t kSmallestCallbackStack = 128 * 1024;
    // Below the root's child "deep", so the deepest leaf is at the limit.
    CQDataNode chain;
    CQDataNode* level = &chain;
    for (std::size_t i = 1; i < doclimits::kMaxTreeDepth; ++i) {
        CQDataNode leaf;
        leaf.revision = i;
        ASSERT_EQ(level->children.InsertOrAssign(u"leaf", leaf), rc::Ok);
        level = &level->children[u"n"];
        level->revision = i + 1;
    }
    StoragePtr storage = Make();
    CQDocStore* store = storage->GetDocStore();
    ASSERT_EQ(store->criticalSection.Enter(), rc::Ok);
    CQDocNodeRef deep;
    ASSERT_EQ(CQDocNode::Create(deep), rc::Ok);
    EXPECT_EQ(CQDocNode::CopyChildrenFromDataNode(deep, chain), rc::Ok);
    EXPECT_EQ(CQDocNode::SetChild(store->root, u"deep", deep), rc::Ok);
    deep.Reset();
    EXPECT_EQ(store->criticalSection.Leave(), rc::Ok);
    // Compared as records: every key, revision and type, without building
    // a path text per node.
    const std::vector<std::uint8_t> before = Record(Document(*storage));
    ASSERT_GT(before.size(), 2 * doclimits::kMaxTreeDepth * 20);

    OrnCode saved = rc::BadData;
    OrnCode loaded = rc::BadData;
    CQDataNode after;
    RunOnStackOf(kSmallestCallbackStack, [&] {
        saved = storage->Save();
        loaded = storage->Load();
        after = Document(*storage);
        storage.reset(); // the final save and the release of the whole tree
    });
    EXPECT_EQ(saved, rc::Ok);
    EXPECT_EQ(loaded, rc::Ok);
    EXPECT_TRUE(Record(after) == before);
    // A fresh start loads it in the constructor, on that stack too.
    CQDataNode restarted;
    RunOnStackOf(kSmallestCallbackStack, [&] {
        StoragePtr again = Make();
        restarted = Document(*again);
    });
    EXPECT_TRUE(Record(restarted) == before);
}

TEST_F(DataStorageTest, ImportsMergeInNameOrderAndAreDeleted)
{
    // b sets the value that a set before it.
    ASSERT_EQ(files.Write(u"b", Record(TreeOf({"qev/imported/2"}))), rc::Ok);
    ASSERT_EQ(files.Write(u"a", Record(TreeOf({"qev/imported/1", "qev/fromA/x"}))), rc::Ok);
    StoragePtr storage = Make();
    const std::vector<std::string> doc = Paths(Document(*storage));
    EXPECT_TRUE(Has(doc, "qev/imported/2"));
    EXPECT_FALSE(Has(doc, "qev/imported/1"));
    EXPECT_TRUE(Has(doc, "qev/fromA/x"));
    EXPECT_FALSE(FileExists(u"a.qsd"));
    EXPECT_FALSE(FileExists(u"b.qsd"));
    EXPECT_TRUE(sink.trees.empty()) << "imports are not distributed";
}

// The service killed right after its start (a real process, SIGKILL): the
// imports it merged are in the stored document, beside what was there.
TEST_F(DataStorageTest, ImportsSurviveAKillRightAfterTheStart)
{
    {
        StoragePtr storage = Make();
        ASSERT_EQ(storage->ApplyTree(TreeOf({L + "/linked/true"}), {}, nullptr), rc::Ok);
    }
    ASSERT_EQ(files.Write(u"a", Record(TreeOf({"qev/imported/1"}))), rc::Ok);
    ASSERT_EQ(files.Write(u"b", Record(TreeOf({"qev/fromB/x"}))), rc::Ok);
    PeerProcess service;
    ASSERT_TRUE(
        service.Start(std::string(QEV_BINARY_DIR) + "/tests/storage/storage_test_peer", {machine.Root()}));
    ASSERT_EQ(service.ReadLine(), "started 00000000");
    service.Kill();

    const std::vector<std::string> stored = StoredPaths();
    EXPECT_TRUE(Has(stored, L + "/linked/true"));
    EXPECT_TRUE(Has(stored, "qev/imported/1"));
    EXPECT_TRUE(Has(stored, "qev/fromB/x"));
    EXPECT_FALSE(FileExists(u"a.qsd"));
    EXPECT_FALSE(FileExists(u"b.qsd"));
}

// While the document cannot be saved, the merged imports keep their files;
// the first save that succeeds (here the periodic one) lets them go, except
// one written anew in the meantime, which waits for the next start.
TEST_F(DataStorageTest, ImportFilesStayUntilASaveHoldsThem)
{
    ASSERT_EQ(files.Write(u"a", Record(TreeOf({"qev/imported/1"}))), rc::Ok);
    ASSERT_EQ(files.Write(u"b", Record(TreeOf({"qev/fromB/1"}))), rc::Ok);
    factory.faults.write = ErrorFromNtStatus(nt::STATUS_DISK_FULL);
    StoragePtr storage = Make();
    EXPECT_TRUE(Has(Paths(Document(*storage)), "qev/imported/1"));
    EXPECT_TRUE(FileExists(u"a.qsd"));
    storage->OnSaveTimer(rc::Ok);
    EXPECT_TRUE(FileExists(u"a.qsd"));
    EXPECT_TRUE(FileExists(u"b.qsd"));
    ASSERT_EQ(files.Write(u"b", Record(TreeOf({"qev/fromB/2"}))), rc::Ok);

    factory.faults.write = rc::Ok;
    storage->OnSaveTimer(rc::Ok);
    EXPECT_FALSE(FileExists(u"a.qsd"));
    EXPECT_TRUE(FileExists(u"b.qsd"));
    const std::vector<std::string> stored = StoredPaths();
    EXPECT_TRUE(Has(stored, "qev/imported/1"));
    EXPECT_TRUE(Has(stored, "qev/fromB/1"));
    storage.reset();
    EXPECT_TRUE(Has(Paths(Document(*Make())), "qev/fromB/2"));
    EXPECT_FALSE(FileExists(u"b.qsd"));
}

// A blob that fails with a lasting error stops the import for this start
// and is moved aside, so it cannot block later starts; the blobs after it
// are left for the next start.
TEST_F(DataStorageTest, ImportThatCannotMergeIsSetAsideAndStopsTheImport)
{
    ASSERT_EQ(files.Write(u"a", Record(TreeOf({"qev/fromA/x"}))), rc::Ok);
    ASSERT_EQ(files.Write(u"b", Record(TreeOf({"qev 2 9", "qev/fromB/x"}))), rc::Ok);
    ASSERT_EQ(files.Write(u"c", Record(TreeOf({"qev/fromC/x"}))), rc::Ok);
    ASSERT_EQ(files.Write(u"d", {1, 2, 3}), rc::Ok); // not a record
    {
        StoragePtr storage = Make();
        const std::vector<std::string> doc = Paths(Document(*storage));
        EXPECT_TRUE(Has(doc, "qev/fromA/x"));
        EXPECT_FALSE(Has(doc, "qev/fromB"));
        EXPECT_FALSE(Has(doc, "qev/fromC"));
        EXPECT_FALSE(FileExists(u"a.qsd"));
        EXPECT_FALSE(FileExists(u"b.qsd"));
        EXPECT_TRUE(FileExists(u"b.qsd.bad"));
        EXPECT_TRUE(FileExists(u"c.qsd"));
    }
    // Next start: c goes in, the broken d is set aside in its turn.
    StoragePtr storage = Make();
    EXPECT_TRUE(Has(Paths(Document(*storage)), "qev/fromC/x"));
    EXPECT_FALSE(FileExists(u"c.qsd"));
    EXPECT_TRUE(FileExists(u"d.qsd.bad"));
}

// An import whose validation spends a whole change's budget is refused the
// same way at every start: it is set aside, and the imports after it go in
// at the next start instead of waiting behind it for good.
TEST_F(DataStorageTest, ImportPastTheValidationBudgetIsSetAside)
{
    factory.operations.withStructure = true;
    ASSERT_EQ(files.Write(u"a", Record(TreeOf({"qev/devices/local/apps/x/spent/1"}))), rc::Ok);
    ASSERT_EQ(files.Write(u"b", Record(TreeOf({"qev/devices/local/apps/good/v/1"}))), rc::Ok);
    {
        StoragePtr storage = Make();
        EXPECT_FALSE(Has(Paths(Document(*storage)), "qev/devices/local/apps/x"));
        EXPECT_FALSE(FileExists(u"a.qsd"));
        EXPECT_TRUE(FileExists(u"a.qsd.bad"));
        EXPECT_TRUE(FileExists(u"b.qsd"));
    }
    StoragePtr storage = Make();
    EXPECT_TRUE(Has(Paths(Document(*storage)), "qev/devices/local/apps/good/v/1"));
    EXPECT_FALSE(FileExists(u"b.qsd"));
}

// A stored document whose bytes are damaged is moved aside byte for byte,
// never overwritten, and the start goes on: with the default document when
// the root's record is damaged, with the stored root (and the second record
// as it was) when only the second record is. The final save writes a good
// document beside it.
TEST_F(DataStorageTest, DamagedDocumentIsKeptAsideNotOverwritten)
{
    {
        StoragePtr storage = Make();
        ASSERT_EQ(storage->ApplyTree(TreeOf({L + "/linked/true"}), {}, nullptr), rc::Ok);
        storage->GetDocStore()->secondRecord = Tree({"second/record"});
    }
    std::vector<std::uint8_t> good;
    ASSERT_EQ(files.Read(u"DataStorage", good), rc::Ok);
    const std::size_t secondSize = Record(Tree({"second/record"})).size();
    ASSERT_GT(good.size(), secondSize);
    const std::size_t rootSize = good.size() - secondSize;

    std::vector<std::uint8_t> secondOfUnknownKind = good;
    secondOfUnknownKind[rootSize + 8] = 9; // the second record's node kind
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool rootKept;
    };
    const Row rows[] = {
        {"not a document", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9}, false},
        {"cut inside the root's record", std::vector<std::uint8_t>(good.begin(), good.begin() + rootSize / 2),
         false},
        {"second record cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 3), true},
        {"second record of an unknown kind", secondOfUnknownKind, true},
    };
    std::u16string folder;
    ASSERT_EQ(files.CurrentFolder(folder), rc::Ok);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(files.Write(u"DataStorage", row.bytes), rc::Ok);
        {
            StoragePtr storage = Make();
            EXPECT_EQ(Has(Paths(Document(*storage)), L + "/linked/true"), row.rootKept);
            EXPECT_EQ(Has(Paths(Document(*storage)), L + "/linked/false"), !row.rootKept);
            EXPECT_TRUE(storage->GetDocStore()->secondRecord.children.empty());
        }
        EXPECT_TRUE(FileExists(u"DataStorage.qsd.bad"));
        // The moved file still holds the stored bytes (scrambled as written).
        ASSERT_EQ(ntfile::RenameFile(folder + u"\\DataStorage.qsd.bad", folder + u"\\kept.qsd", false),
                  nt::STATUS_SUCCESS);
        std::vector<std::uint8_t> kept;
        ASSERT_EQ(files.Read(u"kept", kept), rc::Ok);
        EXPECT_EQ(kept, row.bytes);
        ASSERT_EQ(files.Delete(u"kept"), rc::Ok);
        EXPECT_EQ(Has(StoredPaths(), L + "/linked/true"), row.rootKept);
    }
}

// A load that fails for a passing reason (memory, the disk, access) says
// nothing about the stored document: it stays where it is, byte for byte,
// nothing is saved over it, no import is merged or deleted, and the start
// fails with the code. Once the failure has passed, the next start loads it
// all.
TEST_F(DataStorageTest, PassingLoadFailureKeepsTheDocumentAndFailsTheStart)
{
    {
        StoragePtr storage = Make();
        ASSERT_EQ(storage->ApplyTree(TreeOf({L + "/linked/true"}), {}, nullptr), rc::Ok);
    }
    ASSERT_EQ(files.Write(u"a", Record(TreeOf({"qev/imported/1"}))), rc::Ok);
    std::u16string folder;
    ASSERT_EQ(files.CurrentFolder(folder), rc::Ok);
    std::string document;
    ASSERT_EQ(WindowsPathToPosix(folder + u"\\DataStorage.qsd", document), nt::STATUS_SUCCESS);
    const auto fileBytes = [&document] {
        std::ifstream f(document, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
    };
    const std::vector<std::uint8_t> stored = fileBytes();

    struct Row {
        const char* what;
        InjectedFaults faults;
        OrnCode expected;
    };
    const OrnCode ioError = ErrorFromNtStatus(nt::STATUS_IO_DEVICE_ERROR);
    const OrnCode accessDenied = ErrorFromNtStatus(nt::STATUS_ACCESS_DENIED);
    const Row rows[] = {
        {"memory runs out in the middle",
         {.loadRead = rc::OutOfMemory, .loadReadsBeforeFailure = 7},
         rc::OutOfMemory},
        {"the disk fails in the middle", {.loadRead = ioError, .loadReadsBeforeFailure = 7}, ioError},
        {"the disk fails at once", {.loadRead = ioError}, ioError},
        {"the file may not be opened", {.open = accessDenied}, accessDenied},
        {"memory runs out at the open", {.open = rc::OutOfMemory}, rc::OutOfMemory},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        factory.faults = row.faults;
        CQDataStorage* storage = new CQDataStorage(&sink, nullptr, &factory);
        EXPECT_EQ(storage->ConstructionStatus(), row.expected);
        EXPECT_TRUE(OrnFailed(storage->Save()));
        storage->Release();
        EXPECT_EQ(fileBytes(), stored);
        EXPECT_FALSE(FileExists(u"DataStorage.qsd.bad"));
        EXPECT_TRUE(FileExists(u"a.qsd"));
    }
    factory.faults = {};
    StoragePtr storage = Make();
    EXPECT_TRUE(Has(Paths(Document(*storage)), L + "/linked/true"));
    EXPECT_TRUE(Has(Paths(Document(*storage)), "qev/imported/1"));
}

TEST_F(DataStorageTest, ApplyTreeDistributesWhatChanged)
{
    StoragePtr storage = Make();
    OrnMemoryStream reply;
    ASSERT_EQ(storage->ApplyTree(TreeOf({L + "/linked/true"}), {}, &reply), rc::Ok);
    ASSERT_EQ(sink.trees.size(), 1u);
    EXPECT_TRUE(Has(Flatten(sink.trees[0]), L + "/linked/false 1 2"));
    EXPECT_EQ(sink.sources[0], u"");
    EXPECT_EQ(sink.replies[0], &reply);

    // The distributor's partial failure is passed on; the change stands.
    sink.answer = storagerc::NotDeliveredToAll;
    EXPECT_EQ(storage->ApplyTree(TreeOf({L + "/admin/true"}), {}, nullptr), storagerc::NotDeliveredToAll);
    EXPECT_TRUE(Has(Paths(Document(*storage)), L + "/admin/true"));

    // A revision gap: nothing changes and nothing is distributed.
    sink.answer = rc::Ok;
    EXPECT_EQ(storage->ApplyTree(TreeOf({"qev 2 99", L + "/linked/false"}), {}, nullptr), storagerc::RevisionGap);
    EXPECT_EQ(sink.trees.size(), 2u);
}

TEST_F(DataStorageTest, PartlyRefusedChangeIsStillDistributed)
{
    factory.operations.withStructure = true;
    StoragePtr storage = Make();
    EXPECT_EQ(storage->ApplyTree(TreeOf({"qev/devices/local/apps/good/v/1", "qev/devices/local/apps/evil/bad/1"}),
                                 {}, nullptr),
              rc::DataPartlyRejected);
    ASSERT_EQ(sink.trees.size(), 1u);
    EXPECT_TRUE(Has(Paths(sink.trees[0]), "qev/devices/local/apps/good/v/1"));
    EXPECT_FALSE(Has(Paths(sink.trees[0]), "qev/devices/local/apps/evil"));
}

// A named source changes its own application and nothing else: what it
// sent for other applications or the device is left out (reported as
// partly refused) and is not distributed.
TEST_F(DataStorageTest, NamedSourceChangesOnlyItsOwnApplication)
{
    StoragePtr storage = Make();
    ASSERT_EQ(storage->ApplyTree(TreeOf({"qev/devices/local/apps/b/v/1"}), {}, nullptr), rc::Ok);
    OrnMemoryStream reply;
    EXPECT_EQ(storage->ApplyTree(TreeOf({"qev/devices/local/apps/a/v/1", "qev/devices/local/apps/b/v/2",
                                         L + "/linked/true", "qev/other/x"}),
                                 Ref(u"a"), &reply),
              rc::DataPartlyRejected);
    const std::vector<std::string> doc = Paths(Document(*storage));
    EXPECT_TRUE(Has(doc, "qev/devices/local/apps/a/v/1"));
    EXPECT_TRUE(Has(doc, "qev/devices/local/apps/b/v/1"));
    EXPECT_TRUE(Has(doc, L + "/linked/false"));
    EXPECT_FALSE(Has(doc, "qev/other"));
    ASSERT_EQ(sink.trees.size(), 2u);
    EXPECT_FALSE(Has(Paths(sink.trees[1]), "qev/devices/local/apps/b"));
    EXPECT_EQ(sink.sources[1], u"a");

    // Its own change alone is applied in full; without the applications
    // path at all it is refused.
    EXPECT_EQ(storage->ApplyTree(TreeOf({"qev/devices/local/apps/a/v/2"}), Ref(u"a"), nullptr), rc::Ok);
    EXPECT_EQ(storage->ApplyTree(TreeOf({L + "/linked/true"}), Ref(u"a"), nullptr), rc::BadData);
    EXPECT_TRUE(Has(Paths(Document(*storage)), L + "/linked/false"));
}

TEST_F(DataStorageTest, ApplyStreamReadsOneRecord)
{
    StoragePtr storage = Make();
    const std::vector<std::uint8_t> bytes = Record(TreeOf({L + "/linked/true"}));
    OrnMemoryStream stream(bytes.data(), bytes.size());
    ASSERT_EQ(storage->ApplyStream(&stream, {}, nullptr), rc::Ok);
    EXPECT_TRUE(Has(Paths(Document(*storage)), L + "/linked/true"));
    OrnMemoryStream truncated(bytes.data(), bytes.size() - 1);
    EXPECT_TRUE(OrnFailed(storage->ApplyStream(&truncated, {}, nullptr)));
    EXPECT_EQ(sink.trees.size(), 1u);
}

TEST_F(DataStorageTest, ExportAppDataWritesOneRecord)
{
    StoragePtr storage = Make();
    ASSERT_EQ(storage->ApplyTree(TreeOf({"qev/devices/local/apps/a/v/1"}), {}, nullptr), rc::Ok);
    CQDocSerializer serializer;
    {
        OrnMemoryStream out;
        ASSERT_EQ(storage->ExportAppData(&out, Ref(u"")), rc::Ok);
        OrnMemoryStream in(out.Data(), out.Size());
        CQDataNode whole;
        ASSERT_EQ(serializer.LoadRecord(whole, in), rc::Ok);
        EXPECT_EQ(Paths(whole), Paths(Document(*storage)));
    }
    {
        OrnMemoryStream out;
        ASSERT_EQ(storage->ExportAppData(&out, Ref(u"a")), rc::Ok);
        OrnMemoryStream in(out.Data(), out.Size());
        CQDataNode app;
        ASSERT_EQ(serializer.LoadRecord(app, in), rc::Ok);
        EXPECT_EQ(Paths(app), (std::vector<std::string>{"qev", "qev/devices", "qev/devices/local",
                                                        "qev/devices/local/apps", "qev/devices/local/apps/a",
                                                        "qev/devices/local/apps/a/v",
                                                        "qev/devices/local/apps/a/v/1"}));
    }
    OrnMemoryStream out;
    EXPECT_EQ(storage->ExportAppData(&out, Ref(u"missing")), rc::BadArgument);
    EXPECT_EQ(out.Size(), 0u);
}

TEST_F(DataStorageTest, SaveTimerSavesOnlyWhileRunning)
{
    StoragePtr storage = Make();
    std::vector<std::uint8_t> bytes;
    storage->OnSaveTimer(rc::TimerStopping);
    EXPECT_EQ(files.Read(u"DataStorage", bytes), rc::BadArgument);
    storage->OnSaveTimer(rc::Ok);
    EXPECT_EQ(files.Read(u"DataStorage", bytes), rc::Ok);
}

TEST_F(DataStorageTest, FailingPartFailsTheConstruction)
{
    factory.operations.hostCode = rc::IoFailed;
    CQDataStorage* storage = new CQDataStorage(&sink, nullptr, &factory);
    EXPECT_EQ(storage->ConstructionStatus(), rc::IoFailed);
    storage->Release();
    // A storage that failed saves nothing at its end.
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(files.Read(u"DataStorage", bytes), rc::BadArgument);
}

} // namespace
