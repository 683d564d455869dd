// Kills a process in the middle of saving a growing document and checks
// that the next start always finds a whole document: the one of the last
// finished save or the one being written, never a broken one.
#include "storage/CQDataStorage.h"

#include <gtest/gtest.h>

#include "base/streams/OrnMemoryStream.h"
#include "tests/storage/StorageOperationsFixture.h"

#include <csignal>
#include <cstdio>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Entry(int i)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%05d", i);
    return buffer;
}

// The saves of the data storage (serialise under the lock, then the file
// store's write), repeated for one more entry each time.
[[noreturn]] void SaveForever(int from, int to, int progress)
{
    TestOperationsFactory factory;
    CQDocStore store;
    CQChangeNotifier notifier(&store);
    CQStorageOperations ops(&store, &notifier, nullptr, &factory);
    CQDocSerializer serializer;
    CQDataFileStore files(nullptr);
    std::vector<std::uint8_t> bytes;
    if (OrnFailed(ops.Reset(nullptr))) {
        _exit(2);
    }
    if (OrnSucceeded(files.Read(CQDataStorage::kDocumentBlob, bytes))) {
        OrnMemoryStream in(bytes.data(), bytes.size());
        if (OrnFailed(serializer.Load(store, in))) {
            _exit(3);
        }
    }
    const std::string payload(200, 'p');
    for (int i = from; i <= to; ++i) {
        CQDataNode result;
        if (OrnFailed(ops.Insert(TreeOf({"qev/n/" + Entry(i) + "/" + payload}), result, 0, false))) {
            _exit(4);
        }
        OrnMemoryStream out;
        if (OrnFailed(serializer.Save(out, store))) {
            _exit(5);
        }
        bytes.assign(out.Data(), out.Data() + out.Size());
        if (OrnFailed(files.Write(CQDataStorage::kDocumentBlob, bytes))) {
            _exit(6);
        }
        if (write(progress, &i, sizeof i) != sizeof i) {
            _exit(7);
        }
    }
    _exit(0);
}

// The entries of the stored document; -1 when it cannot be loaded or its
// entries are not 1..n without a gap.
int StoredEntries()
{
    CQDataFileStore files(nullptr);
    std::vector<std::uint8_t> bytes;
    if (files.Read(CQDataStorage::kDocumentBlob, bytes) == rc::BadArgument) {
        return 0;
    }
    CQDocStore store;
    CQDocSerializer serializer;
    OrnMemoryStream in(bytes.data(), bytes.size());
    if (OrnFailed(serializer.Load(store, in))) {
        return -1;
    }
    CQDataNode doc;
    if (OrnFailed(CQDocNode::ToDataNode(doc, store.root))) {
        return -1;
    }
    const CQDataNode& qev = doc.children.at(u"qev");
    const auto n = qev.children.find(u"n");
    if (n == qev.children.end()) {
        return 0;
    }
    int expected = 1;
    for (const auto& [key, entry] : n->second.children) {
        if (Narrow(key) != Entry(expected) || !entry.IsScalar()) {
            return -1;
        }
        ++expected;
    }
    return expected - 1;
}

TEST(DataStorageCrash, KilledSavesLeaveTheOldOrTheNewDocument)
{
    ScratchMachine machine;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    constexpr int kSaves = 200;
    // The suite runs a short form: a few kills spread over the saves.
    constexpr int kKills = 6;
    int stored = 0;
    for (int round = 0; round < kKills && stored < kSaves; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            SaveForever(stored + 1, kSaves, pipeFds[1]);
        }
        close(pipeFds[1]);
        // Let a random number of saves finish, then kill at a random moment
        // of the next ones.
        const int waitFor = std::uniform_int_distribution<int>(0, (kSaves - stored) / (kKills - round))(random);
        int confirmed = stored;
        for (int seen = 0; seen < waitFor; ++seen) {
            int i = 0;
            if (read(pipeFds[0], &i, sizeof i) != sizeof i) {
                break;
            }
            confirmed = i;
        }
        usleep(std::uniform_int_distribution<unsigned>(0, 3000)(random));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        int i = 0;
        while (read(pipeFds[0], &i, sizeof i) == sizeof i) {
            confirmed = i;
        }
        close(pipeFds[0]);
        const int found = StoredEntries();
        ASSERT_GE(found, confirmed) << "round " << round;
        ASSERT_LE(found, confirmed + 1) << "round " << round;
        stored = found;
    }
}

} // namespace
