/*
 * Tests a file stream over an NT style file layer on a scratch machine, where C:\data is a plain
 * directory of the host. The tests open files through the stream and then compare its answers with
 * what the host file system shows, or change the file behind its back. They cover the rights asked
 * for, share conflicts, owner and mode of new files, reads and writes, mapped views and saved
 * state. Much of it checks that a refused or failed call leaves the file and the output values as
 * they should be.
 */
#include "base/core/NtStatusConversion.h"
#include "base/files/OrnFileStream.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/machine/OrnSecurityDescriptorHolder.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/MachineUsers.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class OrnFileStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the opens, because it decides which host directory the C: paths lead
        // to.
        machine::SetMachineRootForTesting(m_root.Path());
        std::filesystem::create_directories(m_root.Path() + "/drive_c/data");
    }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    // Gives the host path of a file that the streams see as C:\data\name. Access through it
    // bypasses the stream and its share modes.
    std::string Posix(const std::string& name) const { return m_root.Path() + "/drive_c/data/" + name; }

    // Replaces the whole content through the host, so it works even while a stream that shares no
    // writing has the file open. The cached size test depends on this.
    void WriteFile(const std::string& name, const std::string& content) const
    {
        std::ofstream(Posix(name), std::ios::binary) << content;
    }

    // The term i * 7 alone would repeat every 256 bytes, so i / 251 is added to make equal offsets
    // in different blocks differ. Byte 0 is 0, byte 256 is 1 and byte 65536 is 5, so data taken
    // from the wrong window is noticed.
    static std::string Pattern(std::size_t n)
    {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        }
        return s;
    }

    // Asks the file layer, by the stream's own handle, which request created that handle. This
    // shows what Open really asked for, not what the stream remembers.
    static ntfile::CreateRequest RequestOf(OrnFileStream& s)
    {
        std::intptr_t handle = -1;
        EXPECT_EQ(s.GetHandle(&handle), rc::Ok);
        ntfile::CreateRequest request;
        EXPECT_EQ(ntfile::QueryCreateRequest(handle, &request), nt::STATUS_SUCCESS);
        return request;
    }

    TempDir m_root;
};

TEST_F(OrnFileStreamTest, OpenAsksForTheDocumentedRightsAndOptions)
{
    struct Row {
        OrnFileDisposition disposition;
        OrnFileAccess access;
        OrnFileOptions options;
        std::uint32_t rights;
        std::uint32_t createOptions;
    };
    // The rows are best read against each other. Adding read access to an append open adds
    // 0x80000000 to the rights. Delete on close adds 0x10000 to the rights and 0x1000 to the
    // options, and the asynchronous row is the one without option 0x20. Random and sequential
    // access add 0x800 and 0x4, giving 0x824. The file does not exist before the first row, so
    // opening for append has to create it.
    const Row rows[] = {
        {OrnFileOpenForAppend, OrnFileAccessRead | OrnFileAccessWrite, 0, 0x80120114, 0x20},
        {OrnFileOpenForAppend, OrnFileAccessWrite, 0, 0x120114, 0x20},
        {OrnFileOpenAlways, OrnFileAccessRead, 0, 0x80100000, 0x20},
        {OrnFileCreateAlways, OrnFileAccessWrite, 0, 0x40100000, 0x20},
        {OrnFileOpenAlways, OrnFileAccessWrite, OrnFileDeleteOnClose | OrnFileAsynchronous, 0x40110000,
         0x1000},
        {OrnFileOpenAlways, OrnFileAccessRead, OrnFileRandomAccess | OrnFileSequential, 0x80100000, 0x824},
    };
    for (const Row& row : rows) {
        // A new stream for each row, since a write open still held from the row before would
        // conflict with the next one.
        OrnFileStream s;
        ASSERT_EQ(s.Open(u"C:\\data\\f.bin", row.disposition, row.access, OrnFileShareRead, row.options),
                  rc::Ok);
        const ntfile::CreateRequest request = RequestOf(s);
        EXPECT_EQ(request.desiredAccess, row.rights);
        EXPECT_EQ(request.createOptions, row.createOptions);
        EXPECT_EQ(s.IsAsynchronous(), (row.options & OrnFileAsynchronous) != 0);
    }
    OrnFileStream temp;
    // The file must be there while the stream is open and vanish with Close, not earlier.
    ASSERT_EQ(temp.Open(u"C:\\data\\temp.bin", OrnFileCreateNew, OrnFileAccessWrite, 0, OrnFileDeleteOnClose),
              rc::Ok);
    EXPECT_TRUE(std::filesystem::exists(Posix("temp.bin")));
    EXPECT_EQ(temp.Close(), rc::Ok);
    EXPECT_FALSE(std::filesystem::exists(Posix("temp.bin")));
}

