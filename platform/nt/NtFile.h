// Files of the simulated machine, in the shape of the native file API:
// handles, access masks, share flags, create dispositions and options, and
// positional reads and writes. Paths are Windows paths (converted by
// WindowsPathToPosix); everything lives below the machine root.
//
// What the service creates here without a security descriptor is its own, as
// a file the service makes in its own folders is on Windows: files 0600,
// folders 0700. A file that others may read says so with a descriptor.
#pragma once

#include "platform/nt/NtStatus.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using NtFileHandle = std::intptr_t;

namespace ntfile {

constexpr NtFileHandle kInvalidHandle = -1;

// Access rights.
constexpr std::uint32_t FILE_READ_DATA = 0x0001;
constexpr std::uint32_t FILE_WRITE_DATA = 0x0002;
constexpr std::uint32_t FILE_APPEND_DATA = 0x0004;
constexpr std::uint32_t DELETE_RIGHT = 0x00010000;
constexpr std::uint32_t SYNCHRONIZE_RIGHT = 0x00100000;
constexpr std::uint32_t GENERIC_WRITE_RIGHT = 0x40000000;
constexpr std::uint32_t GENERIC_READ_RIGHT = 0x80000000;

// Share flags.
constexpr std::uint32_t FILE_SHARE_READ = 1;
constexpr std::uint32_t FILE_SHARE_WRITE = 2;
constexpr std::uint32_t FILE_SHARE_DELETE = 4;

// Create dispositions.
constexpr std::uint32_t FILE_SUPERSEDE = 0;
constexpr std::uint32_t FILE_OPEN = 1;
constexpr std::uint32_t FILE_CREATE = 2;
constexpr std::uint32_t FILE_OPEN_IF = 3;
constexpr std::uint32_t FILE_OVERWRITE = 4;
constexpr std::uint32_t FILE_OVERWRITE_IF = 5;

// Create options.
constexpr std::uint32_t FILE_SEQUENTIAL_ONLY = 0x0004;
constexpr std::uint32_t FILE_SYNCHRONOUS_IO_NONALERT = 0x0020;
constexpr std::uint32_t FILE_RANDOM_ACCESS = 0x0800;
constexpr std::uint32_t FILE_DELETE_ON_CLOSE = 0x1000;

constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// What one create call asked for; kept so that tests and callers can see
// the rights and options that reached the file system.
struct CreateRequest {
    std::uint32_t desiredAccess = 0;
    std::uint32_t shareAccess = 0;
    std::uint32_t disposition = FILE_OPEN;
    std::uint32_t createOptions = FILE_SYNCHRONOUS_IO_NONALERT;
    std::uint32_t fileAttributes = FILE_ATTRIBUTE_NORMAL;
    // The Windows self-relative security descriptor of a file that the call
    // creates (null: the caller's own file, mode 0600). It becomes the
    // file's owner and mode (FileSecurity.h); an existing file keeps its
    // own. Not kept after the call.
    const std::uint8_t* securityDescriptor = nullptr;
    std::size_t securityDescriptorSize = 0;
};

// Opens or creates a file. Read rights (generic read or read data) allow
// reads; write rights (generic write or write data) allow writes at any
// offset; append data alone makes every write go to the end. An unknown
// disposition gives STATUS_INVALID_PARAMETER. A folder gives
// STATUS_FILE_IS_A_DIRECTORY; a missing parent folder
// STATUS_OBJECT_PATH_NOT_FOUND.
//
// Share modes hold as on Windows among the handles of this process: an open
// that asks for reading, writing (append included) or deletion that an open
// handle of the same file does not share, or that does not share what an
// open handle has, gives STATUS_SHARING_VIOLATION before anything is created
// or truncated. Handles without any of the three rights take no part.
[[nodiscard]] NTSTATUS CreateFile(NtFileHandle* handle, std::u16string_view path,
                                  const CreateRequest& request);
// CreateFile for an absolute host path ("/..."), which names a file outside
// the machine's drives: the files beside a module loaded from the host's
// folders. Any other path gives STATUS_OBJECT_NAME_INVALID.
[[nodiscard]] NTSTATUS CreateHostFile(NtFileHandle* handle, std::u16string_view hostPath,
                                      const CreateRequest& request);

// Reads at a byte offset. Nothing read at or beyond the end gives
// STATUS_END_OF_FILE; a short read succeeds with the count.
[[nodiscard]] NTSTATUS ReadFile(NtFileHandle handle, std::int64_t offset, void* buffer, std::uint32_t length,
                                std::uint32_t* transferred);
[[nodiscard]] NTSTATUS WriteFile(NtFileHandle handle, std::int64_t offset, const void* buffer,
                                 std::uint32_t length, std::uint32_t* transferred);
[[nodiscard]] NTSTATUS QueryEndOfFile(NtFileHandle handle, std::uint64_t* size);
[[nodiscard]] NTSTATUS SetEndOfFile(NtFileHandle handle, std::uint64_t size);
[[nodiscard]] NTSTATUS FlushFile(NtFileHandle handle);
// Closes the handle; a file opened with FILE_DELETE_ON_CLOSE is removed.
[[nodiscard]] NTSTATUS CloseFile(NtFileHandle handle);

// The request that opened a handle (for checks of the rights passed).
[[nodiscard]] NTSTATUS QueryCreateRequest(NtFileHandle handle, CreateRequest* request);

[[nodiscard]] NTSTATUS DeleteFile(std::u16string_view path);
// Renames within the machine; an existing target is replaced only when asked
// (else STATUS_OBJECT_NAME_COLLISION).
[[nodiscard]] NTSTATUS RenameFile(std::u16string_view from, std::u16string_view to, bool replaceExisting);
// Writes the whole content to a temporary file next to the target, syncs it
// and renames it over the target, so that a crash never leaves half a file.
// The new file is the caller's own (0600).
[[nodiscard]] NTSTATUS ReplaceFileContents(std::u16string_view path, const void* data, std::uint64_t size);

// Creates one folder (STATUS_OBJECT_NAME_COLLISION when it exists) or every
// missing folder of a path. The folder asked for is the caller's own (0700);
// folders missing above it are made as the machine's ordinary folders (0755:
// others may pass through, only the owner writes). Folders that exist keep
// their mode.
[[nodiscard]] NTSTATUS CreateDirectory(std::u16string_view path);
[[nodiscard]] NTSTATUS CreateDirectoryTree(std::u16string_view path);
[[nodiscard]] NTSTATUS RemoveDirectory(std::u16string_view path);

struct DirectoryEntry {
    std::u16string name;
    bool isDirectory = false;
    std::uint64_t size = 0;
};
// The entries of a folder, without "." and "..", sorted by name.
[[nodiscard]] NTSTATUS EnumerateDirectory(std::u16string_view path, std::vector<DirectoryEntry>& entries);

// The Windows path of the folder of the loaded module (shared library or
// program) that contains `address`; STATUS_OBJECT_PATH_NOT_FOUND when that
// module does not lie below a drive of the machine.
[[nodiscard]] NTSTATUS ModuleFolderOfAddress(const void* address, std::u16string& folder);

// Whether a file or folder exists at the path.
bool PathExists(std::u16string_view path, bool* isDirectory = nullptr);

} // namespace ntfile
