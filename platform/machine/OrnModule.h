// Paths of loaded modules (shared objects and the main program). A module is
// named by any address inside it. Paths come in the form of ProcessTable:
// Windows form below a drive folder of the machine root, else the POSIX path.
#pragma once

#include "platform/sys/OrnBasStackFrame.h"

#include <cstdint>
#include <string>

class OrnModule {
public:
    // The folder of the module that holds `address` (no trailing separator).
    [[nodiscard]] static std::int32_t GetModuleDirectory(const void* address, std::u16string& out);
};

// The full path of the module that holds `address` (a return address of the
// caller's frame, say).
[[nodiscard]] std::int32_t OrnBasGetStackFrameModulePath(const void* address, std::u16string& out);
// The load base of the module that holds the frame's return address (a
// frame filled by CaptureStackFrame names its caller's module). An address
// outside every module gives ERROR_INVALID_PARAMETER as a result code.
[[nodiscard]] std::int32_t OrnBasGetStackFrameModuleBase(const OrnBasStackFrameX64& frame, const void*& base);
