// Threads of the native API stand-in: each runs on a std::thread, has a
// handle that is signalled when its routine returns, an exit code and a
// thread id (a non-zero multiple of 4, never 0xFFFFFFFF).
#pragma once

#include "platform/nt/NtStatus.h"
#include "platform/nt/NtTypes.h"

#include <cstdint>

// Exit code that a thread reports while it still runs.
constexpr std::uint32_t STILL_ACTIVE = 259;

// Starts start(argument) on a new thread. threadId may be null.
[[nodiscard]] NTSTATUS NtCreateThread(HANDLE* threadHandle, NtThreadStartRoutine start, void* argument,
                                      std::uint32_t* threadId);

// STILL_ACTIVE while the thread runs, then its routine's result.
[[nodiscard]] NTSTATUS NtQueryThreadExitCode(HANDLE threadHandle, std::uint32_t* exitCode);
[[nodiscard]] NTSTATUS NtQueryThreadId(HANDLE threadHandle, std::uint32_t* threadId);

// The calling thread's id; threads not made by NtCreateThread get one too.
std::uint32_t GetCurrentThreadId();

// Sleeps on the monotonic clock in force: interval is negative 100-ns units
// (relative) as in the native API; 0 yields the processor.
[[nodiscard]] NTSTATUS NtDelayExecution(bool alertable, const std::int64_t* interval);
