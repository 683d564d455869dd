// How the system library stand-in turns native statuses into result codes
// (the same rule the base layer uses; platform/ cannot reach base/).
#pragma once

#include "platform/nt/NtStatus.h"
#include "platform/sys/OrnSysErrors.h"

#include <cstdint>

namespace orn::sys {

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0xE0010001u);
constexpr std::int32_t kBadArgument = static_cast<std::int32_t>(0xE0010002u);
constexpr std::int32_t kBufferTooSmall = static_cast<std::int32_t>(0xE0010044u);
constexpr std::int32_t kWrongState = static_cast<std::int32_t>(0xE0010058u);
constexpr std::int32_t kNotOpened = static_cast<std::int32_t>(0xE0010078u);
constexpr std::int32_t kTimeOut = static_cast<std::int32_t>(0xA0010004u);

inline std::int32_t CodeFromStatus(NTSTATUS status)
{
    if (status >= 0) {
        return kOk;
    }
    if (status == nt::STATUS_BUFFER_OVERFLOW) {
        return kBufferTooSmall;
    }
    const std::uint32_t severity = static_cast<std::uint32_t>(status) >> 30;
    return OrnCreateErrorCodeFromWin32(severity, RtlNtStatusToDosError(status));
}

} // namespace orn::sys
