/*
 * Carries out native-style file calls on POSIX descriptors, where a handle is the descriptor
 * number itself. Opening converts the path, turns rights and disposition into open flags, checks
 * sharing against the other open handles and records the new one in a table under one mutex.
 * Reads, writes and size changes look the handle up there first and go by the rights recorded at
 * opening. The calls that take a path instead of a handle convert it and act on the file system
 * directly, without consulting the table. Failures come back as status codes, mostly translated
 * from errno.
 */
#include "platform/nt/NtFile.h"

#include "platform/nt/FileSecurity.h"
#include "platform/nt/PathConversion.h"
#include "platform/sys/OrnUtfCodec.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

namespace ntfile {
namespace {

// What a handle takes part in for sharing: reading, writing, deleting.
constexpr std::uint32_t kShareClassRead = FILE_SHARE_READ;
constexpr std::uint32_t kShareClassWrite = FILE_SHARE_WRITE;
constexpr std::uint32_t kShareClassDelete = FILE_SHARE_DELETE;
constexpr std::uint32_t FILE_EXECUTE = 0x0020;
constexpr std::uint32_t GENERIC_EXECUTE_RIGHT = 0x20000000;
constexpr std::uint32_t GENERIC_ALL_RIGHT = 0x10000000;

// Modes of what this layer creates (NtFile.h).
constexpr mode_t kOwnFileMode = 0600;
constexpr mode_t kOwnFolderMode = 0700;
constexpr mode_t kPassableFolderMode = 0755;

// What the table keeps for one open descriptor. Device and inode identify the file for the share
// check, so two paths that lead to the same file still meet there.
struct HandleInfo {
    std::string posixPath;
    CreateRequest request;
    bool canRead = false;
    bool canWrite = false;
    bool appendOnly = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint32_t shareClass = 0;  // kShareClass* bits of the rights asked
    std::uint32_t shareAccess = 0; // FILE_SHARE_* bits granted to others
};

// Guards the handle table. It is not held during reads and writes, which work on a copy of the
// entry.
std::mutex g_mutex;
std::map<int, HandleInfo>& Handles()
{
    static std::map<int, HandleInfo> handles;
    return handles;
}

// Reduces an access mask to the share bits it needs. For example, GENERIC_READ_RIGHT with
// FILE_APPEND_DATA gives 1 | 2 = 3, and SYNCHRONIZE_RIGHT alone gives 0, which keeps the handle
// out of share checks.
std::uint32_t ShareClassOf(std::uint32_t access)
{
    std::uint32_t result = 0;
    if ((access & (GENERIC_READ_RIGHT | GENERIC_EXECUTE_RIGHT | GENERIC_ALL_RIGHT | FILE_READ_DATA |
                   FILE_EXECUTE)) != 0) {
        result |= kShareClassRead;
    }
    if ((access & (GENERIC_WRITE_RIGHT | GENERIC_ALL_RIGHT | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0) {
        result |= kShareClassWrite;
    }
    if ((access & (DELETE_RIGHT | GENERIC_ALL_RIGHT)) != 0) {
        result |= kShareClassDelete;
    }
    return result;
}

// Whether an open handle of the same file refuses the new one: each side's
// rights must be shared by the other side.
bool ShareConflictLocked(const HandleInfo& wanted)
{
    if (wanted.shareClass == 0) {
        return false;
    }
    for (const auto& [fd, open] : Handles()) {
        if (open.shareClass == 0 || open.device != wanted.device || open.inode != wanted.inode) {
            continue;
        }
        // Both directions count. If the open handle reads and shares only reading (class 1, access
        // 1), a new writer (class 2) fails the first test with 2 & ~1 = 2. A new reader that
        // shares nothing fails the second with 1 & ~0 = 1.
        if ((wanted.shareClass & ~open.shareAccess) != 0 || (open.shareClass & ~wanted.shareAccess) != 0) {
            return true;
        }
    }
    return false;
}

bool Lookup(NtFileHandle handle, HandleInfo* info)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Handles().find(static_cast<int>(handle));
    // The table is keyed by int, so the range test rejects a wide handle whose low bits happen to
    // match an open descriptor after the cast.
    if (handle < 0 || handle > INT32_MAX || it == Handles().end()) {
        return false;
    }
    if (info != nullptr) {
        *info = it->second;
    }
    return true;
}

std::string ParentOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT on the file itself or on a folder on the way.
NTSTATUS NotFoundStatus(const std::string& path)
{
    // For a missing "/m/c/a/x.txt" the answer depends on "/m/c/a": if that folder exists, only the
    // name is missing, otherwise the path is.
    return IsDirectory(ParentOf(path)) ? nt::STATUS_OBJECT_NAME_NOT_FOUND : nt::STATUS_OBJECT_PATH_NOT_FOUND;
}

NTSTATUS Convert(std::u16string_view path, std::string& posix)
{
    return WindowsPathToPosix(path, posix);
}

// CreateFile at a host path.
NTSTATUS CreateFileAt(NtFileHandle* handle, const std::string& posix, const CreateRequest& request)
{
    NTSTATUS status = nt::STATUS_SUCCESS;
    const std::uint32_t access = request.desiredAccess;
    HandleInfo info;
    info.posixPath = posix;
    info.request = request;
    // The stored request outlives the call, while the descriptor belongs to the caller, so its
    // pointer must not stay in the table.
    info.request.securityDescriptor = nullptr;
    info.request.securityDescriptorSize = 0;
    info.canRead = (access & (GENERIC_READ_RIGHT | FILE_READ_DATA)) != 0;
    info.canWrite = (access & (GENERIC_WRITE_RIGHT | FILE_WRITE_DATA)) != 0;
    // The plain write right wins over append: with both asked for, writes go to the given offset
    // and O_APPEND is not set.
    info.appendOnly = !info.canWrite && (access & FILE_APPEND_DATA) != 0;
    info.shareClass = ShareClassOf(access);
    info.shareAccess = request.shareAccess & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);

    int flags = O_CLOEXEC;
    if ((info.canWrite || info.appendOnly) && info.canRead) {
        flags |= O_RDWR;
    } else if (info.canWrite || info.appendOnly) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    if (info.appendOnly) {
        flags |= O_APPEND;
    }
    // Truncation waits until the share check has passed, so that an open
    // refused for sharing changes nothing.
    bool mayCreate = false;
    bool truncate = false;
    // The disposition becomes two independent choices: whether a missing file may be made and
    // whether an existing one loses its content. FILE_CREATE needs no truncation because it never
    // accepts an existing file.
    switch (request.disposition) {
    case FILE_SUPERSEDE:
    case FILE_OVERWRITE_IF:
        mayCreate = true;
        truncate = true;
        break;
    case FILE_OPEN:
        break;
    case FILE_CREATE:
        mayCreate = true;
        break;
    case FILE_OPEN_IF:
        mayCreate = true;
        break;
    case FILE_OVERWRITE:
        truncate = true;
        break;
    default:
        return nt::STATUS_INVALID_PARAMETER;
    }
    if (truncate && (flags & O_ACCMODE) == O_RDONLY) {
        // Truncation needs a writable descriptor even when only reading is asked.
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    }
    // In a folder that others can write, a planted link must not redirect us.
    struct stat parent {};
    // O_NOFOLLOW covers only the last part of the path; links in the folders above it are still
    // followed.
    if (stat(ParentOf(posix).c_str(), &parent) == 0 && (parent.st_mode & S_IWOTH) != 0) {
        flags |= O_NOFOLLOW;
    }

    uid_t owner = 0;
    mode_t createMode = kOwnFileMode;
    const bool secured = request.securityDescriptor != nullptr;
    // Worked out before anything is opened, so a descriptor that cannot be translated leaves no
    // file behind.
    if (secured) {
        status = OwnerAndModeForNewFile(request.securityDescriptor, request.securityDescriptorSize, &owner,
                                        &createMode);
        if (status != nt::STATUS_SUCCESS) {
            return status;
        }
    }

    // Opened without O_CREAT first, then created exclusively, so that the
    // call knows whether the file is its own (only a new file takes the
    // descriptor). A file that appears or goes in between is tried again.
    int fd = -1;
    bool created = false;
    // With FILE_OPEN_IF, an open that gives ENOENT leads to the exclusive create; if that gives
    // EEXIST, another creator won and the next round opens its file. FILE_CREATE skips the plain
    // open and takes EEXIST as final. The limit of eight rounds keeps a file that keeps coming and
    // going from holding the call forever, and errno then still tells the last failure.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        if (request.disposition != FILE_CREATE) {
            fd = open(posix.c_str(), flags);
            if (fd >= 0 || errno != ENOENT || !mayCreate) {
                break;
            }
        }
        // Secured files start owner-only until their mode is applied.
        fd = open(posix.c_str(), flags | O_CREAT | O_EXCL, kOwnFileMode);
        if (fd >= 0) {
            created = true;
        } else if (errno != EEXIST || request.disposition == FILE_CREATE) {
            break;
        }
    }
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            return NotFoundStatus(posix);
        }
        return NtStatusFromErrno(err);
    }
    struct stat st {};
    // Linux opens a folder read-only without complaint, so that case is caught here; a writable
    // open of a folder already fails in open itself.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return nt::STATUS_FILE_IS_A_DIRECTORY;
    }
    info.device = st.st_dev;
    info.inode = st.st_ino;
    {
        // The check and the insert share one hold of the lock. With a gap between them, two
        // conflicting opens could both find the table free and both succeed.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (ShareConflictLocked(info)) {
            status = nt::STATUS_SHARING_VIOLATION;
        } else {
            Handles()[fd] = info;
        }
    }
    // A file made by this call is empty already, so only one that existed before needs cutting.
    if (status == nt::STATUS_SUCCESS && truncate && !created && ftruncate(fd, 0) != 0) {
        status = NtStatusFromErrno(errno);
    }
    if (status == nt::STATUS_SUCCESS && created && secured) {
        status = ApplyOwnerAndMode(fd, owner, createMode);
    }
    if (status != nt::STATUS_SUCCESS) {
        {
            // The entry goes and the number is closed under one lock, because another thread's
            // open may receive the same number as soon as it is free. After a sharing violation
            // there is no entry, and the erase does nothing.
            std::lock_guard<std::mutex> lock(g_mutex);
            Handles().erase(fd);
            close(fd);
        }
        // Only a file that this call made is removed again; one that was there before stays.
        if (created) {
            unlink(posix.c_str());
        }
        return status;
    }
    *handle = fd;
    return nt::STATUS_SUCCESS;
}

} // namespace

