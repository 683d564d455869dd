// Result codes that the simulated machine reports, by the names the machine
// uses; the numbers come from the one list.
#pragma once

#include "platform/codes/OrnCodeList.h"
#include "platform/nt/NtStatus.h"
#include "platform/sys/OrnSysErrors.h"

#include <cerrno>

#include <cstdint>

namespace machine::code {
[[nodiscard]] constexpr std::int32_t FromHex(std::uint32_t bits)
{
    return static_cast<std::int32_t>(bits);
}

constexpr std::int32_t Ok = orncode::Ok;
constexpr std::int32_t OutOfMemory = orncode::OutOfMemory;
constexpr std::int32_t BadArgument = orncode::BadArgument;
constexpr std::int32_t ValueNotFound = orncode::ValueNotFound;
constexpr std::int32_t BufferTooSmall = orncode::BufferTooSmall;
constexpr std::int32_t BadData = orncode::BadData;
constexpr std::int32_t IncompatibleBuffer = orncode::IncompatibleBuffer;
constexpr std::int32_t NotOpened = orncode::NotOpened;

// Win32 error numbers that registry and environment failures carry (turned
// into result codes with OrnCreateErrorCodeFromWin32).
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorBadPathname = 161;
constexpr std::uint32_t kErrorKeyDeleted = 1018;
constexpr std::uint32_t kErrorRegistryCorrupt = 1015;
constexpr std::uint32_t kErrorUnsupportedType = 1630;
constexpr std::uint32_t kErrorNoMoreItems = 259;
constexpr std::uint32_t kErrorNoneMapped = 1332;
constexpr std::uint32_t kErrorInvalidHandle = 6;

// The result code of a Win32 error with error severity.
[[nodiscard]] inline std::int32_t Win32(std::uint32_t error)
{
    return OrnCreateErrorCodeFromWin32(OrnSeverityError, error);
}

// The result code of a POSIX errno, by way of its native status.
[[nodiscard]] inline std::int32_t FromErrno(int err)
{
    if (err == 0) {
        return Ok;
    }
    return err == ENOMEM ? OutOfMemory : Win32(RtlNtStatusToDosError(NtStatusFromErrno(err)));
}
} // namespace machine::code
