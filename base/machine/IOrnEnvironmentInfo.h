// Environment queries that components receive from the composition root
// instead of calling the system library, so that tests can replace them.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"
#include "platform/sys/IOrnString.h"

#include <cstdint>

class IOrnEnvironmentInfo : public IOrnInterface {
public:
    [[nodiscard]] virtual OrnCode GetComputerName(IOrnString& out) = 0;
    [[nodiscard]] virtual OrnCode GetHostName(IOrnString& out) = 0;
    virtual std::uint32_t GetOsPlatformValue() = 0;
    // Runs a program and waits up to timeoutMs (-1: no limit) for its exit
    // code; the exit code stays 0 unless the program ended in time.
    [[nodiscard]] virtual OrnCode RunProcess(std::int32_t& exitCode, OrnWideStringRef application,
                                             OrnWideStringRef commandLine, std::int32_t timeoutMs) = 0;
    [[nodiscard]] virtual OrnCode GetSpecialFolder(std::uint32_t folder, OrnWideString& out) = 0;
    [[nodiscard]] virtual OrnCode GetCommandLineArgs(IOrnString& out) = 0;
    [[nodiscard]] virtual OrnCode GetSystemUpTime(std::uint64_t& out) = 0;
};