TEST_F(OrnFileStreamTest, UnknownDispositionIsRefusedAndReplacesNothing)
{
    WriteFile("keep", "precious");
    OrnFileStream s;
    // 6 stands for no known disposition. The 8 bytes of "precious" must survive, so the value has
    // to be refused before the file is opened or truncated.
    EXPECT_EQ(s.Open(u"C:\\data\\keep", static_cast<OrnFileDisposition>(6), OrnFileAccessWrite, 0, 0),
              rc::BadArgument);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(std::filesystem::file_size(Posix("keep")), 8u);

    EXPECT_NE(s.Open(u"C:\\data\\missing", OrnFileOpenExisting, OrnFileAccessRead, OrnFileShareRead, 0),
              rc::Ok);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(s.CanRead());
    std::intptr_t handle = 0;
    EXPECT_EQ(s.GetHandle(&handle), rc::NoValidHandle);
    // A stream that is not open has no handle to exchange, so the call is refused.
    EXPECT_EQ(s.ReplaceHandle(3), rc::IncompatibleBuffer);
}

TEST_F(OrnFileStreamTest, SizeIsCachedOnlyWhenItCannotChange)
{
    WriteFile("s", "12345");
    OrnFileStream cached;
    // Sharing only reading keeps other streams from writing, so the size may be remembered. The
    // second stream also shares writing and has to ask again each time.
    ASSERT_EQ(cached.Open(u"C:\\data\\s", OrnFileOpenExisting, OrnFileAccessRead, OrnFileShareRead, 0),
              rc::Ok);
    OrnFileStream live;
    ASSERT_EQ(live.Open(u"C:\\data\\s", OrnFileOpenExisting, OrnFileAccessRead,
                        OrnFileShareRead | OrnFileShareWrite, 0),
              rc::Ok);
    EXPECT_TRUE(cached.SizeCacheable());
    EXPECT_FALSE(live.SizeCacheable());
    std::uint64_t size = 0;
    // Reads the size before the file grows. WriteFile then goes around the share modes, which is
    // the only reason the cached 5 and the real 10 can differ here.
    ASSERT_EQ(cached.GetSize(&size), rc::Ok);
    EXPECT_EQ(size, 5u);
    WriteFile("s", "1234567890");
    ASSERT_EQ(cached.GetSize(&size), rc::Ok);
    EXPECT_EQ(size, 5u);
    ASSERT_EQ(live.GetSize(&size), rc::Ok);
    EXPECT_EQ(size, 10u);
}

