/*
 * Stores blobs as files whose bytes are XORed with a built-in key by file position, so that any
 * range can be unscrambled by itself. A write fills a temporary file in the current folder, then
 * flushes, closes, renames and syncs the folder, in that order. A read goes through
 * ResolveReadPath, which prefers the current folder over the legacy one, and OpenForReading, whose
 * handle passes either to a full read or to a CQDataFileReader that serves positioned reads
 * through a window. Exceptions thrown while paths are built are caught in the public wrappers
 * around the Unguarded bodies.
 */
#include "storage/CQDataFileStore.h"

#include "base/core/NtStatusConversion.h"
#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/streams/OrnXorStream.h"
#include "document/Utf16Order.h"
#include "platform/machine/OrnEnvironment.h"
#include "platform/nt/NtFile.h"
#include "platform/nt/PathConversion.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <set>
#include <string>
#include <unistd.h>

static constexpr char16_t kOrnLogFileId[] = u"{6C1E0B52-93A4-4D7F-8E26-1F5B7A3C9D40}";

namespace {

// Every data file is scrambled with the built-in key from its first byte.
OrnCode KeyFileScramble(OrnScrambleState& scramble)
{
    // XOR with the same key undoes itself, so the write path and both read paths prepare their
    // state here. Callers test the code before they scramble a byte.
    const OrnCode code = SetBuiltInScrambleKey(scramble);
    scramble.keyed = 1;
    return code;
}

// Must stay in lower case: HasExtension lowers the file's letters and compares them with this text
// as it stands.
constexpr std::u16string_view kExtension = u".qsd";
// This suffix and the next are appended after ".qsd", so a temporary file left by a crash or a
// file set aside no longer ends in the extension, and Enumerate passes over it.
constexpr std::u16string_view kTempSuffix = u".tmp";
constexpr std::u16string_view kAsideSuffix = u".bad";
constexpr std::uint32_t kLocalAppDataFolder = 21;
// The well-known SID of LocalSystem. The data folder is looked up for this account, whichever
// account the process runs under.
constexpr std::u16string_view kLocalSystemSid = u"S-1-5-18";
// Scrambled bytes go to the file in pieces of this size: large enough that
// the write calls cost nothing next to the disk, small enough that no
// second copy of a large blob is made.
constexpr std::size_t kChunk = 1 << 20;

std::u16string Combine(std::u16string_view folder, std::u16string_view name)
{
    std::u16string path(folder);
    // Adds a separator only where one is missing: "C:\Data" and "C:\Data\" both give
    // "C:\Data\x.qsd" for "x.qsd". An empty folder gives the bare name.
    if (!path.empty() && path.back() != u'\\') {
        path += u'\\';
    }
    path += name;
    return path;
}

// "*.qsd" as the file system matches it: without regard to letter case.
bool HasExtension(std::u16string_view file)
{
    if (file.size() < kExtension.size()) {
        return false;
    }
    const std::u16string_view tail = file.substr(file.size() - kExtension.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char16_t c = tail[i];
        // Folding A to Z is enough because the extension holds only ASCII letters: "a.QSD"
        // matches, "a.qsd.tmp" does not.
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
        if (c != kExtension[i]) {
            return false;
        }
    }
    return true;
}

// A blob name names one file in the folder: no folder separators, no drive,
// not "." or "..", not empty.
bool IsBlobName(const char16_t* name)
{
    if (name == nullptr) {
        return false;
    }
    const std::u16string_view text(name);
    // Only the whole name is compared with the dots, so "a..b" passes, while "..\a" is refused
    // below for its separator.
    if (text.empty() || text == u"." || text == u"..") {
        return false;
    }
    return text.find_first_of(u"\\/:") == std::u16string_view::npos;
}

std::u16string FileName(std::u16string_view name)
{
    std::u16string file(name);
    file += kExtension;
    return file;
}

// Makes the rename of a file in the folder durable.
OrnCode SyncFolder(std::u16string_view folder)
{
    std::string posix;
    const NTSTATUS status = WindowsPathToPosix(folder, posix);
    if (status != nt::STATUS_SUCCESS) {
        return ErrorFromNtStatus(status);
    }
    // POSIX syncs a directory through a descriptor of its own, for which read access is enough.
    // O_DIRECTORY makes the open fail if the path is something other than a folder.
    const int fd = ::open(posix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return ErrorFromErrno(errno);
    }
    const int result = ::fsync(fd);
    // Saved before close, which may overwrite errno and hide why the sync failed.
    const int err = errno;
    ::close(fd);
    return result == 0 ? rc::Ok : ErrorFromErrno(err);
}

// XOR with the key from `position`, eight bytes at a time: the result is
// that of XorBuffer, at the speed of the disk.
void ScrambleChunk(const OrnScrambleState& state, std::uint64_t position, std::uint8_t* destination,
                   const std::uint8_t* source, std::size_t length)
{
    // The fast path relies on the fixed key length for its pattern buffer; a key of another length
    // goes through the general XorBuffer instead.
    const std::vector<std::uint8_t>& key = state.readKey;
    if (key.size() != kOrnScrambleKeySize) {
        XorBuffer(state, static_cast<std::int64_t>(position), destination, source, length);
        return;
    }
    // The key twice over, so that eight bytes from any key position are
    // contiguous.
    std::uint8_t pattern[2 * kOrnScrambleKeySize];
    std::memcpy(pattern, key.data(), kOrnScrambleKeySize);
    std::memcpy(pattern + kOrnScrambleKeySize, key.data(), kOrnScrambleKeySize);
    // The key position follows from the file position alone. Pieces may therefore be handled in
    // any order and size, provided the caller passes the true file offset of the first byte.
    std::size_t k = static_cast<std::size_t>(position % kOrnScrambleKeySize);
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::uint64_t mask;
        // memcpy allows unaligned buffers, and byte order does not matter because both words are
        // loaded and stored the same way. Source and destination may be the same buffer, since
        // each word is loaded before it is stored; the readers rely on that.
        std::memcpy(&word, source + i, 8);
        std::memcpy(&mask, pattern + k, 8);
        word ^= mask;
        std::memcpy(destination + i, &word, 8);
        k += 8;
        // One subtraction is enough as long as the key has at least eight bytes. With a key of K
        // bytes and k = K - 3, the mask takes the last three key bytes and the first five, k
        // becomes K + 5, and the next word starts at key byte 5.
        if (k >= kOrnScrambleKeySize) {
            k -= kOrnScrambleKeySize;
        }
    }
    // The last zero to seven bytes, continuing at the key position the word loop stopped at.
    for (; i < length; ++i) {
        destination[i] = source[i] ^ pattern[k];
        if (++k == kOrnScrambleKeySize) {
            k = 0;
        }
    }
}