NTSTATUS CreateFile(NtFileHandle* handle, std::u16string_view path, const CreateRequest& request)
{
    if (handle == nullptr) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    *handle = kInvalidHandle;
    std::string posix;
    const NTSTATUS status = Convert(path, posix);
    return status != nt::STATUS_SUCCESS ? status : CreateFileAt(handle, posix, request);
}

NTSTATUS CreateHostFile(NtFileHandle* handle, std::u16string_view hostPath, const CreateRequest& request)
{
    if (handle == nullptr) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    *handle = kInvalidHandle;
    std::string posix;
    // A NUL inside the path would end it early at c_str() and name a different file, so it is
    // refused along with relative paths and text that does not convert strictly.
    if (hostPath.empty() || hostPath[0] != u'/' || !orn::utf::Utf16ToUtf8Strict(hostPath, posix) ||
        posix.find('\0') != std::string::npos) {
        return nt::STATUS_OBJECT_NAME_INVALID;
    }
    return CreateFileAt(handle, posix, request);
}

NTSTATUS ReadFile(NtFileHandle handle, std::int64_t offset, void* buffer, std::uint32_t length,
                  std::uint32_t* transferred)
{
    if (transferred != nullptr) {
        *transferred = 0;
    }
    HandleInfo info;
    if (!Lookup(handle, &info)) {
        return nt::STATUS_INVALID_HANDLE;
    }
    if (!info.canRead) {
        return nt::STATUS_ACCESS_DENIED;
    }
    if (offset < 0) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    std::uint32_t done = 0;
    // pread may return less than asked, so the loop goes on until the buffer is full or the file
    // ends. Reading 100 bytes at offset 950 of a 1000-byte file gets 50, then 0, and succeeds with
    // 50; at offset 1000 the first call gets 0 and the result is STATUS_END_OF_FILE. A length of 0
    // succeeds without reading.
    while (done < length) {
        const ssize_t n =
            pread(static_cast<int>(handle), static_cast<char*>(buffer) + done, length - done, offset + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return NtStatusFromErrno(errno);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    if (transferred != nullptr) {
        *transferred = done;
    }
    if (done == 0 && length > 0) {
        return nt::STATUS_END_OF_FILE;
    }
    return nt::STATUS_SUCCESS;
}

NTSTATUS WriteFile(NtFileHandle handle, std::int64_t offset, const void* buffer, std::uint32_t length,
                   std::uint32_t* transferred)
{
    if (transferred != nullptr) {
        *transferred = 0;
    }
    HandleInfo info;
    if (!Lookup(handle, &info)) {
        return nt::STATUS_INVALID_HANDLE;
    }
    if (!info.canWrite && !info.appendOnly) {
        return nt::STATUS_ACCESS_DENIED;
    }
    if (offset < 0) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    std::uint32_t done = 0;
    while (done < length) {
        // On an append-only handle Linux ignores the offset given to pwrite, as the descriptor has
        // O_APPEND, and puts the bytes at the end. The offset must still not be negative.
        const ssize_t n = pwrite(static_cast<int>(handle), static_cast<const char*>(buffer) + done,
                                 length - done, offset + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Unlike a failed read, a failed write reports the bytes that did reach the file,
            // since they have already changed it.
            if (transferred != nullptr) {
                *transferred = done;
            }
            return NtStatusFromErrno(errno);
        }
        done += static_cast<std::uint32_t>(n);
    }
    if (transferred != nullptr) {
        *transferred = done;
    }
    return nt::STATUS_SUCCESS;
}

NTSTATUS QueryEndOfFile(NtFileHandle handle, std::uint64_t* size)
{
    if (!Lookup(handle, nullptr) || size == nullptr) {
        return nt::STATUS_INVALID_HANDLE;
    }
    struct stat st {};
    if (fstat(static_cast<int>(handle), &st) != 0) {
        return NtStatusFromErrno(errno);
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return nt::STATUS_SUCCESS;
}

NTSTATUS SetEndOfFile(NtFileHandle handle, std::uint64_t size)
{
    HandleInfo info;
    if (!Lookup(handle, &info)) {
        return nt::STATUS_INVALID_HANDLE;
    }
    // Append rights are not enough here, because setting the size can also cut off existing
    // content.
    if (!info.canWrite) {
        return nt::STATUS_ACCESS_DENIED;
    }
    // off_t is signed, so a larger size would turn negative in the cast below.
    if (size > static_cast<std::uint64_t>(INT64_MAX)) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    if (ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) != 0) {
        return NtStatusFromErrno(errno);
    }
    return nt::STATUS_SUCCESS;
}

NTSTATUS FlushFile(NtFileHandle handle)
{
    if (!Lookup(handle, nullptr)) {
        return nt::STATUS_INVALID_HANDLE;
    }
    return fsync(static_cast<int>(handle)) == 0 ? nt::STATUS_SUCCESS : NtStatusFromErrno(errno);
}

NTSTATUS CloseFile(NtFileHandle handle)
{
    HandleInfo info;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Handles().find(static_cast<int>(handle));
        if (handle < 0 || handle > INT32_MAX || it == Handles().end()) {
            return nt::STATUS_INVALID_HANDLE;
        }
        // Taken out before the entry is erased, since the options and the path are still needed
        // after the close.
        info = std::move(it->second);
        Handles().erase(it);
        // Closed while the table is locked, so a new open cannot take the
        // number before its entry is gone.
        close(static_cast<int>(handle));
    }
    // The unlink goes by the path recorded at opening and runs outside the lock, so other handles
    // do not wait for it.
    if ((info.request.createOptions & FILE_DELETE_ON_CLOSE) != 0) {
        unlink(info.posixPath.c_str());
    }
    return nt::STATUS_SUCCESS;
}

NTSTATUS QueryCreateRequest(NtFileHandle handle, CreateRequest* request)
{
    HandleInfo info;
    if (!Lookup(handle, &info) || request == nullptr) {
        return nt::STATUS_INVALID_HANDLE;
    }
    *request = info.request;
    return nt::STATUS_SUCCESS;
}

NTSTATUS DeleteFile(std::u16string_view path)
{
    std::string posix;
    NTSTATUS status = Convert(path, posix);
    if (status != nt::STATUS_SUCCESS) {
        return status;
    }
    if (IsDirectory(posix)) {
        return nt::STATUS_FILE_IS_A_DIRECTORY;
    }
    if (unlink(posix.c_str()) != 0) {
        return errno == ENOENT ? NotFoundStatus(posix) : NtStatusFromErrno(errno);
    }
    return nt::STATUS_SUCCESS;
}

NTSTATUS RenameFile(std::u16string_view from, std::u16string_view to, bool replaceExisting)
{
    std::string source;
    std::string target;
    NTSTATUS status = Convert(from, source);
    if (status == nt::STATUS_SUCCESS) {
        status = Convert(to, target);
    }
    if (status != nt::STATUS_SUCCESS) {
        return status;
    }
    // With RENAME_NOREPLACE the kernel tests for the target and renames in one step, so a target
    // that appears at the last moment is not overwritten. A separate existence check would leave
    // that gap.
    const unsigned int flags = replaceExisting ? 0u : RENAME_NOREPLACE;
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), flags) != 0) {
        const int err = errno;
        if (err == ENOENT) {
            return NotFoundStatus(source);
        }
        return NtStatusFromErrno(err);
    }
    return nt::STATUS_SUCCESS;
}

