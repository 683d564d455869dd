// Saves and loads of the document through the real file store, with each
// allocation failing in turn: a failed save keeps the stored file as it was
// and leaves no temporary file, a failed load answers 0xE0010001 and leaves
// the file where it is (a passing shortage is no damage), and nothing leaks
// (the ASan build's leak check). Both make about 230 allocations, each
// attempt a synced file write: every one of the first 40 fails in turn,
// then every 6th, to stay cheap. Save and load make no process-heap
// allocation (they keep paths and bytes in standard containers), so only
// operator new fails here.
#include "storage/CQDataStorage.h"

#include <gtest/gtest.h>

#include "platform/nt/PathConversion.h"
#include "tests/common/AllocationFaults.h"
#include "tests/storage/StorageOperationsFixture.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string L = "qev/devices/local/local_data/local_data";

class SweepStorageFactory final : public CQDataStorageFactory {
public:
    OrnCode CreateOperations(std::unique_ptr<CQStorageOperations>& out, CQDocStore* store,
                             CQChangeNotifier* notifier, OrnLogger* logger) override
    {
        out.reset(new CQStorageOperations(store, notifier, logger, &operations));
        return out->ConstructionStatus();
    }
    TestOperationsFactory operations;
};

struct StorageReleaser {
    void operator()(CQDataStorage* storage) const { storage->Release(); }
};

class StorageOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_storage.reset(new CQDataStorage(nullptr, nullptr, &m_factory));
        ASSERT_EQ(m_storage->ConstructionStatus(), rc::Ok);
        ASSERT_EQ(
            m_storage->ApplyTree(TreeOf({L + "/linked/true", "qev/devices/local/apps/a/v/x"}), {}, nullptr),
            rc::Ok);
        ASSERT_EQ(m_storage->Save(), rc::Ok);
    }

    void Apply(const std::vector<std::string>& lines)
    {
        ASSERT_EQ(m_storage->ApplyTree(TreeOf(lines), {}, nullptr), rc::Ok);
    }

    std::vector<std::string> DocumentPaths()
    {
        CQDataNode out;
        CQDocStore* store = m_storage->GetDocStore();
        EXPECT_EQ(store->criticalSection.Enter(), rc::Ok);
        EXPECT_EQ(CQDocNode::ToDataNode(out, store->root), rc::Ok);
        EXPECT_EQ(store->criticalSection.Leave(), rc::Ok);
        return Paths(out);
    }

    std::vector<std::uint8_t> Stored()
    {
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(m_files.Read(CQDataStorage::kDocumentBlob, bytes), rc::Ok);
        return bytes;
    }

    // The names in the data folder: a temporary file left by a save, or the
    // document set aside by a load, shows here.
    std::vector<std::string> FolderEntries()
    {
        std::u16string folder;
        EXPECT_EQ(m_files.CurrentFolder(folder), rc::Ok);
        std::string posix;
        EXPECT_EQ(WindowsPathToPosix(folder, posix), nt::STATUS_SUCCESS);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(posix)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    ScratchMachine m_machine;
    CQDataFileStore m_files{nullptr};
    SweepStorageFactory m_factory;
    std::unique_ptr<CQDataStorage, StorageReleaser> m_storage;
};

TEST_F(StorageOutOfMemory, FailedSaveKeepsTheStoredFile)
{
    const std::vector<std::uint8_t> old = Stored();
    ASSERT_FALSE(old.empty());
    const std::vector<std::string> entries = FolderEntries();
    ASSERT_EQ(entries, std::vector<std::string>{"DataStorage.qsd"});
    Apply({"qev/devices/local/apps/b/v/y"});
    const std::vector<std::string> changed = DocumentPaths();

    const AllocationSweepOutcome outcome = SweepAllocationFailures(
        FailingAllocator::OperatorNew,
        {.setUp =
             [&] {
                 ASSERT_EQ(m_files.WriteBytes(CQDataStorage::kDocumentBlob, old.data(), old.size()), rc::Ok);
             },
         .attempt = [&] { return m_storage->Save(); },
         .checkFailure =
             [&](OrnCode code) {
                 EXPECT_EQ(code, rc::OutOfMemory);
                 EXPECT_EQ(Stored(), old);
                 EXPECT_EQ(FolderEntries(), entries);
                 EXPECT_EQ(DocumentPaths(), changed);
             },
         .checkSuccess =
             [&] {
                 EXPECT_NE(Stored(), old);
                 EXPECT_EQ(FolderEntries(), entries);
             },
         .everyUpTo = 40,
         .stride = 6});
    EXPECT_GT(outcome.failures, 0u);

    // What the last save stored is the changed document.
    std::unique_ptr<CQDataStorage, StorageReleaser> again(new CQDataStorage(nullptr, nullptr, &m_factory));
    ASSERT_EQ(again->ConstructionStatus(), rc::Ok);
    CQDataNode loaded;
    ASSERT_EQ(again->GetDocStore()->criticalSection.Enter(), rc::Ok);
    EXPECT_EQ(CQDocNode::ToDataNode(loaded, again->GetDocStore()->root), rc::Ok);
    EXPECT_EQ(again->GetDocStore()->criticalSection.Leave(), rc::Ok);
    EXPECT_EQ(Paths(loaded), changed);
}

TEST_F(StorageOutOfMemory, FailedLoadAnswersOutOfMemoryAndLeavesTheFileInPlace)
{
    const std::vector<std::uint8_t> stored = Stored();
    const std::vector<std::string> storedPaths = DocumentPaths();
    const std::vector<std::string> entries = FolderEntries();
    // The live document differs from the file, so that a load shows.
    Apply({"qev/devices/local/apps/b/v/y"});
    const std::vector<std::string> before = DocumentPaths();
    ASSERT_NE(before, storedPaths);

    const AllocationSweepOutcome outcome =
        SweepAllocationFailures(FailingAllocator::OperatorNew,
                                {.setUp = [&] { Apply({"qev/devices/local/apps/b/v/y"}); },
                                 .attempt = [&] { return m_storage->Load(); },
                                 .checkFailure =
                                     [&](OrnCode code) {
                                         EXPECT_EQ(code, rc::OutOfMemory);
                                         EXPECT_EQ(FolderEntries(), entries) << "the file was set aside";
                                         EXPECT_EQ(Stored(), stored);
                                         // The document is the old one, or the stored one when
                                         // only the second record was left to read.
                                         const std::vector<std::string> now = DocumentPaths();
                                         EXPECT_TRUE(now == before || now == storedPaths);
                                     },
                                 .checkSuccess = [&] { EXPECT_EQ(DocumentPaths(), storedPaths); },
                                 .everyUpTo = 40,
                                 .stride = 6});
    EXPECT_GT(outcome.failures, 0u);
}

} // namespace
