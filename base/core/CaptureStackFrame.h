// Records the calling code's frame, so that the system library can name the
// module that contains it (the way the system finds its own file and folder).
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/sys/OrnBasStackFrame.h"

// Fills the frame of the caller: its stack pointer (the address just above
// this function's return address), the return address into the calling code
// and the thread's stack base. Returns 0.
[[nodiscard]] OrnCode CaptureStackFrame(OrnBasStackFrameX64* frame) noexcept;
