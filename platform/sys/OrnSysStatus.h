// How the system library stand-in turns native statuses into result codes
// (the same rule the base layer uses; platform/ cannot reach base/).
#pragma once

#include "platform/codes/OrnCodeList.h"
#include "platform/nt/NtStatus.h"
#include "platform/sys/OrnSysErrors.h"

#include <cstdint>

namespace orn::sys {

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kOutOfMemory = orncode::OutOfMemory;
constexpr std::int32_t kBadArgument = orncode::BadArgument;
constexpr std::int32_t kBufferTooSmall = orncode::BufferTooSmall;
constexpr std::int32_t kWrongState = orncode::WrongState;
constexpr std::int32_t kNotOpened = orncode::NotOpened;
constexpr std::int32_t kTimeOut = orncode::TimeOut;

[[nodiscard]] inline std::int32_t CodeFromStatus(NTSTATUS status)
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