NTSTATUS ReplaceFileContents(std::u16string_view path, const void* data, std::uint64_t size)
{
    std::string posix;
    NTSTATUS status = Convert(path, posix);
    if (status != nt::STATUS_SUCCESS) {
        return status;
    }
    static std::atomic<unsigned> counter{0};
    // The process id keeps processes apart and the counter keeps calls within one process apart.
    // The file lies in the target's own folder because rename cannot cross file systems.
    const std::string temp =
        posix + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kOwnFileMode);
    if (fd < 0) {
        return errno == ENOENT ? nt::STATUS_OBJECT_PATH_NOT_FOUND : NtStatusFromErrno(errno);
    }
    const char* bytes = static_cast<const char*>(data);
    std::uint64_t done = 0;
    int err = 0;
    while (done < size) {
        // Asks for at most 1 GiB at a time; 2.5 GiB takes at least three writes. Short writes only
        // advance the count, and the loop carries on from there.
        const ssize_t n =
            write(fd, bytes + done, static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1u << 30)));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the new name on a file
    // whose content never arrived.
    if (err == 0 && fsync(fd) != 0) {
        err = errno;
    }
    close(fd);
    if (err == 0 && rename(temp.c_str(), posix.c_str()) != 0) {
        err = errno;
    }
    // Any failure up to and including the rename leaves the target as it was, so only the
    // temporary file has to go.
    if (err != 0) {
        unlink(temp.c_str());
        return NtStatusFromErrno(err);
    }
    return nt::STATUS_SUCCESS;
}

