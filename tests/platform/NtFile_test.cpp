#include "platform/machine/MachineRoot.h"
#include "platform/nt/NtFile.h"
#include "platform/nt/NtSection.h"
#include "tests/common/TempDir.h"
#include "tests/common/UmaskScope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ntfile;

class NtFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine::SetMachineRootForTesting(m_root.Path());
        ASSERT_EQ(CreateDirectoryTree(u"C:\\data"), nt::STATUS_SUCCESS);
    }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    // Drive C: is the folder drive_c below the root. The host side is case-sensitive, so rel must
    // be spelled as the file was created.
    std::string Posix(const std::string& rel) const { return m_root.Path() + "/drive_c/" + rel; }

    // The handle is returned and the status goes out through the pointer. By default the opener
    // shares reading only, so while the handle is open a second open for writing is refused; tests
    // that need both at once pass a wider share.
    static NtFileHandle Open(std::u16string_view path, std::uint32_t access, std::uint32_t disposition,
                             NTSTATUS* status, std::uint32_t options = FILE_SYNCHRONOUS_IO_NONALERT,
                             std::uint32_t share = FILE_SHARE_READ)
    {
        CreateRequest request;
        request.desiredAccess = access;
        request.shareAccess = share;
        request.disposition = disposition;
        request.createOptions = options;
        NtFileHandle handle = kInvalidHandle;
        *status = CreateFile(&handle, path, request);
        return handle;
    }

    TempDir m_root;
};

TEST_F(NtFileTest, DispositionsFollowTheNativeRules)
{
    struct Row {
        std::uint32_t disposition;
        bool exists;
        NTSTATUS expected;
        std::uint64_t sizeAfter; // of a 3-byte file that existed
    };
    const Row rows[] = {
        {FILE_OPEN, false, nt::STATUS_OBJECT_NAME_NOT_FOUND, 0},
        {FILE_OPEN, true, nt::STATUS_SUCCESS, 3},
        {FILE_CREATE, true, nt::STATUS_OBJECT_NAME_COLLISION, 3},
        {FILE_CREATE, false, nt::STATUS_SUCCESS, 0},
        {FILE_OPEN_IF, true, nt::STATUS_SUCCESS, 3},
        {FILE_OPEN_IF, false, nt::STATUS_SUCCESS, 0},
        {FILE_OVERWRITE, false, nt::STATUS_OBJECT_NAME_NOT_FOUND, 0},
        {FILE_OVERWRITE, true, nt::STATUS_SUCCESS, 0},
        {FILE_OVERWRITE_IF, true, nt::STATUS_SUCCESS, 0},
        {FILE_SUPERSEDE, false, nt::STATUS_SUCCESS, 0},
        {9, true, nt::STATUS_INVALID_PARAMETER, 3},
    };
    for (const Row& row : rows) {
        // Clears what the row before left, so that row.exists alone decides whether the file is
        // there.
        std::filesystem::remove(Posix("data/f"));
        if (row.exists) {
            // The temporary stream is closed at the end of the statement, so the three bytes are
            // on disk before Open runs.
            std::ofstream(Posix("data/f")) << "abc";
        }
        NTSTATUS status = 0;
        // "Data" is spelled unlike the folder "data" on purpose: the lookup must ignore case.
        NtFileHandle h =
            Open(u"C:\\Data\\f", GENERIC_READ_RIGHT | GENERIC_WRITE_RIGHT, row.disposition, &status);
        EXPECT_EQ(status, row.expected) << row.disposition;
        // The size shows what the disposition did to the content: 3 means the bytes were kept, 0
        // that the file is new or was emptied. Rows that fail are not checked for size.
        if (status == nt::STATUS_SUCCESS) {
            std::uint64_t size = 99;
            EXPECT_EQ(QueryEndOfFile(h, &size), nt::STATUS_SUCCESS);
            EXPECT_EQ(size, row.sizeAfter);
            EXPECT_EQ(CloseFile(h), nt::STATUS_SUCCESS);
        } else {
            EXPECT_EQ(h, kInvalidHandle);
        }
    }
    NTSTATUS status = 0;
    // A missing folder on the way has its own status, unlike a missing last name, and FILE_OPEN_IF
    // does not create the folder.
    Open(u"C:\\missing\\f", GENERIC_READ_RIGHT, FILE_OPEN_IF, &status);
    EXPECT_EQ(status, nt::STATUS_OBJECT_PATH_NOT_FOUND);
    Open(u"C:\\data", GENERIC_READ_RIGHT, FILE_OPEN, &status);
    EXPECT_EQ(status, nt::STATUS_FILE_IS_A_DIRECTORY);
}