// Closes a file handle on every way out of a scope. Close may be called early to see its status;
// it forgets the handle even when closing fails, so the destructor does not close it a second
// time. Release is for handing the handle to a new owner.
class HandleCloser {
public:
    explicit HandleCloser(NtFileHandle handle) : m_handle(handle) {}
    ~HandleCloser() { Close(); }
    NTSTATUS Close()
    {
        if (m_handle == ntfile::kInvalidHandle) {
            return nt::STATUS_SUCCESS;
        }
        const NTSTATUS status = ntfile::CloseFile(m_handle);
        m_handle = ntfile::kInvalidHandle;
        return status;
    }

    // The handle is the caller's from now on.
    void Release() { m_handle = ntfile::kInvalidHandle; }

private:
    NtFileHandle m_handle;
};

} // namespace

// Touches no file: the folders are worked out and created by the calls that need them. The logger
// is only pointed to, so it must outlive the store.
CQDataFileStore::CQDataFileStore(OrnLogger* logger, std::u16string baseFolder)
    : m_logger(logger), m_baseFolder(std::move(baseFolder))
{
}

// Paths are standard strings: a failed allocation while one is built is
// answered as 0xE0010001 by each public call.
OrnCode CQDataFileStore::CurrentFolder(std::u16string& out) const
{
    return OrnCallGuarded([&] { return CurrentFolderUnguarded(out); });
}

