/*
 * Maps NT statuses and errno values onto result codes; an errno goes through its NT status, except
 * for ENOMEM and 0.
 */
#include "base/core/NtStatusConversion.h"

#include "platform/sys/OrnSysErrors.h"

#include <cerrno>

OrnCode ErrorFromNtStatus(NTSTATUS status)
{
    if (status == 0) {
        return rc::Ok;
    }
    if (status == nt::STATUS_BUFFER_OVERFLOW) {
        return rc::BufferTooSmall;
    }
    // The unsigned cast makes the shift logical: 0xC0000005 gives 3, not a negative number.
    std::uint32_t severity = static_cast<std::uint32_t>(status) >> 30;
    if (severity == 0) {
        severity = 1;
    }
    return OrnCreateErrorCodeFromWin32(severity, RtlNtStatusToDosError(status));
}

OrnCode ErrorFromErrno(int err)
{
    if (err == ENOMEM) {
        return rc::OutOfMemory;
    }
    if (err == 0) {
        return rc::Ok;
    }
    return ErrorFromNtStatus(NtStatusFromErrno(err));
}