// A host path names a file outside the machine's drives (one beside a module
// loaded from the host's folders); only absolute host paths are taken.
TEST_F(NtFileTest, HostPathsOpenFilesOutsideTheDrives)
{
    TempDir host;
    std::ofstream(host.Path() + "/cfg.zip") << "abc";
    const std::u16string folder(host.Path().begin(), host.Path().end());
    CreateRequest request;
    request.desiredAccess = GENERIC_READ_RIGHT;
    request.shareAccess = FILE_SHARE_READ;
    request.disposition = FILE_OPEN;
    NtFileHandle handle = kInvalidHandle;
    ASSERT_EQ(CreateHostFile(&handle, folder + u"/cfg.zip", request), nt::STATUS_SUCCESS);
    char bytes[8] = {};
    std::uint32_t got = 0;
    // Asking for 8 bytes of a 3-byte file succeeds with got = 3; a short read is not an error.
    EXPECT_EQ(ReadFile(handle, 0, bytes, sizeof bytes, &got), nt::STATUS_SUCCESS);
    EXPECT_EQ(std::string(bytes, got), "abc");
    EXPECT_EQ(CloseFile(handle), nt::STATUS_SUCCESS);

    EXPECT_EQ(CreateHostFile(&handle, folder + u"/missing.zip", request), nt::STATUS_OBJECT_NAME_NOT_FOUND);
    // Refused are a drive path, a relative path, an empty one, and one with a zero character
    // inside, which a C string call would cut short so that it names the folder instead.
    for (const std::u16string& bad : {std::u16string(u"C:\\data\\cfg.zip"), std::u16string(u"cfg.zip"),
                                      std::u16string(u""), folder + std::u16string(1, u'\0') + u"x"}) {
        EXPECT_EQ(CreateHostFile(&handle, bad, request), nt::STATUS_OBJECT_NAME_INVALID);
        // The variable held a real handle after the first open, so failing calls must overwrite
        // it.
        EXPECT_EQ(handle, kInvalidHandle);
    }
}

