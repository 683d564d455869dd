// Native functions that the system library offers only where the system has
// them. File-system redirection exists only for 32-bit processes on 64-bit
// Windows; every process here is a 64-bit Linux process, so it never does.
#pragma once

#include "platform/nt/NtStatus.h"

#include <cstdint>

// Whether RtlWow64EnableFsRedirectionEx is available: never here.
bool OrnNtdllIsFnLoaded_RtlWow64EnableFsRedirectionEx();

// Switches redirection (1 off, 0 on) and returns the previous value; where
// the function is not available, STATUS_NOT_IMPLEMENTED and nothing changes.
[[nodiscard]] NTSTATUS OrnNtdll_RtlWow64EnableFsRedirectionEx(std::uint64_t disable, std::uint64_t* previous);
