#include "base/core/CaptureStackFrame.h"

// Kept out of line: the return address must lead into the caller.
__attribute__((noinline)) OrnCode CaptureStackFrame(OrnBasStackFrameX64* frame) noexcept
{
    // The canonical frame address is the stack pointer before the call
    // pushed the return address: the caller's stack pointer.
    frame->stackPointer = reinterpret_cast<std::uint64_t>(__builtin_dwarf_cfa());
    frame->returnAddress = reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
    frame->stackBase = OrnBasCurrentThreadStackBase();
    return rc::Ok;
}