TEST_F(NtFileTest, SharingFollowsTheFileNotItsNameAndBadDescriptorsCreateNothing)
{
    std::ofstream(Posix("data/a")) << "abc";
    // A hard link gives the same file a second name, so a sharing check that compares paths would
    // miss the conflict.
    ASSERT_EQ(link(Posix("data/a").c_str(), Posix("data/b").c_str()), 0);
    NTSTATUS status = 0;
    const NtFileHandle reader = Open(u"C:\\data\\a", GENERIC_READ_RIGHT, FILE_OPEN, &status);
    ASSERT_EQ(status, nt::STATUS_SUCCESS);
    Open(u"C:\\data\\b", GENERIC_WRITE_RIGHT, FILE_OPEN, &status);
    EXPECT_EQ(status, nt::STATUS_SHARING_VIOLATION) << "a second name of the same file";
    EXPECT_EQ(CloseFile(reader), nt::STATUS_SUCCESS);
    // The same open now succeeds, because the reader's claim on the file ended with its handle.
    const NtFileHandle writer = Open(u"C:\\data\\b", GENERIC_WRITE_RIGHT, FILE_OPEN, &status);
    EXPECT_EQ(status, nt::STATUS_SUCCESS);
    EXPECT_EQ(CloseFile(writer), nt::STATUS_SUCCESS);

    const std::uint8_t truncated[] = {1, 0, 0x04, 0x80, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // An owner beyond the end, then a descriptor shorter than its header.
    for (std::size_t size : {sizeof truncated, std::size_t{10}}) {
        CreateRequest request;
        request.desiredAccess = GENERIC_WRITE_RIGHT;
        request.disposition = FILE_CREATE;
        request.securityDescriptor = truncated;
        request.securityDescriptorSize = size;
        NtFileHandle handle = kInvalidHandle;
        EXPECT_EQ(CreateFile(&handle, u"C:\\data\\secured", request), nt::STATUS_INVALID_SECURITY_DESCR)
            << size;
        EXPECT_EQ(handle, kInvalidHandle);
        // A refused descriptor must leave no file behind, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(Posix("data/secured")));
    }
}

TEST_F(NtFileTest, ReadsAndWritesAtOffsetsWithinTheGrantedRights)
{
    NTSTATUS status = 0;
    // A reader and a writer at once: each shares what the other does.
    constexpr std::uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
    NtFileHandle w = Open(u"C:\\data\\f", GENERIC_WRITE_RIGHT, FILE_CREATE, &status,
                          FILE_SYNCHRONOUS_IO_NONALERT, kShareAll);
    ASSERT_EQ(status, nt::STATUS_SUCCESS);
    std::uint32_t n = 0;
    // Writing 3 bytes at offset 4 of an empty file makes it 7 bytes long, and the gap of 4 reads
    // back as zeros.
    EXPECT_EQ(WriteFile(w, 4, "xyz", 3, &n), nt::STATUS_SUCCESS);
    EXPECT_EQ(n, 3u);
    char buf[16] = {};
    // The rights belong to the handle, not to the file: this one was opened for writing only.
    EXPECT_EQ(ReadFile(w, 0, buf, 4, &n), nt::STATUS_ACCESS_DENIED);

    NtFileHandle r =
        Open(u"C:\\data\\f", GENERIC_READ_RIGHT, FILE_OPEN, &status, FILE_SYNCHRONOUS_IO_NONALERT, kShareAll);
    ASSERT_EQ(status, nt::STATUS_SUCCESS);
    EXPECT_EQ(ReadFile(r, 0, buf, 16, &n), nt::STATUS_SUCCESS);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(std::string(buf, 7), std::string("\0\0\0\0xyz", 7));
    // Offset 7 is exactly the size. A read that starts there reports the end of the file, whereas
    // the read before, which merely ran past it, succeeded.
    EXPECT_EQ(ReadFile(r, 7, buf, 1, &n), nt::STATUS_END_OF_FILE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(WriteFile(r, 0, "a", 1, &n), nt::STATUS_ACCESS_DENIED);
    EXPECT_EQ(SetEndOfFile(r, 0), nt::STATUS_ACCESS_DENIED);
    EXPECT_EQ(SetEndOfFile(w, 2), nt::STATUS_SUCCESS);
    std::uint64_t size = 0;
    // The reader sees the size set through the writer, so it is asked from the file and not
    // remembered per handle.
    EXPECT_EQ(QueryEndOfFile(r, &size), nt::STATUS_SUCCESS);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(CloseFile(r), nt::STATUS_SUCCESS);
    EXPECT_EQ(CloseFile(w), nt::STATUS_SUCCESS);
    // Nothing was opened since the first close, so the old value cannot belong to another file and
    // must be refused.
    EXPECT_EQ(CloseFile(w), nt::STATUS_INVALID_HANDLE);
    EXPECT_EQ(ReadFile(w, 0, buf, 1, &n), nt::STATUS_INVALID_HANDLE);
}

TEST_F(NtFileTest, AppendRightsWriteAtTheEndAndDeleteOnCloseRemoves)
{
    std::ofstream(Posix("data/log")) << "ab";
    NTSTATUS status = 0;
    NtFileHandle a = Open(u"C:\\data\\log", 0x120114, FILE_OPEN_IF, &status);
    ASSERT_EQ(status, nt::STATUS_SUCCESS);
    std::uint32_t n = 0;
    // With the rights of this handle the offset is ignored: the write asks for 0, yet "cd" lands
    // behind "ab" instead of replacing it.
    EXPECT_EQ(WriteFile(a, 0, "cd", 2, &n), nt::STATUS_SUCCESS);
    EXPECT_EQ(CloseFile(a), nt::STATUS_SUCCESS);
    std::ifstream in(Posix("data/log"));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "abcd");

    // The file stays visible under its name while the handle is open and goes away when it is
    // closed. DELETE_RIGHT is requested along with the option.
    NtFileHandle t = Open(u"C:\\data\\temp", GENERIC_WRITE_RIGHT | DELETE_RIGHT, FILE_CREATE, &status,
                          FILE_DELETE_ON_CLOSE);
    ASSERT_EQ(status, nt::STATUS_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(Posix("data/temp")));
    EXPECT_EQ(CloseFile(t), nt::STATUS_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(Posix("data/temp")));
}

TEST_F(NtFileTest, FolderOperations)
{
    ASSERT_EQ(CreateDirectory(u"C:\\data\\sub"), nt::STATUS_SUCCESS);
    // Names that differ only in case are the same name, although the host could hold both.
    EXPECT_EQ(CreateDirectory(u"C:\\data\\SUB"), nt::STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(ReplaceFileContents(u"C:\\data\\b.bin", "12345", 5), nt::STATUS_SUCCESS);
    // Two bytes replace five, so the size of 2 below shows that no tail of the old content
    // remains.
    EXPECT_EQ(ReplaceFileContents(u"C:\\data\\b.bin", "xy", 2), nt::STATUS_SUCCESS);
    std::vector<DirectoryEntry> entries;
    ASSERT_EQ(EnumerateDirectory(u"C:\\data", entries), nt::STATUS_SUCCESS);
    ASSERT_EQ(entries.size(), 2u); // no temporary file left behind
    // The checks by index rely on entries in name order, and the count of 2 on "." and ".." being
    // left out.
    EXPECT_EQ(entries[0].name, u"b.bin");
    EXPECT_EQ(entries[0].size, 2u);
    EXPECT_FALSE(entries[0].isDirectory);
    EXPECT_EQ(entries[1].name, u"sub");
    EXPECT_TRUE(entries[1].isDirectory);

    EXPECT_EQ(RenameFile(u"C:\\data\\b.bin", u"C:\\data\\sub\\c.bin", false), nt::STATUS_SUCCESS);
    EXPECT_EQ(ReplaceFileContents(u"C:\\data\\d.bin", "1", 1), nt::STATUS_SUCCESS);
    // Without the replace flag an existing target is refused and the source stays, which is why
    // the next call can still move d.bin.
    EXPECT_EQ(RenameFile(u"C:\\data\\d.bin", u"C:\\data\\sub\\c.bin", false),
              nt::STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(RenameFile(u"C:\\data\\d.bin", u"C:\\data\\sub\\c.bin", true), nt::STATUS_SUCCESS);
    EXPECT_EQ(RemoveDirectory(u"C:\\data\\sub"), nt::STATUS_DIRECTORY_NOT_EMPTY);
    EXPECT_EQ(DeleteFile(u"C:\\data\\sub\\c.bin"), nt::STATUS_SUCCESS);
    EXPECT_EQ(DeleteFile(u"C:\\data\\sub\\c.bin"), nt::STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(RemoveDirectory(u"C:\\data\\sub"), nt::STATUS_SUCCESS);
    EXPECT_EQ(EnumerateDirectory(u"C:\\nothere", entries), nt::STATUS_OBJECT_NAME_NOT_FOUND);
}

// What the layer creates without a descriptor is the caller's own whatever
// the umask lets through: files 0600, the folder asked for 0700, folders
// that were missing above it 0755. What existed keeps its mode.
TEST_F(NtFileTest, WhatItCreatesIsTheCallersOwn)
{
    // With a mask of 0 the modes on disk are the ones the layer asked for. A usual mask such as
    // 022 would hide group and other write bits that should not be requested.
    const UmaskScope noMask(0);
    ASSERT_EQ(::chmod(Posix("data").c_str(), 0755), 0);
    std::ofstream(Posix("data/existing")) << "x";
    ASSERT_EQ(::chmod(Posix("data/existing").c_str(), 0644), 0);
    // FILE_OVERWRITE_IF creates the first name and empties the second, so one pass covers a new
    // file, which gets 0600, and an old one, which keeps 0644.
    for (const std::u16string_view name : {u"C:\\data\\created", u"C:\\data\\existing"}) {
        NTSTATUS status = 0;
        const NtFileHandle h = Open(name, GENERIC_WRITE_RIGHT, FILE_OVERWRITE_IF, &status);
        ASSERT_EQ(status, nt::STATUS_SUCCESS);
        EXPECT_EQ(CloseFile(h), nt::STATUS_SUCCESS);
    }
    ASSERT_EQ(ReplaceFileContents(u"C:\\data\\replaced", "x", 1), nt::STATUS_SUCCESS);
    ASSERT_EQ(CreateDirectory(u"C:\\data\\one"), nt::STATUS_SUCCESS);
    ASSERT_EQ(CreateDirectoryTree(u"C:\\data\\a\\b\\c"), nt::STATUS_SUCCESS);
    const struct {
        const char* path;
        mode_t mode;
    } rows[] = {
        {"data/created", 0600}, {"data/replaced", 0600}, {"data/existing", 0644}, {"data", 0755},
        {"data/one", 0700},     {"data/a", 0755},        {"data/a/b", 0755},      {"data/a/b/c", 0700},
    };
    for (const auto& row : rows) {
        struct stat st {};
        ASSERT_EQ(::stat(Posix(row.path).c_str(), &st), 0) << row.path;
        // 07777 drops the file type bits from st_mode and keeps the permission bits together with
        // setuid, setgid and sticky.
        EXPECT_EQ(st.st_mode & 07777, row.mode) << row.path;
    }
}

TEST_F(NtFileTest, ViewsHoldTheirBytesAndReportAFileThatShrank)
{
    std::string content(200000, 'q');
    content[70000] = 'Z';
    ASSERT_EQ(ReplaceFileContents(u"C:\\data\\m", content.data(), content.size()), nt::STATUS_SUCCESS);
    NTSTATUS status = 0;
    NtFileHandle h = Open(u"C:\\data\\m", GENERIC_READ_RIGHT | GENERIC_WRITE_RIGHT, FILE_OPEN, &status);
    ASSERT_EQ(status, nt::STATUS_SUCCESS);
    NtSectionHandle section = nullptr;
    ASSERT_EQ(CreateSection(&section, h, PAGE_READWRITE), nt::STATUS_SUCCESS);
    std::uint64_t size = 0;
    void* base = nullptr;
    // A view must start at a multiple of 64 KiB, the allocation granularity of Windows. 1000 is
    // not one; 65536 and 131072 are.
    EXPECT_EQ(MapViewOfSection(section, 1000, &size, &base), nt::STATUS_INVALID_PARAMETER);
    size = 8192;
    ASSERT_EQ(MapViewOfSection(section, 65536, &size, &base), nt::STATUS_SUCCESS);
    // The view covers file bytes 65536 to 73727, so file offset 70000 is found at index 4464.
    EXPECT_EQ(static_cast<char*>(base)[70000 - 65536], 'Z');
    static_cast<char*>(base)[0] = 'W';
    EXPECT_EQ(FlushViewOfSection(base), nt::STATUS_SUCCESS);
    char c = 0;
    std::uint32_t n = 0;
    EXPECT_EQ(ReadFile(h, 65536, &c, 1, &n), nt::STATUS_SUCCESS);
    EXPECT_EQ(c, 'W');

    // The file now ends at 100, far before the view's start at 65536. A plain shared mapping would
    // raise SIGBUS on access there; this view keeps its bytes, and the flush reports that they
    // have no place in the file.
    ASSERT_EQ(SetEndOfFile(h, 100), nt::STATUS_SUCCESS);
    EXPECT_EQ(static_cast<char*>(base)[70000 - 65536], 'Z'); // the owned bytes stay readable
    EXPECT_EQ(FlushViewOfSection(base), nt::STATUS_IN_PAGE_ERROR);
    void* second = nullptr;
    size = 4096;
    // The section was made when the file had 200000 bytes, but the mapping is checked against its
    // present size, and 131072 lies beyond the new end.
    EXPECT_EQ(MapViewOfSection(section, 131072, &size, &second), nt::STATUS_IN_PAGE_ERROR);
    EXPECT_EQ(UnmapViewOfSection(base), nt::STATUS_SUCCESS);
    EXPECT_EQ(UnmapViewOfSection(base), nt::STATUS_NOT_MAPPED_DATA);
    EXPECT_EQ(CloseSection(section), nt::STATUS_SUCCESS);
    EXPECT_EQ(CloseFile(h), nt::STATUS_SUCCESS);
}

TEST_F(NtFileTest, WritableSectionNeedsWriteRights)
{
    ASSERT_EQ(ReplaceFileContents(u"C:\\data\\r", "abc", 3), nt::STATUS_SUCCESS);
    NTSTATUS status = 0;
    NtFileHandle h = Open(u"C:\\data\\r", GENERIC_READ_RIGHT, FILE_OPEN, &status);
    ASSERT_EQ(status, nt::STATUS_SUCCESS);
    NtSectionHandle section = nullptr;
    // The page protection is held against the rights of the file handle when the section is made,
    // so a read-only handle cannot lead to a writable view.
    EXPECT_EQ(CreateSection(&section, h, PAGE_READWRITE), nt::STATUS_ACCESS_DENIED);
    ASSERT_EQ(CreateSection(&section, h, PAGE_READONLY), nt::STATUS_SUCCESS);
    // The view outlives both handles.
    EXPECT_EQ(CloseFile(h), nt::STATUS_SUCCESS);
    // A size of 0 asks for everything from the offset to the end. The call writes back the real
    // length, 3, not one rounded up to a page.
    std::uint64_t size = 0;
    void* base = nullptr;
    ASSERT_EQ(MapViewOfSection(section, 0, &size, &base), nt::STATUS_SUCCESS);
    EXPECT_EQ(CloseSection(section), nt::STATUS_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::string(static_cast<char*>(base), 3), "abc");
    EXPECT_EQ(UnmapViewOfSection(base), nt::STATUS_SUCCESS);
}

} // namespace
