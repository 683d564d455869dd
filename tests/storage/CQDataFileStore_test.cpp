#include "storage/CQDataFileStore.h"

#include <gtest/gtest.h>

#include "base/streams/OrnXorStream.h"
#include "platform/nt/NtFile.h"
#include "platform/nt/PathConversion.h"
#include "tests/common/ToolRunner.h"
#include "tests/common/UmaskScope.h"
#include "tests/storage/StorageTestSupport.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Posix(const std::u16string& windowsPath)
{
    std::string out;
    EXPECT_EQ(WindowsPathToPosix(windowsPath, out), nt::STATUS_SUCCESS);
    return out;
}

std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void PutFile(const std::u16string& folder, const std::u16string& file, const std::vector<std::uint8_t>& plain)
{
    ASSERT_EQ(ntfile::CreateDirectoryTree(folder), nt::STATUS_SUCCESS);
    OrnScrambleState state;
    ASSERT_EQ(SetBuiltInScrambleKey(state), rc::Ok);
    state.keyed = 1;
    std::vector<std::uint8_t> scrambled(plain.size());
    XorBuffer(state, 0, scrambled.data(), plain.data(), plain.size());
    ASSERT_EQ(ntfile::ReplaceFileContents(folder + u"\\" + file, scrambled.data(), scrambled.size()),
              nt::STATUS_SUCCESS);
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Runs `body` in a forked child and gives its exit code (-1 when it did not
// exit normally). The child runs on this thread alone and ends with _exit.
int InChild(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DataFileStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(store.CurrentFolder(current), rc::Ok);
        ASSERT_EQ(store.LegacyFolder(legacy), rc::Ok);
    }

    // The names in the current folder.
    std::vector<std::u16string> CurrentFiles() const
    {
        std::vector<ntfile::DirectoryEntry> entries;
        EXPECT_EQ(ntfile::EnumerateDirectory(current, entries), nt::STATUS_SUCCESS);
        std::vector<std::u16string> names;
        for (const ntfile::DirectoryEntry& entry : entries) {
            names.push_back(entry.name);
        }
        return names;
    }

    ScratchMachine machine;
    CQDataFileStore store{nullptr};
    std::u16string current;
    std::u16string legacy;
};

TEST_F(DataFileStoreTest, FoldersLieInLocalSystemsLocalApplicationData)
{
    EXPECT_NE(current.find(u"AppData\\Local\\Orn\\Qev"), std::u16string::npos) << Narrow(current);
    EXPECT_NE(legacy.find(u"AppData\\Local\\ORN QEV"), std::u16string::npos) << Narrow(legacy);
}

// The stored file is the blob XORed with the data-file key from position 0,
// decoded here by Python as an independent oracle; a shorter blob written
// over a longer one leaves a file of the shorter length; an empty blob is an
// empty file.
TEST_F(DataFileStoreTest, FileHoldsTheScrambledBytesAndReadsBack)
{
    OrnScrambleState state;
    ASSERT_EQ(SetBuiltInScrambleKey(state), rc::Ok);
    state.keyed = 1;
    ASSERT_EQ(state.readKey.size(), 72u);

    std::vector<std::uint8_t> longBlob(10000);
    for (std::size_t i = 0; i < longBlob.size(); ++i) {
        longBlob[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const std::vector<std::uint8_t> shortBlob{'h', 'e', 'l', 'l', 'o'};
    for (const std::vector<std::uint8_t>& bytes : {longBlob, shortBlob, std::vector<std::uint8_t>{}}) {
        SCOPED_TRACE(bytes.size());
        ASSERT_EQ(store.Write(u"a", bytes), rc::Ok);
        const std::vector<std::uint8_t> file = FileBytes(Posix(current + u"\\a.qsd"));
        ASSERT_EQ(file.size(), bytes.size());
        const ToolResult decoded = RunPython(
            "key = bytes.fromhex('" + Hex(state.readKey) +
                "')\nsys.stdout.write(bytes(b ^ key[i % 72] for i, b in enumerate(data)))\n",
            file);
        ASSERT_EQ(decoded.exitCode, 0);
        EXPECT_EQ(decoded.out, bytes);

        std::vector<std::uint8_t> read{9, 9};
        ASSERT_EQ(store.Read(u"a", read), rc::Ok);
        EXPECT_EQ(read, bytes);
    }
    // No temporary file is left behind.
    EXPECT_EQ(CurrentFiles(), std::vector<std::u16string>{u"a.qsd"});
}

TEST_F(DataFileStoreTest, LegacyFolderIsReadButNeverWritten)
{
    const std::vector<std::uint8_t> old{1, 2, 3};
    PutFile(legacy, u"x.qsd", old);

    // Only the legacy file: read from there and left in place.
    std::vector<std::uint8_t> read;
    ASSERT_EQ(store.Read(u"x", read), rc::Ok);
    EXPECT_EQ(read, old);
    EXPECT_TRUE(ntfile::PathExists(legacy + u"\\x.qsd"));

    // A write goes to the current folder; the next read takes it and
    // deletes the legacy file.
    const std::vector<std::uint8_t> fresh{4, 5};
    ASSERT_EQ(store.Write(u"x", fresh), rc::Ok);
    EXPECT_TRUE(ntfile::PathExists(legacy + u"\\x.qsd"));
    ASSERT_EQ(store.Read(u"x", read), rc::Ok);
    EXPECT_EQ(read, fresh);
    EXPECT_FALSE(ntfile::PathExists(legacy + u"\\x.qsd"));
    EXPECT_TRUE(ntfile::PathExists(current + u"\\x.qsd"));
}

TEST_F(DataFileStoreTest, MissingBlobReadFailsAndDeleteSucceeds)
{
    std::vector<std::uint8_t> read{7};
    EXPECT_EQ(store.Read(u"nothing", read), rc::BadArgument);
    EXPECT_EQ(read, std::vector<std::uint8_t>{7});
    EXPECT_EQ(store.Delete(u"nothing"), rc::Ok);
}

TEST_F(DataFileStoreTest, DeleteRemovesTheBlobFromBothFolders)
{
    PutFile(legacy, u"d.qsd", {1});
    PutFile(current, u"d.qsd", {2});
    ASSERT_EQ(store.Delete(u"d"), rc::Ok);
    EXPECT_FALSE(ntfile::PathExists(legacy + u"\\d.qsd"));
    EXPECT_FALSE(ntfile::PathExists(current + u"\\d.qsd"));
}

TEST_F(DataFileStoreTest, EnumerateListsBothFoldersSortedAndOnce)
{
    PutFile(current, u"a.qsd", {1});
    PutFile(current, u"b.qsd", {1});
    PutFile(legacy, u"a.qsd", {1});
    PutFile(legacy, u"c.qsd", {1});
    // Not blobs: another extension, a temporary file, a set-aside file.
    PutFile(current, u"e.txt", {1});
    PutFile(current, u"f.qsd.tmp", {1});
    PutFile(current, u"g.qsd.bad", {1});
    std::vector<std::u16string> names{u"kept"};
    ASSERT_EQ(store.Enumerate(names), rc::Ok);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"kept", u"a", u"b", u"c"}));
}