TEST_F(OrnFileStreamTest, ShareModesRefuseConflictingOpens)
{
    constexpr OrnFileAccess R = OrnFileAccessRead;
    constexpr OrnFileAccess W = OrnFileAccessWrite;
    constexpr OrnFileShare SR = OrnFileShareRead;
    constexpr OrnFileShare SW = OrnFileShareWrite;
    constexpr OrnFileShare SD = OrnFileShareDelete;
    const OrnCode violation = OrnCodeFromHex(0xE0070020);
    // Ties the literal code to the conversion of the NT status, so the table below checks the same
    // value that the file layer's error turns into.
    ASSERT_EQ(violation, ErrorFromNtStatus(nt::STATUS_SHARING_VIOLATION));
    struct Side {
        OrnFileDisposition disposition;
        OrnFileAccess access;
        OrnFileShare share;
        OrnFileOptions options;
        const char16_t* path;
    };
    // The first open must succeed in every row; the expected code belongs to the second one, made
    // while the first is still held.
    struct Row {
        Side first;
        Side second;
        OrnCode expected;
    };
    const char16_t* p = u"C:\\data\\shared";
    // Two opens fit together when each one's access is covered by the other's share mode. For
    // example, a first open that writes and shares reading admits a reader, but only if that
    // reader shares writing: with SR alone it is refused, with SR | SW it is accepted.
    const Row rows[] = {
        // Readers that share reading.
        {{OrnFileOpenExisting, R, SR, 0, p}, {OrnFileOpenExisting, R, SR, 0, p}, rc::Ok},
        // A writer while a reader does not share writing, and the reverse.
        {{OrnFileOpenExisting, R, SR, 0, p}, {OrnFileOpenExisting, W, SR | SW, 0, p}, violation},
        {{OrnFileOpenExisting, R, SR | SW, 0, p}, {OrnFileOpenExisting, W, SR | SW, 0, p}, rc::Ok},
        {{OrnFileOpenExisting, W, SR, 0, p}, {OrnFileOpenExisting, R, SR, 0, p}, violation},
        {{OrnFileOpenExisting, W, SR, 0, p}, {OrnFileOpenExisting, R, SR | SW, 0, p}, rc::Ok},
        // The second open must share what the first has.
        {{OrnFileOpenExisting, R, SR | SW, 0, p}, {OrnFileOpenExisting, W, SW, 0, p}, violation},
        {{OrnFileOpenExisting, R | W, SR | SW, 0, p}, {OrnFileOpenExisting, R, SR | SW, 0, p}, rc::Ok},
        {{OrnFileOpenExisting, W, 0, 0, p}, {OrnFileOpenExisting, R, SR | SW | SD, 0, p}, violation},
        // Append rights count as writing.
        {{OrnFileOpenForAppend, W, SR, 0, p}, {OrnFileOpenExisting, W, SR | SW, 0, p}, violation},
        {{OrnFileOpenForAppend, W, SR | SW, 0, p}, {OrnFileOpenExisting, R, SR, 0, p}, violation},
        // Delete on close adds the delete right, which needs delete sharing.
        {{OrnFileOpenExisting, R, SR, 0, p},
         {OrnFileOpenExisting, R, SR, OrnFileDeleteOnClose, p},
         violation},
        {{OrnFileOpenExisting, R, SR | SD, 0, p},
         {OrnFileOpenExisting, R, SR, OrnFileDeleteOnClose, p},
         rc::Ok},
        // An open without rights takes no part.
        {{OrnFileOpenExisting, 0, 0, 0, p}, {OrnFileOpenExisting, W, 0, 0, p}, rc::Ok},
        // The same file under another spelling of its name.
        {{OrnFileOpenExisting, R, SR, 0, p},
         {OrnFileOpenExisting, W, SR | SW, 0, u"c:\\DATA\\SHARED"},
         violation},
        // A refused truncating or creating open changes nothing.
        {{OrnFileOpenExisting, R, SR, 0, p}, {OrnFileCreateAlways, W, SR, 0, p}, violation},
        {{OrnFileOpenExisting, R, SR, 0, p}, {OrnFileTruncateExisting, W, SR | SW, 0, p}, violation},
    };
    int index = 0;
    for (const Row& row : rows) {
        // Written anew for each row, because a row may have deleted the file on close or emptied
        // it when the open was repeated.
        WriteFile("shared", "contents");
        OrnFileStream first;
        ASSERT_EQ(first.Open(row.first.path, row.first.disposition, row.first.access, row.first.share,
                             row.first.options),
                  rc::Ok)
            << index;
        OrnFileStream second;
        EXPECT_EQ(second.Open(row.second.path, row.second.disposition, row.second.access, row.second.share,
                              row.second.options),
                  row.expected)
            << index;
        EXPECT_EQ(second.IsOpen(), row.expected == rc::Ok) << index;
        if (row.expected != rc::Ok) {
            // Still the 8 bytes of "contents", which shows that the share check comes before any
            // truncation.
            EXPECT_EQ(std::filesystem::file_size(Posix("shared")), 8u) << index;
            // Once the first handle is gone the same open goes through.
            EXPECT_EQ(first.Close(), rc::Ok);
            // Repeating the identical open proves that the first handle was the sole reason for
            // the refusal, and that the failed attempt left the second stream usable.
            EXPECT_EQ(second.Open(row.second.path, row.second.disposition, row.second.access,
                                  row.second.share, row.second.options),
                      rc::Ok)
                << index;
        }
        EXPECT_EQ(second.Close(), rc::Ok);
        // In the refused rows the first stream is already closed, so Close must also answer Ok on
        // a closed stream.
        EXPECT_EQ(first.Close(), rc::Ok);
        ++index;
    }
}

