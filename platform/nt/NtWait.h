// Waits on kernel objects: the native forms and the Win32 forms that the
// system's wait set calls.
#pragma once

#include "platform/nt/NtStatus.h"
#include "platform/nt/NtTypes.h"

#include <cstdint>

enum WAIT_TYPE : std::uint32_t { WaitAll = 0, WaitAny = 1 };

constexpr std::uint32_t MAXIMUM_WAIT_OBJECTS = 64;

// timeout: null waits without limit; negative is relative in 100-ns units;
// positive is an absolute system time. Returns STATUS_WAIT_0 + index or
// STATUS_TIMEOUT. Alertable waits are accepted; nothing queues APCs here.
[[nodiscard]] NTSTATUS NtWaitForSingleObject(HANDLE handle, bool alertable, const std::int64_t* timeout);
[[nodiscard]] NTSTATUS ZwWaitForSingleObject(HANDLE handle, bool alertable, const std::int64_t* timeout);
// 1 to 64 handles, else STATUS_INVALID_PARAMETER. Wait-any: the lowest
// signalled index wins and only that object is consumed.
[[nodiscard]] NTSTATUS NtWaitForMultipleObjects(std::uint32_t count, const HANDLE* handles,
                                                WAIT_TYPE waitType, bool alertable,
                                                const std::int64_t* timeout);

// Win32 results.
constexpr std::uint32_t WAIT_OBJECT_0 = 0;
constexpr std::uint32_t WAIT_ABANDONED_0 = 0x80;
constexpr std::uint32_t WAIT_IO_COMPLETION = 0xC0;
constexpr std::uint32_t WAIT_TIMEOUT = 258;
constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// ms INFINITE waits without limit. WAIT_FAILED sets the thread's last error.
std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t ms);
std::uint32_t WaitForMultipleObjectsEx(std::uint32_t count, const HANDLE* handles, bool waitAll,
                                       std::uint32_t ms, bool alertable);

std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);