TEST_F(DataFileStoreTest, EnumerateWithoutFoldersGivesNothing)
{
    std::vector<std::u16string> names;
    ASSERT_EQ(store.Enumerate(names), rc::Ok);
    EXPECT_TRUE(names.empty());
}

TEST_F(DataFileStoreTest, SetAsideMovesTheFileOutOfReachUnderAFreeName)
{
    PutFile(current, u"s.qsd", {1});
    std::u16string first;
    ASSERT_EQ(store.SetAside(u"s", &first), rc::Ok);
    EXPECT_EQ(first, current + u"\\s.qsd.bad");
    PutFile(current, u"s.qsd", {2});
    std::u16string second;
    ASSERT_EQ(store.SetAside(u"s", &second), rc::Ok);
    EXPECT_EQ(second, current + u"\\s.qsd.bad1");
    std::vector<std::uint8_t> read;
    EXPECT_EQ(store.Read(u"s", read), rc::BadArgument);
    EXPECT_EQ(store.SetAside(u"s"), rc::BadArgument);
}

// The service's data is its alone, whatever the umask lets through: the
// folder is 0700 and every file the store writes (the document, an import,
// a file set aside) 0600. Another local user reads none of them, while a
// file left open to all in the same machine root reads.
TEST_F(DataFileStoreTest, StoredDataIsReadableByTheServiceAlone)
{
    const UmaskScope noMask(0);
    ASSERT_EQ(store.Write(u"DataStorage", {1, 2, 3}), rc::Ok);
    ASSERT_EQ(store.Write(u"import", {4}), rc::Ok);
    ASSERT_EQ(store.Write(u"damaged", {5}), rc::Ok);
    ASSERT_EQ(store.SetAside(u"damaged"), rc::Ok);
    const std::string folder = Posix(current);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const std::string files[] = {folder + "/DataStorage.qsd", folder + "/import.qsd",
                                 folder + "/damaged.qsd.bad"};
    for (const std::string& file : files) {
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }

    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can read as another user";
    }
    ASSERT_EQ(::chmod(machine.Root().c_str(), 0755), 0);
    const std::string open = machine.Root() + "/open.txt";
    std::ofstream(open) << "open";
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    const ToolResult control = ReadAsOtherUser(open);
    ASSERT_EQ(control.exitCode, 0) << "the other user must be able to read what is open to all";
    EXPECT_EQ(control.out, Bytes("open"));
    for (const std::string& file : files) {
        const ToolResult read = ReadAsOtherUser(file);
        EXPECT_NE(read.exitCode, 0) << file;
        EXPECT_TRUE(read.out.empty()) << file;
    }
}