OrnCode CQDataFileStore::LegacyFolder(std::u16string& out) const
{
    return OrnCallGuarded([&] { return LegacyFolderUnguarded(out); });
}

OrnCode CQDataFileStore::WriteBytes(const char16_t* name, const std::uint8_t* data, std::uint64_t size)
{
    return OrnCallGuarded([&] { return WriteBytesUnguarded(name, data, size); });
}

OrnCode CQDataFileStore::Read(const char16_t* name, std::vector<std::uint8_t>& bytes)
{
    return OrnCallGuarded([&] { return ReadUnguarded(name, bytes); });
}

OrnCode CQDataFileStore::OpenReader(const char16_t* name, std::unique_ptr<CQDataFileReader>& reader)
{
    return OrnCallGuarded([&] { return OpenReaderUnguarded(name, reader); });
}

OrnCode CQDataFileStore::Delete(const char16_t* name)
{
    return OrnCallGuarded([&] { return DeleteUnguarded(name); });
}

OrnCode CQDataFileStore::Enumerate(std::vector<std::u16string>& names)
{
    return OrnCallGuarded([&] { return EnumerateUnguarded(names); });
}

OrnCode CQDataFileStore::SetAside(const char16_t* name, std::u16string* movedTo)
{
    return OrnCallGuarded([&] { return SetAsideUnguarded(name, movedTo); });
}

