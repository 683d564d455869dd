// Native status values and their conversion to Win32 error numbers, as the
// native API stand-in reports them.
#pragma once

#include <cstdint>

using NTSTATUS = std::int32_t;

namespace nt {
// Keeps the 32 bits but reads them as a signed number, which makes codes with the top bit set
// negative: 0xC0000001 becomes -1073741823. Win32Wait relies on this when it takes status < 0 as
// failure.
[[nodiscard]] constexpr NTSTATUS StatusFromHex(std::uint32_t bits)
{
    return static_cast<NTSTATUS>(bits);
}

constexpr NTSTATUS STATUS_SUCCESS = 0;
// Same value as STATUS_SUCCESS, so one switch cannot list both as cases, and RtlNtStatusToDosError
// gives 0 for either.
constexpr NTSTATUS STATUS_WAIT_0 = 0;
constexpr NTSTATUS STATUS_ABANDONED_WAIT_0 = 0x00000080;
constexpr NTSTATUS STATUS_USER_APC = 0x000000C0;
// Positive, so a test for status < 0 does not catch an expired wait; Win32Wait compares with this
// value by name.
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// The leading 8 instead of C marks a warning, yet the value is negative as well and so counts as a
// failure wherever only the sign is tested.
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = StatusFromHex(0x80000005);
constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = StatusFromHex(0x8000001A);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = StatusFromHex(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = StatusFromHex(0xC0000002);
constexpr NTSTATUS STATUS_IN_PAGE_ERROR = StatusFromHex(0xC0000006);
constexpr NTSTATUS STATUS_INVALID_HANDLE = StatusFromHex(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = StatusFromHex(0xC000000D);
constexpr NTSTATUS STATUS_END_OF_FILE = StatusFromHex(0xC0000011);
// Sections report this when an allocation fails, while semaphores and threads report
// STATUS_INSUFFICIENT_RESOURCES; the Win32 numbers differ too, 8 against 1450.
constexpr NTSTATUS STATUS_NO_MEMORY = StatusFromHex(0xC0000017);
constexpr NTSTATUS STATUS_ACCESS_DENIED = StatusFromHex(0xC0000022);
constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = StatusFromHex(0xC0000024);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = StatusFromHex(0xC0000023);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = StatusFromHex(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = StatusFromHex(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = StatusFromHex(0xC0000035);
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = StatusFromHex(0xC000003A);
constexpr NTSTATUS STATUS_SHARING_VIOLATION = StatusFromHex(0xC0000043);
constexpr NTSTATUS STATUS_INVALID_SECURITY_DESCR = StatusFromHex(0xC0000079);
constexpr NTSTATUS STATUS_SEMAPHORE_LIMIT_EXCEEDED = StatusFromHex(0xC0000047);
constexpr NTSTATUS STATUS_DISK_FULL = StatusFromHex(0xC000007F);
constexpr NTSTATUS STATUS_NOT_MAPPED_DATA = StatusFromHex(0xC0000088);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = StatusFromHex(0xC000009A);
constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = StatusFromHex(0xC00000BA);
constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = StatusFromHex(0xC0000103);
constexpr NTSTATUS STATUS_NAME_TOO_LONG = StatusFromHex(0xC0000106);
constexpr NTSTATUS STATUS_DIRECTORY_NOT_EMPTY = StatusFromHex(0xC0000101);
constexpr NTSTATUS STATUS_TOO_MANY_OPENED_FILES = StatusFromHex(0xC000011F);
constexpr NTSTATUS STATUS_CANCELLED = StatusFromHex(0xC0000120);
// Also of the warning kind, unlike its neighbours. NtStatusFromErrno does not map EBUSY here but
// to STATUS_SHARING_VIOLATION.
constexpr NTSTATUS STATUS_DEVICE_BUSY = StatusFromHex(0x80000011);
constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = StatusFromHex(0xC0000185);
constexpr NTSTATUS STATUS_RESOURCE_NOT_OWNED = StatusFromHex(0xC0000264);
} // namespace nt

// The Win32 error number of a native status; unknown statuses give
// ERROR_MR_MID_NOT_FOUND (317), as on Windows.
std::uint32_t RtlNtStatusToDosError(NTSTATUS status);

// The native status that the stand-in layer reports for a POSIX errno.
[[nodiscard]] NTSTATUS NtStatusFromErrno(int err);