// A write that fails at any step keeps the old blob as it was and leaves no
// temporary file: the disk filling up in the middle (a file size limit), a
// folder the writer may not write, a rename the folder refuses (a sticky
// folder, the old blob someone else's). Each write runs in a child process,
// as another user where the row asks for one.
TEST_F(DataFileStoreTest, FailedWriteKeepsTheOldBlobAndLeavesNoTemporaryFile)
{
    const std::vector<std::uint8_t> old{1, 2, 3};
    ASSERT_EQ(store.Write(u"w", old), rc::Ok);
    const std::string folder = Posix(current);
    ASSERT_EQ(::chmod(machine.Root().c_str(), 0755), 0);
    const uid_t self = ::geteuid();
    constexpr uid_t kOther = 65534;
    struct Row {
        const char* what;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t writer;
        rlim_t sizeLimit;
    };
    const Row rows[] = {
        {"the disk fills up", self, 0700, self, 64 * 1024},
        {"the folder may not be written", kOther, 0555, kOther, RLIM_INFINITY},
        {"the rename is refused", self, 01777, kOther, RLIM_INFINITY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.writer != self && self != 0) {
            std::printf("skipped \"%s\": only root can write as another user\n", row.what);
            continue;
        }
        ASSERT_EQ(::chown(folder.c_str(), row.folderOwner, row.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), row.folderMode), 0);
        const int failed = InChild([&row, self] {
            if (row.sizeLimit != RLIM_INFINITY) {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{row.sizeLimit, row.sizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                    return 2;
                }
            }
            if (row.writer != self && (::setresgid(row.writer, row.writer, row.writer) != 0 ||
                                       ::setresuid(row.writer, row.writer, row.writer) != 0)) {
                return 3;
            }
            CQDataFileStore writer(nullptr);
            return OrnFailed(writer.Write(u"w", std::vector<std::uint8_t>(256 * 1024, 7))) ? 0 : 1;
        });
        ASSERT_EQ(::chown(folder.c_str(), self, ::getegid()), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        EXPECT_EQ(failed, 0) << "the write must fail";
        std::vector<std::uint8_t> read;
        ASSERT_EQ(store.Read(u"w", read), rc::Ok);
        EXPECT_EQ(read, old);
        EXPECT_EQ(CurrentFiles(), std::vector<std::u16string>{u"w.qsd"});
    }
}

TEST_F(DataFileStoreTest, SecondWriterOfABlobFailsWhileTheFirstHoldsIt)
{
    ASSERT_EQ(store.Write(u"w", {1, 2, 3}), rc::Ok);
    // A writer in the middle of its save holds the temporary file.
    ntfile::CreateRequest request;
    request.desiredAccess = ntfile::GENERIC_WRITE_RIGHT;
    request.shareAccess = ntfile::FILE_SHARE_READ;
    request.disposition = ntfile::FILE_OVERWRITE_IF;
    NtFileHandle handle = ntfile::kInvalidHandle;
    ASSERT_EQ(ntfile::CreateFile(&handle, current + u"\\w.qsd.tmp", request), nt::STATUS_SUCCESS);
    EXPECT_TRUE(OrnFailed(store.Write(u"w", {9})));
    EXPECT_EQ(ntfile::CloseFile(handle), nt::STATUS_SUCCESS);
    std::vector<std::uint8_t> read;
    ASSERT_EQ(store.Read(u"w", read), rc::Ok);
    EXPECT_EQ(read, (std::vector<std::uint8_t>{1, 2, 3}));
}