// A base folder given at construction wins; otherwise the machine is asked anew on each call, as
// the answer is not kept. A failed lookup is logged here, so callers just pass the code on.
OrnCode CQDataFileStore::BaseFolder(std::u16string& out) const
{
    if (!m_baseFolder.empty()) {
        out = m_baseFolder;
        return rc::Ok;
    }
    const OrnCode code = OrnEnvironment::GetSpecialFolderForUser(kLocalAppDataFolder, out, kLocalSystemSid);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQDataFileStore::CurrentFolderUnguarded(std::u16string& out) const
{
    // Built from a local copy so that out changes only on success.
    std::u16string base;
    const OrnCode code = BaseFolder(base);
    if (OrnSucceeded(code)) {
        out = Combine(base, u"Orn\\Qev");
    }
    return code;
}

OrnCode CQDataFileStore::LegacyFolderUnguarded(std::u16string& out) const
{
    std::u16string base;
    const OrnCode code = BaseFolder(base);
    if (OrnSucceeded(code)) {
        out = Combine(base, u"ORN QEV");
    }
    return code;
}

// Goes through the virtual WriteBytes, so a derived class that overrides that one also receives
// these calls. An empty vector may give a null pointer, which is accepted there because the size
// is 0.
OrnCode CQDataFileStore::Write(const char16_t* name, const std::vector<std::uint8_t>& bytes)
{
    return WriteBytes(name, bytes.data(), bytes.size());
}

OrnCode CQDataFileStore::WriteBytesUnguarded(const char16_t* name, const std::uint8_t* data,
                                             std::uint64_t size)
{
    if (!IsBlobName(name) || (data == nullptr && size != 0)) {
        return rc::BadArgument;
    }
    std::u16string folder;
    OrnCode code = CurrentFolder(folder);
    if (OrnFailed(code)) {
        return code;
    }
    NTSTATUS status = ntfile::CreateDirectoryTree(folder);
    // A failure to create the tree does not matter if the folder is there anyway, so only a folder
    // that is still absent stops the write.
    if (status != nt::STATUS_SUCCESS && !ntfile::PathExists(folder)) {
        code = ErrorFromNtStatus(status);
        ORN_LOG_ERROR(m_logger, folder, OrnLogResult{code});
        return code;
    }
    const std::u16string path = Combine(folder, FileName(name));
    const std::u16string temp = path + std::u16string(kTempSuffix);

    // Others may read the temporary file but not write it: a second writer
    // of the same blob fails here instead of interleaving its bytes.
    ntfile::CreateRequest request;
    request.desiredAccess = ntfile::GENERIC_WRITE_RIGHT;
    request.shareAccess = ntfile::FILE_SHARE_READ;
    // Creates the temporary file or empties an existing one, so a leftover from an interrupted
    // write neither blocks this one nor leaves old bytes behind its end.
    request.disposition = ntfile::FILE_OVERWRITE_IF;
    NtFileHandle handle = ntfile::kInvalidHandle;
    status = ntfile::CreateFile(&handle, temp, request);
    if (status != nt::STATUS_SUCCESS) {
        code = ErrorFromNtStatus(status);
        ORN_LOG_ERROR(m_logger, temp, OrnLogResult{code});
        return code;
    }
    HandleCloser closer(handle);

    OrnScrambleState scramble;
    // From here on failures are gathered in code instead of returned, so that each of them reaches
    // the common cleanup that closes and deletes the temporary file.
    code = KeyFileScramble(scramble);
    std::vector<std::uint8_t> chunk;
    try {
        // A small blob gets a buffer of just its size. The exception is caught here because one
        // that left the function would skip the deletion of the temporary file.
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size)));
    } catch (const std::bad_alloc&) {
        code = rc::OutOfMemory;
    }
    std::uint64_t offset = 0;
    // A blob of 2.5 MiB is written as pieces of 1 MiB, 1 MiB and 0.5 MiB. The scrambled bytes go
    // into chunk, so the caller's data is never changed. An empty blob skips the loop and becomes
    // an empty file.
    while (OrnSucceeded(code) && offset < size) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - offset));
        ScrambleChunk(scramble, offset, chunk.data(), data + offset, length);
        std::uint32_t written = 0;
        status = ntfile::WriteFile(handle, static_cast<std::int64_t>(offset), chunk.data(),
                                   static_cast<std::uint32_t>(length), &written);
        // A write that reports success but took fewer bytes also counts as a failure, since the
        // file would otherwise have a gap.
        if (status != nt::STATUS_SUCCESS || written != length) {
            code = status != nt::STATUS_SUCCESS ? ErrorFromNtStatus(status) : rc::IoFailed;
            break;
        }
        offset += length;
    }
    // The contents must be on disk before the rename: otherwise a crash could leave the blob's
    // name on a file whose bytes were never stored.
    if (OrnSucceeded(code)) {
        status = ntfile::FlushFile(handle);
        if (status != nt::STATUS_SUCCESS) {
            code = ErrorFromNtStatus(status);
        }
    }
    // Closed by hand because the temporary file is about to be renamed or deleted, and because an
    // error on close still counts as a failed write. An earlier error is kept in preference to it.
    status = closer.Close();
    if (OrnSucceeded(code) && status != nt::STATUS_SUCCESS) {
        code = ErrorFromNtStatus(status);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, temp, OrnLogResult{code});
        (void)ntfile::DeleteFile(temp); // the old blob stays as it was
        return code;
    }
    // Replaces the old blob in one step; until this succeeds, readers of the final name still find
    // the old bytes.
    status = ntfile::RenameFile(temp, path, true);
    if (status != nt::STATUS_SUCCESS) {
        code = ErrorFromNtStatus(status);
        ORN_LOG_ERROR(m_logger, path, OrnLogResult{code});
        (void)ntfile::DeleteFile(temp); // the failed rename is what is reported
        return code;
    }
    // The new blob is already in place here. A failure means that the rename may not survive a
    // crash, not that the old blob is back.
    code = SyncFolder(folder);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, folder, OrnLogResult{code});
    }
    return code;
}

