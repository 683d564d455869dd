/*
 * Packs a severity and a Win32 error number into one 32-bit result code.
 */
#include "platform/sys/OrnSysErrors.h"

std::int32_t OrnCreateErrorCodeFromWin32(std::uint32_t severity, std::uint32_t win32Error)
{
    // Severity 3 with error 5 gives 0xC0000000 | 0x20000000 | 0x00070000 | 5 = 0xE0070005, which
    // is negative as a signed value.
    const std::uint32_t bits = ((severity & 3u) << 30) | (1u << 29) | (7u << 16) | (win32Error & 0xFFFFu);
    return static_cast<std::int32_t>(bits);
}

std::int32_t OrnCreateErrorCodeFromWin32(std::uint32_t win32Error)
{
    return OrnCreateErrorCodeFromWin32(OrnSeverityError, win32Error);
}