NTSTATUS CreateDirectory(std::u16string_view path)
{
    std::string posix;
    NTSTATUS status = Convert(path, posix);
    if (status != nt::STATUS_SUCCESS) {
        return status;
    }
    if (mkdir(posix.c_str(), kOwnFolderMode) != 0) {
        return errno == ENOENT ? nt::STATUS_OBJECT_PATH_NOT_FOUND : NtStatusFromErrno(errno);
    }
    return nt::STATUS_SUCCESS;
}

NTSTATUS CreateDirectoryTree(std::u16string_view path)
{
    std::string posix;
    NTSTATUS status = Convert(path, posix);
    if (status != nt::STATUS_SUCCESS) {
        return status;
    }
    // Every folder from the machine root down, the drive folder included.
    for (std::size_t slash = posix.find('/', 1);; slash = posix.find('/', slash + 1)) {
        // For "/m/c/a" the rounds make "/m" and "/m/c" with the passable mode and then "/m/c/a"
        // with the private one. The search starts at 1 to skip the leading slash, which would give
        // an empty first part.
        const std::string part = slash == std::string::npos ? posix : posix.substr(0, slash);
        const mode_t mode = slash == std::string::npos ? kOwnFolderMode : kPassableFolderMode;
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            return NtStatusFromErrno(errno);
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    // EEXIST was accepted above whatever the existing thing was, so a plain file at the end of the
    // path is noticed only here.
    return IsDirectory(posix) ? nt::STATUS_SUCCESS : nt::STATUS_NOT_A_DIRECTORY;
}

NTSTATUS RemoveDirectory(std::u16string_view path)
{
    std::string posix;
    NTSTATUS status = Convert(path, posix);
    if (status != nt::STATUS_SUCCESS) {
        return status;
    }
    if (rmdir(posix.c_str()) != 0) {
        return errno == ENOENT ? NotFoundStatus(posix) : NtStatusFromErrno(errno);
    }
    return nt::STATUS_SUCCESS;
}

NTSTATUS EnumerateDirectory(std::u16string_view path, std::vector<DirectoryEntry>& entries)
{
    std::string posix;
    NTSTATUS status = Convert(path, posix);
    if (status != nt::STATUS_SUCCESS) {
        return status;
    }
    DIR* dir = opendir(posix.c_str());
    if (dir == nullptr) {
        return errno == ENOENT ? NotFoundStatus(posix) : NtStatusFromErrno(errno);
    }
    // Collected apart from the caller's vector, which is replaced only on success and keeps its
    // old content on an error.
    std::vector<DirectoryEntry> found;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        // A link is listed as itself, with its own size and not as a folder, even if it points to
        // one. An entry that is gone by the time of this call is left out.
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        DirectoryEntry entry;
        entry.name = orn::utf::Utf8ToUtf16(name);
        entry.isDirectory = S_ISDIR(st.st_mode);
        entry.size = entry.isDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
        found.push_back(std::move(entry));
    }
    closedir(dir);
    // Names compare by UTF-16 code unit, not by language or case: "B" (0x42) sorts before "a"
    // (0x61).
    std::sort(found.begin(), found.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    entries = std::move(found);
    return nt::STATUS_SUCCESS;
}

NTSTATUS ModuleFolderOfAddress(const void* address, std::u16string& folder)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return nt::STATUS_OBJECT_PATH_NOT_FOUND;
    }
    char resolved[PATH_MAX];
    // Links are resolved first, so the folder is where the module's file really lies and not where
    // a link to it stands.
    if (realpath(info.dli_fname, resolved) == nullptr) {
        return NtStatusFromErrno(errno);
    }
    return PosixPathToWindows(ParentOf(resolved), folder);
}

// A path that cannot be converted counts as absent, and so does a link whose target is missing,
// because stat follows links. isDirectory is written only when the result is true.
bool PathExists(std::u16string_view path, bool* isDirectory)
{
    std::string posix;
    if (Convert(path, posix) != nt::STATUS_SUCCESS) {
        return false;
    }
    struct stat st {};
    if (stat(posix.c_str(), &st) != 0) {
        return false;
    }
    if (isDirectory != nullptr) {
        *isDirectory = S_ISDIR(st.st_mode);
    }
    return true;
}

} // namespace ntfile