// Picks the file that holds the blob. Writes go only to the current folder, so a copy there is the
// newer one and wins; the legacy copy is then deleted, which makes this lookup change the disk
// although it is const.
OrnCode CQDataFileStore::ResolveReadPath(std::u16string_view name, std::u16string& path) const
{
    std::u16string legacy;
    std::u16string current;
    OrnCode code = LegacyFolder(legacy);
    if (OrnSucceeded(code)) {
        code = CurrentFolder(current);
    }
    if (OrnFailed(code)) {
        return code;
    }
    const std::u16string file = FileName(name);
    const std::u16string legacyPath = Combine(legacy, file);
    const std::u16string currentPath = Combine(current, file);
    // Set by PathExists and read only when that returned true. A folder that bears the blob's file
    // name counts as no blob.
    bool isFolder = false;
    const bool legacyExists = ntfile::PathExists(legacyPath, &isFolder) && !isFolder;
    const bool currentExists = ntfile::PathExists(currentPath, &isFolder) && !isFolder;
    if (currentExists) {
        if (legacyExists) {
            const NTSTATUS status = ntfile::DeleteFile(legacyPath);
            // A legacy copy that cannot be removed fails the whole lookup, even though the current
            // file is there; path is left unset.
            if (status != nt::STATUS_SUCCESS) {
                code = ErrorFromNtStatus(status);
                ORN_LOG_ERROR(m_logger, legacyPath, OrnLogResult{code});
                return code;
            }
        }
        path = currentPath;
        return rc::Ok;
    }
    if (legacyExists) {
        path = legacyPath;
        return rc::Ok;
    }
    return rc::BadArgument;
}

// The shared first half of Read and OpenReader. On success the caller owns the handle and must
// close it. The size is taken once here and is the length that both then expect to read.
OrnCode CQDataFileStore::OpenForReading(const char16_t* name, std::u16string& path, NtFileHandle& handle,
                                        std::uint64_t& size)
{
    if (!IsBlobName(name)) {
        return rc::BadArgument;
    }
    OrnCode code = ResolveReadPath(name, path);
    if (OrnFailed(code)) {
        // Only a warning, since asking for a blob that was never stored also ends here.
        ORN_LOG_WARNING(m_logger, name, OrnLogResult{code});
        return code;
    }
    ntfile::CreateRequest request;
    request.desiredAccess = ntfile::GENERIC_READ_RIGHT;
    // Other readers may open the file at the same time, but no one may open it for writing while
    // this handle is open.
    request.shareAccess = ntfile::FILE_SHARE_READ;
    request.disposition = ntfile::FILE_OPEN;
    NtFileHandle opened = ntfile::kInvalidHandle;
    NTSTATUS status = ntfile::CreateFile(&opened, path, request);
    if (status != nt::STATUS_SUCCESS) {
        code = ErrorFromNtStatus(status);
        ORN_LOG_ERROR(m_logger, path, OrnLogResult{code});
        return code;
    }
    HandleCloser closer(opened);
    status = ntfile::QueryEndOfFile(opened, &size);
    if (status != nt::STATUS_SUCCESS) {
        code = ErrorFromNtStatus(status);
        ORN_LOG_ERROR(m_logger, path, OrnLogResult{code});
        return code;
    }
    // Nothing can fail any more, so the guard lets go and the handle passes to the caller.
    closer.Release();
    handle = opened;
    return rc::Ok;
}

