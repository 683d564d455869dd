// Basic types of the native API stand-in.
#pragma once

#include <cstdint>

// An object handle: a non-zero multiple of 4, as on Windows. Null is no handle.
using HANDLE = void*;

// Win32 time-out value that means "no limit".
constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

// Entry point of a thread made by NtCreateThread; its result is the exit code.
using NtThreadStartRoutine = std::uint32_t (*)(void* argument);
