// Critical sections of the native runtime stand-in: recursive for the thread
// that holds them.
#pragma once

#include "platform/nt/NtStatus.h"

#include <atomic>
#include <cstdint>
#include <mutex>

struct RTL_CRITICAL_SECTION {
    std::recursive_mutex lock;
    std::atomic<std::uint32_t> owningThread{0};
    std::uint32_t recursionCount = 0; // touched by the owner only
};

[[nodiscard]] NTSTATUS RtlInitializeCriticalSection(RTL_CRITICAL_SECTION* section);
[[nodiscard]] NTSTATUS RtlDeleteCriticalSection(RTL_CRITICAL_SECTION* section);
[[nodiscard]] NTSTATUS RtlEnterCriticalSection(RTL_CRITICAL_SECTION* section);
// STATUS_RESOURCE_NOT_OWNED when the calling thread does not hold it.
[[nodiscard]] NTSTATUS RtlLeaveCriticalSection(RTL_CRITICAL_SECTION* section);
// Whether the calling thread holds it.
bool RtlIsCriticalSectionLockedByThread(RTL_CRITICAL_SECTION* section);