OrnCode CQDataFileStore::ReadUnguarded(const char16_t* name, std::vector<std::uint8_t>& bytes)
{
    std::u16string path;
    NtFileHandle handle = ntfile::kInvalidHandle;
    std::uint64_t size = 0;
    OrnCode code = OpenForReading(name, path, handle, size);
    if (OrnFailed(code)) {
        return code;
    }
    HandleCloser closer(handle);
    // Filled apart from the caller's vector and swapped in at the very end, so any failure on the
    // way leaves bytes as it was.
    std::vector<std::uint8_t> data;
    try {
        data.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, path, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    NTSTATUS status = nt::STATUS_SUCCESS;
    std::uint64_t offset = 0;
    while (offset < size) {
        // The request length is a 32-bit number, so large files are read in pieces of at most 1
        // GiB: 2.5 GiB takes at least three reads. A read may also return less than it was asked
        // for, and the loop goes on from there.
        const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - offset, 1u << 30));
        std::uint32_t got = 0;
        status = ntfile::ReadFile(handle, static_cast<std::int64_t>(offset), data.data() + offset, want, &got);
        if (status != nt::STATUS_SUCCESS || got == 0) {
            // A file that shrank under us reads as damaged, never as short data.
            code = status != nt::STATUS_SUCCESS ? ErrorFromNtStatus(status) : rc::TruncatedData;
            ORN_LOG_ERROR(m_logger, path, OrnLogResult{code});
            return code;
        }
        offset += got;
    }
    OrnScrambleState scramble;
    code = KeyFileScramble(scramble);
    if (OrnFailed(code)) {
        return code;
    }
    // Unscrambled in place in one go, from file position 0.
    ScrambleChunk(scramble, 0, data.data(), data.data(), data.size());
    status = closer.Close();
    if (status != nt::STATUS_SUCCESS) {
        code = ErrorFromNtStatus(status);
        ORN_LOG_ERROR(m_logger, path, OrnLogResult{code});
        return code;
    }
    bytes.swap(data);
    return rc::Ok;
}

OrnCode CQDataFileStore::OpenReaderUnguarded(const char16_t* name, std::unique_ptr<CQDataFileReader>& reader)
{
    std::u16string path;
    NtFileHandle handle = ntfile::kInvalidHandle;
    std::uint64_t size = 0;
    ORN_RETURN_IF_FAILED(OpenForReading(name, path, handle, size));
    // Guards the handle until the reader exists. If the allocation or the copy of the key state
    // throws, the reader's destructor does not run, and this closes the file instead.
    HandleCloser closer(handle);
    OrnScrambleState scramble;
    ORN_RETURN_IF_FAILED(KeyFileScramble(scramble));
    try {
        reader = std::make_unique<CQDataFileReader>(handle, size, scramble);
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, path, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    // The reader now owns the handle and closes it in its destructor; without this line it would
    // be closed twice.
    closer.Release();
    return rc::Ok;
}

namespace {

// Bytes read ahead for the small reads of a parser.
constexpr std::uint64_t kReaderWindow = 64 * 1024;

} // namespace

// Takes over the handle. The key state is copied, so the reader does not depend on the store that
// opened it.
CQDataFileReader::CQDataFileReader(NtFileHandle handle, std::uint64_t size, const OrnScrambleState& scramble)
    : m_handle(handle), m_size(size), m_scramble(scramble)
{
}

CQDataFileReader::~CQDataFileReader()
{
    Close();
}

NTSTATUS CQDataFileReader::Close()
{
    if (m_handle == ntfile::kInvalidHandle) {
        return nt::STATUS_SUCCESS;
    }
    const NTSTATUS status = ntfile::CloseFile(m_handle);
    // Forgotten even when closing fails, so that the destructor does not close it again and
    // ReadFromFile answers WrongState.
    m_handle = ntfile::kInvalidHandle;
    return status;
}

void* CQDataFileReader::QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known)
{
    if (id == kOrnStreamId) {
        // The cast comes before the conversion to void*, so that the caller gets the address of
        // the IOrnStream part.
        return OrnAnswerQuery(static_cast<IOrnStream*>(this), version, known);
    }
    return OrnRefuseQuery(known);
}

// Frees nothing: OpenReader hands the object out in a unique_ptr, which ends its life.
void CQDataFileReader::Release(const OrnAllocatorRef&) {}

OrnCode CQDataFileReader::GetSize(std::uint64_t* size)
{
    if (size == nullptr) {
        return rc::BadArgument;
    }
    *size = m_size;
    return rc::Ok;
}

OrnCode CQDataFileReader::SetSize(std::uint64_t)
{
    return rc::IncompatibleBuffer;
}

