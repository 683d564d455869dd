// Semaphore objects of the native API stand-in.
#pragma once

#include "platform/nt/NtStatus.h"
#include "platform/nt/NtTypes.h"

#include <cstdint>

// initialCount 0..maximumCount, maximumCount above 0, else STATUS_INVALID_PARAMETER.
[[nodiscard]] NTSTATUS NtCreateSemaphore(HANDLE* semaphoreHandle, std::uint32_t desiredAccess,
                                         const void* objectAttributes, std::int32_t initialCount,
                                         std::int32_t maximumCount);
// Adds releaseCount (above 0); STATUS_SEMAPHORE_LIMIT_EXCEEDED, with nothing
// changed, when the count would pass the maximum. previousCount may be null.
[[nodiscard]] NTSTATUS NtReleaseSemaphore(HANDLE semaphoreHandle, std::int32_t releaseCount,
                                          std::int32_t* previousCount);
