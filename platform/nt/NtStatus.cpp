/*
 * Translates between three error vocabularies: POSIX errno values become native statuses, and
 * native statuses become Win32 error numbers. The section code turns a failed system call into a
 * status with the second function, and the Win32-style waits use the first to fill the last-error
 * value. Both are plain switches without state, and both lose detail, since several inputs share
 * one result and unlisted ones fall to a default.
 */
#include "platform/nt/NtStatus.h"

#include <cerrno>

std::uint32_t RtlNtStatusToDosError(NTSTATUS status)
{
    switch (status) {
    case nt::STATUS_SUCCESS: return 0;
    case nt::STATUS_TIMEOUT: return 1460;  // ERROR_TIMEOUT
    case nt::STATUS_PENDING: return 997;   // ERROR_IO_PENDING
    case nt::STATUS_BUFFER_OVERFLOW: return 234; // ERROR_MORE_DATA
    case nt::STATUS_NO_MORE_ENTRIES: return 259; // ERROR_NO_MORE_ITEMS
    case nt::STATUS_UNSUCCESSFUL: return 31;      // ERROR_GEN_FAILURE
    case nt::STATUS_NOT_IMPLEMENTED: return 1;    // ERROR_INVALID_FUNCTION
    case nt::STATUS_IN_PAGE_ERROR: return 999;    // ERROR_SWAPERROR
    case nt::STATUS_INVALID_HANDLE: return 6;
    case nt::STATUS_INVALID_PARAMETER: return 87;
    case nt::STATUS_END_OF_FILE: return 38;       // ERROR_HANDLE_EOF
    case nt::STATUS_NO_MEMORY: return 8;
    case nt::STATUS_ACCESS_DENIED: return 5;
    // Gives the same number as STATUS_INVALID_HANDLE, so a Win32 caller cannot tell a wrong kind
    // of object from a bad handle; only the native status keeps that difference.
    case nt::STATUS_OBJECT_TYPE_MISMATCH: return 6; // ERROR_INVALID_HANDLE
    case nt::STATUS_BUFFER_TOO_SMALL: return 122; // ERROR_INSUFFICIENT_BUFFER
    case nt::STATUS_OBJECT_NAME_INVALID: return 123;
    case nt::STATUS_OBJECT_NAME_NOT_FOUND: return 2;
    case nt::STATUS_OBJECT_NAME_COLLISION: return 183; // ERROR_ALREADY_EXISTS
    case nt::STATUS_OBJECT_PATH_NOT_FOUND: return 3;
    case nt::STATUS_SHARING_VIOLATION: return 32;
    case nt::STATUS_INVALID_SECURITY_DESCR: return 1338; // ERROR_INVALID_SECURITY_DESCR
    case nt::STATUS_SEMAPHORE_LIMIT_EXCEEDED: return 298; // ERROR_TOO_MANY_POSTS
    case nt::STATUS_DISK_FULL: return 112;
    case nt::STATUS_NOT_MAPPED_DATA: return 487; // ERROR_INVALID_ADDRESS
    case nt::STATUS_INSUFFICIENT_RESOURCES: return 1450; // ERROR_NO_SYSTEM_RESOURCES
    case nt::STATUS_FILE_IS_A_DIRECTORY: return 5;
    case nt::STATUS_NOT_A_DIRECTORY: return 267;  // ERROR_DIRECTORY
    case nt::STATUS_NAME_TOO_LONG: return 206;
    case nt::STATUS_DIRECTORY_NOT_EMPTY: return 145;
    case nt::STATUS_TOO_MANY_OPENED_FILES: return 4;
    case nt::STATUS_CANCELLED: return 995;        // ERROR_OPERATION_ABORTED
    case nt::STATUS_DEVICE_BUSY: return 170;
    case nt::STATUS_IO_DEVICE_ERROR: return 1117;
    case nt::STATUS_RESOURCE_NOT_OWNED: return 288; // ERROR_NOT_OWNER
    // Statuses defined in the header but absent above, such as STATUS_USER_APC, end up here too.
    default: return 317;
    }
}

NTSTATUS NtStatusFromErrno(int err)
{
    switch (err) {
    case 0: return nt::STATUS_SUCCESS;
    case ENOENT: return nt::STATUS_OBJECT_NAME_NOT_FOUND;
    // A path component that is not a directory counts as a missing path, so ENOTDIR ends as Win32
    // error 3 and not as the 267 of STATUS_NOT_A_DIRECTORY.
    case ENOTDIR: return nt::STATUS_OBJECT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return nt::STATUS_ACCESS_DENIED;
    case EEXIST: return nt::STATUS_OBJECT_NAME_COLLISION;
    case ENOMEM: return nt::STATUS_NO_MEMORY;
    case EINVAL: return nt::STATUS_INVALID_PARAMETER;
    case EBADF: return nt::STATUS_INVALID_HANDLE;
    case ENOSPC:
    case EDQUOT: return nt::STATUS_DISK_FULL;
    case EISDIR: return nt::STATUS_FILE_IS_A_DIRECTORY;
    case ENAMETOOLONG: return nt::STATUS_NAME_TOO_LONG;
    case ENOTEMPTY: return nt::STATUS_DIRECTORY_NOT_EMPTY;
    case EMFILE:
    case ENFILE: return nt::STATUS_TOO_MANY_OPENED_FILES;
    case EBUSY:
    case ETXTBSY: return nt::STATUS_SHARING_VIOLATION;
    case ELOOP: return nt::STATUS_OBJECT_NAME_INVALID;
    case ETIMEDOUT: return nt::STATUS_TIMEOUT;
    case ECANCELED: return nt::STATUS_CANCELLED;
    case EIO: return nt::STATUS_IO_DEVICE_ERROR;
    // Includes EINTR, so a caller that wants to retry must test errno before converting, as the
    // read and write loops in NtSection.cpp do.
    default: return nt::STATUS_UNSUCCESSFUL;
    }
}