OrnCode CQDataFileReader::WriteAt(std::int64_t, const void*, std::uint64_t, std::uint64_t*)
{
    return rc::IncompatibleBuffer;
}

// A view of the file would show scrambled bytes, so callers have to use ReadAt.
OrnCode CQDataFileReader::MapView(std::int64_t, std::uint64_t, const OrnReceiverRef&, bool)
{
    return rc::IncompatibleBuffer;
}

// Fills the destination completely or fails, in which case the destination may hold some bytes
// that are still scrambled. The caller keeps the range within m_size.
OrnCode CQDataFileReader::ReadFromFile(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length)
{
    if (m_handle == ntfile::kInvalidHandle) {
        return rc::WrongState;
    }
    std::uint64_t done = 0;
    while (done < length) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(length - done, 1u << 30));
        std::uint32_t got = 0;
        const NTSTATUS status =
            ntfile::ReadFile(m_handle, static_cast<std::int64_t>(offset + done), destination + done, want, &got);
        if (status != nt::STATUS_SUCCESS) {
            return ErrorFromNtStatus(status);
        }
        if (got == 0) {
            // A file that shrank under us reads as damaged, never as short data.
            return rc::TruncatedData;
        }
        done += got;
    }
    // The file offset is also the key position, which is what allows a read to start anywhere in
    // the file.
    ScrambleChunk(m_scramble, offset, destination, destination, static_cast<std::size_t>(length));
    return rc::Ok;
}

// Copies from the window where it can and refills it where it must. For a file of 100000 bytes, a
// small read at 0 loads bytes 0 to 65535; a read of 20 bytes at 65530 then takes 6 from the
// window, refills it with the remaining 34464 bytes from 65536, and takes the other 14.
OrnCode CQDataFileReader::ReadAt(std::int64_t position, void* buffer, std::uint64_t length, std::uint64_t* read)
{
    if (position < 0 || (buffer == nullptr && length != 0)) {
        return rc::BadArgument;
    }
    const auto start = static_cast<std::uint64_t>(position);
    // Starting exactly at the end is allowed: a read of length 0 there succeeds, a longer one is
    // refused by the next check.
    if (start > m_size) {
        return rc::EndOfData;
    }
    const std::uint64_t available = m_size - start;
    // A cut-off read is allowed only if the caller can learn the count. With 100 bytes in the
    // file, 20 bytes at 90 give 10 and ShortRead when read is set, but EndOfData when it is null.
    if (length > available && (available == 0 || read == nullptr)) {
        return rc::EndOfData;
    }
    const std::uint64_t count = std::min(length, available);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t at = start + done;
        // The window covers [m_windowStart, m_windowStart + m_windowLength). A length of 0 matches
        // no position, which is how an empty window is marked.
        if (at >= m_windowStart && at < m_windowStart + m_windowLength) {
            const std::uint64_t n = std::min(count - done, m_windowStart + m_windowLength - at);
            std::memcpy(out + done, m_window.data() + (at - m_windowStart), static_cast<std::size_t>(n));
            done += n;
            continue;
        }
        if (count - done >= kReaderWindow) {
            // A large piece goes straight into the caller's buffer.
            const OrnCode code = ReadFromFile(at, out + done, count - done);
            if (OrnFailed(code)) {
                return code;
            }
            done = count;
            continue;
        }
        try {
            m_window.resize(static_cast<std::size_t>(kReaderWindow));
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
        // The refill overwrites the buffer, so the window is marked empty first. If the read
        // fails, a later call cannot take half-loaded bytes for valid ones.
        m_windowLength = 0;
        // Cut at the end of the file, because ReadFromFile treats missing bytes as damage.
        const std::uint64_t fill = std::min(kReaderWindow, m_size - at);
        ORN_RETURN_IF_FAILED(ReadFromFile(at, m_window.data(), fill));
        m_windowStart = at;
        m_windowLength = fill;
    }
    // Set only on success. After a failure part of the buffer may already be filled, but no count
    // is given.
    if (read != nullptr) {
        *read = count;
    }
    return count < length ? rc::ShortRead : rc::Ok;
}