TEST_F(OrnFileStreamTest, DescriptorGivesACreatedFileItsOwnerAndMode)
{
    const uid_t me = geteuid();
    struct Row {
        const char* name;
        std::string ownerSid;   // empty: no owner in the descriptor
        std::uint32_t readMask; // allowed to authenticated users (0: no such entry)
        mode_t mode;
        uid_t owner;
    };
    // The expected mode comes from the owner plus what the broad group may read. No group entry
    // gives 0600 and a read right gives 0640. The last row grants 0x10000000 as well as reading
    // and still ends at 0640, not 0660. A descriptor without an owner leaves the file with the
    // current user.
    const Row rows[] = {
        {"own", machine::MachineUsers::SidOfUid(me), 0, 0600, me},
        {"noowner", "", 0, 0600, me},
        {"groupread", machine::MachineUsers::SidOfUid(me), 0x80000000u, 0640, me},
        // Write rights for a broad group never make the file group-writable.
        {"groupwrite", machine::MachineUsers::SidOfUid(me), 0x40000000u | 0x2u, 0600, me},
        {"groupall", "", 0x10000000u | 0x80000000u, 0640, me},
    };
    for (const Row& row : rows) {
        OrnSecurityDescriptorHolder descriptor;
        // Each descriptor carries this entry, and the rows that have no other still expect 0600,
        // so it must not widen the mode.
        ASSERT_TRUE(descriptor.AddDaclAce(22, 0x10000000u, 0, 0)); // LocalSystem: all
        if (!row.ownerSid.empty()) {
            ASSERT_TRUE(descriptor.Owner().InitializeFromString(row.ownerSid));
        }
        if (row.readMask != 0) {
            ASSERT_TRUE(descriptor.AddDaclAce(18, row.readMask, 0, 0));
        }
        const std::u16string path =
            u"C:\\data\\" + std::u16string(row.name, row.name + std::strlen(row.name));
        OrnFileStream s;
        // Create new fails on an existing file, so each row needs its own name. The descriptor
        // matters only for a file that this open creates.
        ASSERT_EQ(s.Open(path, OrnFileCreateNew, OrnFileAccessWrite, OrnFileShareRead, 0, &descriptor),
                  rc::Ok)
            << row.name;
        struct stat st {};
        ASSERT_EQ(stat(Posix(row.name).c_str(), &st), 0);
        // The mask removes the file type bits and keeps the permission and special bits, so a
        // stray special bit would fail the comparison too.
        EXPECT_EQ(st.st_mode & 07777, row.mode) << row.name;
        EXPECT_EQ(st.st_uid, row.owner) << row.name;
    }

    // The descriptor's owner when it names another user (root may hand the
    // file over; anybody else is refused and leaves no file behind).
    OrnSecurityDescriptorHolder other;
    // Any user id other than the current one will do; no account with it has to exist for the
    // numeric owner check.
    ASSERT_TRUE(other.Owner().InitializeFromString(machine::MachineUsers::SidOfUid(me + 4321)));
    OrnFileStream s;
    const OrnCode code =
        s.Open(u"C:\\data\\given", OrnFileCreateAlways, OrnFileAccessWrite, OrnFileShareRead, 0, &other);
    struct stat st {};
    if (me == 0) {
        ASSERT_EQ(code, rc::Ok);
        ASSERT_EQ(stat(Posix("given").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, me + 4321);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else {
        EXPECT_EQ(code, ErrorFromErrno(EPERM));
        EXPECT_NE(stat(Posix("given").c_str(), &st), 0);
    }
    // Frees the stream for the next open. In the refused case it never opened, and Close still
    // answers Ok.
    EXPECT_EQ(s.Close(), rc::Ok);

    // An existing file keeps its own owner and mode, even when truncated.
    WriteFile("existing", "old");
    // Sets the mode explicitly so that the umask has no influence, and picks one that differs from
    // the 0600 a new file would get.
    ASSERT_EQ(chmod(Posix("existing").c_str(), 0644), 0);
    OrnSecurityDescriptorHolder mine;
    ASSERT_TRUE(mine.Owner().InitializeFromString(machine::MachineUsers::SidOfUid(me)));
    ASSERT_EQ(
        s.Open(u"C:\\data\\existing", OrnFileCreateAlways, OrnFileAccessWrite, OrnFileShareRead, 0, &mine),
        rc::Ok);
    ASSERT_EQ(stat(Posix("existing").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(OrnFileStreamTest, ReadsWritesAndEndOfData)
{
    OrnFileStream s;
    ASSERT_EQ(s.Open(u"C:\\data\\rw", OrnFileCreateNew, OrnFileAccessRead | OrnFileAccessWrite,
                     OrnFileShareRead, 0),
              rc::Ok);
    const std::string content = Pattern(1000);
    std::uint64_t n = 0;
    ASSERT_EQ(s.Write(content.data(), content.size(), &n), rc::Ok);
    EXPECT_EQ(n, 1000u);
    // Write moves the stream's own position, unlike the ReadAt and WriteAt calls below, which name
    // their offset.
    EXPECT_EQ(s.Position(), 1000);

    char buf[100];
    // At the exact end nothing can be read, which is EndOfData with a count of 0.
    EXPECT_EQ(s.ReadAt(1000, buf, 100, &n), rc::EndOfData);
    EXPECT_EQ(n, 0u);
    // 1000 - 960 leaves 40 of the 100 bytes wanted. The caller gets them together with ShortRead
    // and the real count.
    EXPECT_EQ(s.ReadAt(960, buf, 100, &n), rc::ShortRead);
    EXPECT_EQ(n, 40u);
    EXPECT_EQ(std::string(buf, 40), content.substr(960));
    // The same partial read without a count pointer. The caller could not learn that only 40 bytes
    // are valid, so the result is EndOfData.
    EXPECT_EQ(s.ReadAt(960, buf, 100, nullptr), rc::EndOfData);
    EXPECT_EQ(s.ReadAt(-1, buf, 1, &n), rc::BadArgument);
    EXPECT_EQ(s.WriteAt(-1, buf, 1, &n), rc::BadArgument);
    // The offset itself is valid, but adding 2 bytes goes past the largest 64 bit signed value, so
    // the range must be refused before it wraps.
    EXPECT_EQ(s.WriteAt(std::numeric_limits<std::int64_t>::max() - 1, buf, 2, &n), rc::BadArgument);

    ASSERT_EQ(s.Seek(10, kOrnSeekBegin), rc::Ok);
    ASSERT_EQ(s.Read(buf, 5, nullptr), rc::Ok);
    EXPECT_EQ(std::string(buf, 5), content.substr(10, 5));
    EXPECT_EQ(s.Position(), 15);
    // Shrinks the file from 1000 to 20 bytes. The size asked for next must be the new one, even
    // though the stream does not share writing.
    ASSERT_EQ(s.SetSize(20), rc::Ok);
    std::uint64_t size = 0;
    ASSERT_EQ(s.GetSize(&size), rc::Ok);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(s.Close(), rc::Ok);
    EXPECT_EQ(std::filesystem::file_size(Posix("rw")), 20u);

    OrnFileStream readOnly;
    ASSERT_EQ(readOnly.Open(u"C:\\data\\rw", OrnFileOpenExisting, OrnFileAccessRead, OrnFileShareRead, 0),
              rc::Ok);
    EXPECT_TRUE(readOnly.CanRead());
    EXPECT_FALSE(readOnly.CanWrite());
    EXPECT_TRUE(OrnFailed(readOnly.WriteAt(0, "x", 1, &n)));
}

TEST_F(OrnFileStreamTest, ViewWindowsAreAlignedAndClipped)
{
    const std::string content = Pattern(1 << 20);
    WriteFile("big", content);
    OrnFileStream s;
    ASSERT_EQ(s.Open(u"C:\\data\\big", OrnFileOpenExisting, OrnFileAccessRead, OrnFileShareRead, 0), rc::Ok);
    IOrnStreamView* view = nullptr;
    // The window starts at a multiple of 65536 and its size is rounded up to whole 4096 byte
    // pages. Offset 70000 rounds down to 65536; the range ends at 70010, which is 4474 bytes into
    // the window, so 8192 bytes are mapped. FirstByte still points at the wanted offset 70000, not
    // at the start of the window.
    ASSERT_EQ(s.MapView(70000, 10, OrnStreamViewReceiver(&view), true), rc::Ok);
    EXPECT_EQ(view->viewOffset, 65536u);
    EXPECT_EQ(view->viewSize, 8192u);
    EXPECT_EQ(view->offset, 70000);
    EXPECT_EQ(view->length, 10u);
    EXPECT_EQ(view->reachesEnd, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(view->FirstByte()), 10), content.substr(70000, 10));
    EXPECT_EQ(s.ViewCount(), 1u);

    // A length of 0 means up to the end of the file. The window is then 1048576 - 65536 = 983040
    // bytes and the usable length 1048576 - 70000 = 978576.
    ASSERT_EQ(s.MapView(70000, 0, OrnStreamViewReceiver(&view), true), rc::Ok);
    EXPECT_EQ(view->viewOffset, 65536u);
    EXPECT_EQ(view->viewSize, (1u << 20) - 65536u);
    EXPECT_EQ(view->reachesEnd, 1);
    EXPECT_EQ(view->length, (1u << 20) - 70000u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(view->FirstByte()), view->length), content.substr(70000));
    EXPECT_EQ(s.ViewCount(), 1u); // the first view went when the holder took the second
    view->Release();
    EXPECT_EQ(s.ViewCount(), 0u);
    EXPECT_FALSE(s.HasSection()); // the last view closes the section

    // An offset equal to the size leaves nothing to map, so it is EndOfData and not an empty view.
    EXPECT_EQ(s.MapView(1 << 20, 0, OrnStreamViewReceiver(&view), true), rc::EndOfData);

    WriteFile("small", Pattern(5000));
    OrnFileStream small;
    ASSERT_EQ(small.Open(u"C:\\data\\small", OrnFileOpenExisting, OrnFileAccessRead, OrnFileShareRead, 0),
              rc::Ok);
    view = nullptr;
    ASSERT_EQ(small.MapView(0, 0, OrnStreamViewReceiver(&view), false), rc::Ok);
    EXPECT_EQ(view->viewOffset, 0u);
    // Clipped to the 5000 bytes of the file instead of being rounded up to 8192.
    EXPECT_EQ(view->viewSize, 5000u);
    EXPECT_EQ(view->reachesEnd, 1);
    // The last argument of MapView asked for a writable view, but the stream's missing write
    // access decides.
    EXPECT_EQ(view->readOnly, 1); // the stream cannot write
    view->Release();
}

TEST_F(OrnFileStreamTest, WritableViewsWriteBackWhenReleased)
{
    WriteFile("w", Pattern(10000));
    OrnFileStream s;
    ASSERT_EQ(s.Open(u"C:\\data\\w", OrnFileOpenExisting, OrnFileAccessRead | OrnFileAccessWrite,
                     OrnFileShareRead, 0),
              rc::Ok);
    IOrnStreamView* view = nullptr;
    ASSERT_EQ(s.MapView(100, 3, OrnStreamViewReceiver(&view), false), rc::Ok);
    EXPECT_EQ(view->readOnly, 0);
    // Changes only the mapped memory. There is no Flush here, so the bytes can reach the file only
    // through Release.
    std::memcpy(view->FirstByte(), "XYZ", 3);
    view->Release();
    char buf[3];
    // Reads through the file and not through the view, which no longer exists at this point.
    ASSERT_EQ(s.ReadAt(100, buf, 3, nullptr), rc::Ok);
    EXPECT_EQ(std::string(buf, 3), "XYZ");
}

TEST_F(OrnFileStreamTest, FileTruncatedUnderAViewGivesErrorCodesNotACrash)
{
    const std::string content = Pattern(300000);
    WriteFile("t", content);
    OrnFileStream reader;
    ASSERT_EQ(reader.Open(u"C:\\data\\t", OrnFileOpenExisting, OrnFileAccessRead, OrnFileShareRead, 0),
              rc::Ok);
    IOrnStreamView* view = nullptr;
    ASSERT_EQ(reader.MapView(0, 0, OrnStreamViewReceiver(&view), true), rc::Ok);
    // Shrinks the file through the host while the view is held, which the stream has no way to
    // notice.
    std::filesystem::resize_file(Posix("t"), 1000);

    // The held view still reads its bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(view->FirstByte()) + 200000, 5), content.substr(200000, 5));
    // The reader's size is cached from before; a new window beyond the new end
    // cannot be brought in.
    IOrnStreamView* second = nullptr;
    // The window would start at 196608, far behind the new end at 1000. The old cached size still
    // allows the request, so the error has to come from bringing in the data, and the output
    // pointer must stay null.
    EXPECT_EQ(reader.MapView(200000, 10, OrnStreamViewReceiver(&second), true), rc::InPageError);
    EXPECT_EQ(second, nullptr);
    view->Release();
    // The reader does not share writing: the writer gets its own round.
    EXPECT_EQ(reader.Close(), rc::Ok);

    WriteFile("t", content);
    OrnFileStream writer;
    ASSERT_EQ(writer.Open(u"C:\\data\\t", OrnFileOpenExisting, OrnFileAccessRead | OrnFileAccessWrite,
                          OrnFileShareRead | OrnFileShareWrite, 0),
              rc::Ok);
    IOrnStreamView* writable = nullptr;
    // 131072 is twice 65536, so the view begins exactly at the start of its window, and the whole
    // window lies behind the end once the file is cut.
    ASSERT_EQ(writer.MapView(131072, 100, OrnStreamViewReceiver(&writable), false), rc::Ok);
    ASSERT_EQ(std::filesystem::exists(Posix("t")), true);
    std::filesystem::resize_file(Posix("t"), 1000);
    // Writing the window back would resurrect truncated bytes: refused.
    EXPECT_EQ(writable->Flush(), rc::InPageError);
    // Release normally writes a writable view back. Here it must skip that as Flush did, or the
    // file would grow beyond 1000 bytes again.
    writable->Release();
    EXPECT_EQ(std::filesystem::file_size(Posix("t")), 1000u);
}

// Stands in for a handle transport. It keeps marshalled handles in a queue and gives them back in
// the same order, without duplicating them, so both sides end up with the same number. The
// asynchronous calls are not implemented, so only synchronous saving and loading can use it.
struct RecordingMarshaler : IOrnHandleMarshaler {
    void* QueryInterface(std::uint32_t, std::uint32_t, std::uint32_t*) override { return nullptr; }
    OrnCode UnmarshalHandle(std::intptr_t* handle, void*) override
    {
        // An empty queue answers with an error, so a load that wrongly asks for a handle fails
        // visibly.
        if (handles.empty()) {
            return rc::EndOfData;
        }
        *handle = handles.front();
        handles.erase(handles.begin());
        return rc::Ok;
    }
    OrnResult UnmarshalHandleAsync(std::intptr_t*, void*) override
    {
        return OrnResult::Error(rc::NotImplemented);
    }
    OrnCode MarshalHandle(std::intptr_t handle, void*) override
    {
        handles.push_back(handle);
        return rc::Ok;
    }
    OrnResult MarshalHandleAsync(std::intptr_t, void*) override
    {
        return OrnResult::Error(rc::NotImplemented);
    }
    std::vector<std::intptr_t> handles;
};

TEST_F(OrnFileStreamTest, SavedStateLayoutAndFlagChecks)
{
    WriteFile("st", "abc");
    OrnFileStream s;
    ASSERT_EQ(s.Open(u"C:\\data\\st", OrnFileOpenExisting, OrnFileAccessRead, OrnFileShareRead, 0), rc::Ok);
    std::uint64_t size = 0;
    // Fetches the size before saving, so that a cached size is there to go into the state.
    ASSERT_EQ(s.GetSize(&size), rc::Ok);
    OrnMemoryStream state;
    RecordingMarshaler marshaler;
    ASSERT_EQ(s.SaveState(&state, &marshaler, 0), rc::Ok);
    const std::vector<std::uint8_t> bytes(state.Data(), state.Data() + state.Size());
    // Two tag bytes come first, then a body of 30 bytes. The byte at offset 2 tells that a file
    // handle was saved, and the 3 at offset 23 is the low byte of the size of "abc". The handle's
    // number is not in the state; it travels through the marshaler.
    const std::vector<std::uint8_t> expected = {4, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 1, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
    ASSERT_EQ(marshaler.handles.size(), 1u);

    // Loading takes the handle back (the reader consumed the tag).
    ASSERT_EQ(state.Seek(2, 0), rc::Ok);
    OrnFileStream loaded;
    ASSERT_EQ(loaded.LoadState(&state, &marshaler, 0), rc::Ok);
    std::intptr_t handle = -1;
    EXPECT_EQ(loaded.GetHandle(&handle), rc::Ok);
    // Both streams now name one handle; only one may close it.
    std::intptr_t original = -1;
    ASSERT_EQ(s.GetHandle(&original), rc::Ok);
    EXPECT_EQ(handle, original);
    ASSERT_EQ(loaded.GetSize(&size), rc::Ok); // cached, as saved
    EXPECT_EQ(size, 3u);
    RecordingMarshaler none;
    ASSERT_EQ(state.Seek(2, 0), rc::Ok);
    // A copy of the body without the tag, so its offsets are 2 lower than in the expected bytes
    // above.
    std::vector<std::uint8_t> detached(bytes.begin() + 2, bytes.end());
    detached[0] = 0; // no file handle
    OrnMemoryStream in(detached.data(), detached.size());
    // The marshaler is empty and would fail if asked, so Ok shows that no handle was requested.
    // The stream, open until now, must end up closed.
    ASSERT_EQ(loaded.LoadState(&in, &none, 0), rc::Ok);
    EXPECT_FALSE(loaded.IsOpen());

    // Offsets in the body of bytes that may hold only 0 or 1. For example, 19 is offset 21 of the
    // full state and 29 is its last byte. Each is set to 2 in a fresh copy, so one bad flag alone
    // has to be enough for the refusal.
    for (std::size_t flagAt : {0u, 1u, 19u, 20u, 29u}) {
        std::vector<std::uint8_t> bad(detached);
        bad[flagAt] = 2;
        OrnMemoryStream badIn(bad.data(), bad.size());
        OrnFileStream target;
        EXPECT_EQ(target.LoadState(&badIn, &none, 0), rc::BadStateFlag) << flagAt;
    }
}

TEST_F(OrnFileStreamTest, ModuleFileOpenerOpensPlainPathsAndNeedsAModuleOnADrive)
{
    WriteFile("m", "module data");
    OrnModuleFileOpener opener;
    // With false as the third argument the path is used as it stands. With true, further down, it
    // is taken relative to the module, which is why the bare name "m" is enough there.
    ASSERT_EQ(opener.Open(u"C:\\data\\m", OrnFileOpenExisting, false, OrnFileAccessRead, OrnFileShareRead, 0),
              rc::Ok);
    char buf[6];
    ASSERT_EQ(opener.GetStream()->Read(buf, 6, nullptr), rc::Ok);
    EXPECT_EQ(std::string(buf, 6), "module");
    EXPECT_EQ(opener.Close(), rc::Ok);
    // This test program does not live below a drive of the scratch machine.
    EXPECT_TRUE(
        OrnFailed(opener.Open(u"m", OrnFileOpenExisting, true, OrnFileAccessRead, OrnFileShareRead, 0)));
}

} // namespace
