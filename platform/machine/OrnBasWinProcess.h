// A child process of the system library. Started with posix_spawn from an
// argument vector (the command line is split by the Windows rules; no shell
// ever sees it). A child that has not ended when the object is freed is
// reaped in the background when it ends, so no zombie stays behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class OrnBasWinProcess {
public:
    OrnBasWinProcess() = default;
    ~OrnBasWinProcess();
    OrnBasWinProcess(const OrnBasWinProcess&) = delete;
    OrnBasWinProcess& operator=(const OrnBasWinProcess&) = delete;

    // `application`: a Windows-form path on the machine, or an absolute POSIX
    // path of a host program; empty: the command line's first argument. The
    // security contexts and creation flags are accepted and unused; the
    // working folder, when given, is a Windows-form path.
    [[nodiscard]] std::int32_t Create(std::u16string_view application, std::u16string_view commandLine,
                                      const void* processSecurity, const void* threadSecurity,
                                      std::uint32_t creationFlags, std::u16string_view workingFolder);
    // Milliseconds, -1 without limit; 0xA0010004 when the time runs out.
    [[nodiscard]] std::int32_t WaitForProcessToStop(std::int32_t timeoutMs);
    // The exit status, 128 + the signal number for a child ended by a signal;
    // 259 (STILL_ACTIVE) while it runs.
    [[nodiscard]] std::int32_t GetProcessExitCode(std::int32_t& out);
    // Gives up the child: reaps it now or when it ends.
    void Free();
    pid_t ProcessId() const { return m_pid; }

    // Splits a command line into arguments as the Windows runtime does.
    static std::vector<std::string> SplitCommandLine(std::u16string_view commandLine);

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
};
