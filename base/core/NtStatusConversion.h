// The one rule that turns an operating-system status into a result code.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/nt/NtStatus.h"

// 0 stays 0; 0x80000005 becomes 0xE0010044; any other status becomes
// OrnCreateErrorCodeFromWin32 of its Win32 error with the status's own
// severity (its top two bits, 1 when they are 0).
[[nodiscard]] OrnCode ErrorFromNtStatus(NTSTATUS status);

// The same rule for a POSIX errno reported by the stand-in layer.
[[nodiscard]] OrnCode ErrorFromErrno(int err);
