// Result codes built from Win32 error numbers, as the system library makes them.
#pragma once

#include <cstdint>

// Severity argument of OrnCreateErrorCodeFromWin32; callers pass 1, 2 or 3.
enum _OrnErrorCodeSeverity : std::uint32_t {
    OrnSeveritySuccess = 0,
    OrnSeverityInformation = 1,
    OrnSeverityWarning = 2,
    OrnSeverityError = 3,
};

// Places the Win32 error in the low 16 bits under facility 7 (Win32), with
// the customer bit set and the given severity: callers rely only on the
// severity, and so on the sign.
[[nodiscard]] std::int32_t OrnCreateErrorCodeFromWin32(std::uint32_t severity, std::uint32_t win32Error);
// Error severity.
[[nodiscard]] std::int32_t OrnCreateErrorCodeFromWin32(std::uint32_t win32Error);