TEST_F(DataFileStoreTest, NamesThatAreNotOneFileNameAreRefused)
{
    PutFile(current, u"inside.qsd", {1});
    for (const char16_t* name : {u"", u".", u"..", u"..\\escape", u"a/b", u"C:x", u"sub\\inside"}) {
        SCOPED_TRACE(Narrow(name));
        std::vector<std::uint8_t> bytes{5};
        EXPECT_EQ(store.Write(name, {1}), rc::BadArgument);
        EXPECT_EQ(store.Read(name, bytes), rc::BadArgument);
        EXPECT_EQ(bytes, std::vector<std::uint8_t>{5});
        EXPECT_EQ(store.Delete(name), rc::BadArgument);
        EXPECT_EQ(store.SetAside(name), rc::BadArgument);
    }
    // Nothing was written next to or above the folder.
    std::u16string base = current.substr(0, current.rfind(u'\\'));
    EXPECT_FALSE(ntfile::PathExists(base + u"\\escape.qsd"));
    EXPECT_TRUE(ntfile::PathExists(current + u"\\inside.qsd"));
}
} // namespace

// The reader behind the document load: reads of every size and position,
// across its read-ahead window, give the stored (unscrambled) bytes.
TEST_F(DataFileStoreTest, ReaderGivesTheStoredBytesAtAnyPositionAndSize)
{
    std::vector<std::uint8_t> plain(200000);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        plain[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    ASSERT_EQ(store.Write(u"big", plain), rc::Ok);
    std::unique_ptr<CQDataFileReader> reader;
    ASSERT_EQ(store.OpenReader(u"big", reader), rc::Ok);
    ASSERT_NE(reader, nullptr);
    std::uint64_t size = 0;
    ASSERT_EQ(reader->GetSize(&size), rc::Ok);
    EXPECT_EQ(size, plain.size());

    // Sequential reads of mixed sizes (small ones through the window, large
    // ones straight into the buffer) put the whole blob back together.
    std::vector<std::uint8_t> whole;
    const std::size_t steps[] = {8, 4, 8, 2000, 1, 70000, 3, 65536, 8};
    std::size_t s = 0;
    while (whole.size() < plain.size()) {
        const std::size_t want = std::min(steps[s++ % std::size(steps)], plain.size() - whole.size());
        std::vector<std::uint8_t> piece(want);
        ASSERT_EQ(reader->Read(piece.data(), want, nullptr), rc::Ok) << whole.size();
        whole.insert(whole.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(whole == plain);

    // Positioned reads, also going back before the window.
    for (const std::uint64_t at : {std::uint64_t{131070}, std::uint64_t{5}, std::uint64_t{65535}}) {
        std::uint8_t two[2] = {};
        ASSERT_EQ(reader->ReadAt(static_cast<std::int64_t>(at), two, 2, nullptr), rc::Ok);
        EXPECT_EQ(two[0], plain[at]);
        EXPECT_EQ(two[1], plain[at + 1]);
    }

    // The end: a short read says so with its count, nothing at all is the
    // end of the data, and the stream writes nothing.
    std::uint8_t tail[10] = {};
    std::uint64_t got = 0;
    EXPECT_EQ(reader->ReadAt(static_cast<std::int64_t>(plain.size() - 4), tail, 10, &got), rc::ShortRead);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(tail[3], plain.back());
    EXPECT_EQ(reader->ReadAt(static_cast<std::int64_t>(plain.size() - 4), tail, 10, nullptr), rc::EndOfData);
    EXPECT_EQ(reader->ReadAt(static_cast<std::int64_t>(plain.size()), tail, 1, &got), rc::EndOfData);
    EXPECT_TRUE(OrnFailed(reader->WriteAt(0, tail, 1, nullptr)));
    EXPECT_TRUE(OrnFailed(reader->SetSize(1)));

    // A file that shrinks while it is read is damaged, not short.
    const std::string path = Posix(current + u"\\big.qsd");
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    std::vector<std::uint8_t> far(100);
    const OrnCode shrunk = reader->ReadAt(150000, far.data(), far.size(), nullptr);
    EXPECT_TRUE(OrnFailed(shrunk));
    EXPECT_NE(shrunk, rc::EndOfData);
    EXPECT_EQ(reader->Close(), nt::STATUS_SUCCESS);

    // A missing blob opens nothing.
    std::unique_ptr<CQDataFileReader> none;
    EXPECT_EQ(store.OpenReader(u"nothing", none), rc::BadArgument);
    EXPECT_EQ(none, nullptr);
}
