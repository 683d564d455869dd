// Result codes that the simulated machine reports. The stand-in layer sits
// below base/, so the few values it needs are spelled out here; they are the
// same 32-bit values as the system's own codes of the same meaning.
#pragma once

#include "platform/nt/NtStatus.h"
#include "platform/sys/OrnSysErrors.h"

#include <cerrno>

#include <cstdint>

namespace machine::code {
constexpr std::int32_t FromHex(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

constexpr std::int32_t Ok = 0;
constexpr std::int32_t OutOfMemory = FromHex(0xE0010001);
constexpr std::int32_t BadArgument = FromHex(0xE0010002);
constexpr std::int32_t ValueNotFound = FromHex(0xE001003D);
constexpr std::int32_t BufferTooSmall = FromHex(0xE0010044);
constexpr std::int32_t BadData = FromHex(0xE0010045);
constexpr std::int32_t IncompatibleBuffer = FromHex(0xE0010054);
constexpr std::int32_t NotOpened = FromHex(0xE0010078);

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
inline std::int32_t Win32(std::uint32_t error) { return OrnCreateErrorCodeFromWin32(OrnSeverityError, error); }

// The result code of a POSIX errno, by way of its native status.
inline std::int32_t FromErrno(int err)
{
    if (err == 0) {
        return Ok;
    }
    return err == ENOMEM ? OutOfMemory : Win32(RtlNtStatusToDosError(NtStatusFromErrno(err)));
}
} // namespace machine::code
