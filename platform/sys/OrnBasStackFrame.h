// The system library's record of one stack frame, as the module-lookup
// functions take it, and the thread's stack base it carries.
#pragma once

#include <cstdint>

struct OrnBasStackFrameX64 {
    std::uint64_t stackPointer;  // the caller's stack pointer
    std::uint64_t returnAddress; // an address inside the calling code
    std::uint64_t stackBase;     // the highest address of the thread's stack
};

// The calling thread's stack base: one past the highest address of its stack
// (stacks grow down from it). 0 when it cannot be told.
std::uint64_t OrnBasCurrentThreadStackBase() noexcept;
