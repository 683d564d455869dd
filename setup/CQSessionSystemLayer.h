// What the session user tracker reads of the machine: the active console
// session, the OS generation, the process list with names and sessions, the
// account of a process, and the pause between search attempts. The default
// layer reads the simulated machine (platform/machine); tests hand the
// tracker a layer of their own (a fake process list, a pause that returns
// at once).
//
// Any thread; the default layer keeps no state.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>
#include <string>
#include <vector>

class CQSessionSystemLayer {
public:
    virtual ~CQSessionSystemLayer() = default;

    // The session of the machine's active console; 0 when none.
    virtual std::uint32_t GetActiveConsoleSessionId();
    virtual bool IsWindowsVistaOrHigher();
    // The process name of the desktop shell ("explorer.exe").
    virtual std::u16string DesktopShellName();
    // Every process id, in the system's order.
    [[nodiscard]] virtual OrnCode ListProcesses(std::vector<std::uint32_t>& ids);
    // The image path or name of the process.
    [[nodiscard]] virtual OrnCode GetProcessName(std::uint32_t processId, std::u16string& name);
    [[nodiscard]] virtual OrnCode GetSessionIdForProcess(std::uint32_t processId, std::uint32_t& session);
    // Opens the process and reads its owner's account text; 0xE001004C
    // when it cannot be opened (the caller skips it), other failures when
    // the account cannot be read.
    [[nodiscard]] virtual OrnCode GetProcessAccount(std::uint32_t processId, std::u16string& account);
    virtual void Sleep(std::uint32_t ms);
};

// The process-wide default layer.
CQSessionSystemLayer* DefaultSessionSystemLayer();