OrnCode CQDataFileStore::DeleteUnguarded(const char16_t* name)
{
    if (!IsBlobName(name)) {
        return rc::BadArgument;
    }
    std::u16string folders[2];
    // The legacy copy goes first. In the other order, a crash between the two deletions would
    // leave the older copy as the one that reads find.
    OrnCode code = LegacyFolder(folders[0]);
    if (OrnSucceeded(code)) {
        code = CurrentFolder(folders[1]);
    }
    if (OrnFailed(code)) {
        return code;
    }
    for (const std::u16string& folder : folders) {
        const std::u16string path = Combine(folder, FileName(name));
        bool isFolder = false;
        if (ntfile::PathExists(path, &isFolder) && !isFolder) {
            const NTSTATUS status = ntfile::DeleteFile(path);
            if (status != nt::STATUS_SUCCESS) {
                // Logged but not returned: the other folder is still handled, and the call answers
                // Ok.
                ORN_LOG_ERROR(m_logger, path, OrnLogResult{ErrorFromNtStatus(status)});
            }
        }
    }
    return rc::Ok;
}

OrnCode CQDataFileStore::EnumerateUnguarded(std::vector<std::u16string>& names)
{
    std::u16string folders[2];
    OrnCode code = LegacyFolder(folders[0]);
    if (OrnSucceeded(code)) {
        code = CurrentFolder(folders[1]);
    }
    if (OrnFailed(code)) {
        return code;
    }
    try {
        // A name present in both folders is kept once, and the set's order becomes the order of
        // the result.
        std::set<std::u16string, docorder::Utf16Less> found;
        for (const std::u16string& folder : folders) {
            std::vector<ntfile::DirectoryEntry> entries;
            const NTSTATUS status = ntfile::EnumerateDirectory(folder, entries);
            if (status != nt::STATUS_SUCCESS) {
                // A folder that cannot be listed, such as one that does not exist, adds no names
                // and does not fail the call.
                ORN_LOG_WARNING(m_logger, folder, OrnLogResult{ErrorFromNtStatus(status)});
                continue;
            }
            for (const ntfile::DirectoryEntry& entry : entries) {
                if (!entry.isDirectory && HasExtension(entry.name)) {
                    found.insert(entry.name.substr(0, entry.name.size() - kExtension.size()));
                }
            }
        }
        names.insert(names.end(), found.begin(), found.end());
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQDataFileStore::SetAsideUnguarded(const char16_t* name, std::u16string* movedTo)
{
    if (!IsBlobName(name)) {
        return rc::BadArgument;
    }
    std::u16string path;
    // Uses the same lookup as a read, so a legacy copy next to a current one is deleted here too
    // and cannot come back as the blob once the current file has moved.
    OrnCode code = ResolveReadPath(name, path);
    if (OrnFailed(code)) {
        return code;
    }
    std::u16string target = path + std::u16string(kAsideSuffix);
    // Tries ".bad", then ".bad1", ".bad2" and so on until a name is free. The target is rebuilt
    // from path each time, so the numbers do not pile up.
    for (unsigned n = 1; ntfile::PathExists(target); ++n) {
        target = path + std::u16string(kAsideSuffix);
        for (const char c : std::to_string(n)) {
            target += static_cast<char16_t>(c);
        }
    }
    // The last argument is false, unlike in the write path, because a file set aside earlier must
    // not be replaced.
    const NTSTATUS status = ntfile::RenameFile(path, target, false);
    if (status != nt::STATUS_SUCCESS) {
        code = ErrorFromNtStatus(status);
        ORN_LOG_ERROR(m_logger, path, OrnLogResult{code});
        return code;
    }
    ORN_LOG_WARNING(m_logger, path, target);
    if (movedTo != nullptr) {
        *movedTo = target;
    }
    return rc::Ok;
}
