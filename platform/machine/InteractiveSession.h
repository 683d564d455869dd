// The interactive session of the machine as the session user tracker needs
// it: the active console session, the desktop shell's process name, and a
// process pinned by a handle whose owner's account name can be read.
//
// Linux has no console session the way Windows has: the active console
// session is the setting "ActiveConsoleSession" (a number) when present,
// else the audit session of this process (/proc/self/sessionid; 0 when it
// has none). The desktop shell is the setting "DesktopShellProcess", by
// default "explorer.exe". Sessions of processes are their audit sessions.
#pragma once

#include <cstdint>
#include <string>

namespace machine {

std::uint32_t ActiveConsoleSessionId();
std::u16string DesktopShellProcessName();

// A process opened by id: the /proc folder of exactly that process, so a
// reused id never answers for another process. Any thread; one at a time.
class ProcessOwnerHandle {
public:
    ProcessOwnerHandle() = default;
    ~ProcessOwnerHandle() { Close(); }
    ProcessOwnerHandle(const ProcessOwnerHandle&) = delete;
    ProcessOwnerHandle& operator=(const ProcessOwnerHandle&) = delete;

    // 0, or 0xE001004C when the process does not exist (or cannot be seen).
    [[nodiscard]] std::int32_t Open(std::uint32_t processId);
    // The user name of the process's effective uid (its decimal uid when the
    // user database has no name). 0xE0010078 when not open, 0xE0010045 when
    // the process's status cannot be read.
    [[nodiscard]] std::int32_t AccountName(std::u16string& out) const;
    void Close();

private:
    int m_fd = -1;
};

} // namespace machine
