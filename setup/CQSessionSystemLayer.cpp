/*
 * Passes each question straight to the simulated machine and narrows the platform's results to
 * what the tracker tells apart. Nothing is kept between two calls, so a process listed by one call
 * may be gone by the next, and the lookups of one process report their failures separately.
 */
#include "setup/CQSessionSystemLayer.h"

#include "platform/machine/InteractiveSession.h"
#include "platform/machine/OrnEnvironment.h"
#include "platform/machine/ProcessTable.h"
#include "platform/sys/OrnBasThread.h"

namespace {
constexpr OrnCode kCannotOpen = orncode::FileNotFound;
} // namespace

std::uint32_t CQSessionSystemLayer::GetActiveConsoleSessionId()
{
    return machine::ActiveConsoleSessionId();
}

bool CQSessionSystemLayer::IsWindowsVistaOrHigher()
{
    return OrnEnvironment::OsInfo::IsWindowsVistaOrHigher();
}

std::u16string CQSessionSystemLayer::DesktopShellName()
{
    return machine::DesktopShellProcessName();
}

OrnCode CQSessionSystemLayer::ListProcesses(std::vector<std::uint32_t>& ids)
{
    std::vector<machine::ProcessEntry> entries;
    const NTSTATUS status = machine::ProcessTable::ListProcesses(entries);
    if (OrnFailed(status)) {
        return orncode::BadData;
    }
    // Cleared only once the listing has succeeded, so a failure leaves the caller's vector as it
    // was.
    ids.clear();
    for (const machine::ProcessEntry& entry : entries) {
        ids.push_back(entry.processId);
    }
    return rc::Ok;
}

OrnCode CQSessionSystemLayer::GetProcessName(std::uint32_t processId, std::u16string& name)
{
    return machine::ProcessTable::Name(processId, name) < 0 ? orncode::BadData : rc::Ok;
}

OrnCode CQSessionSystemLayer::GetSessionIdForProcess(std::uint32_t processId, std::uint32_t& session)
{
    // The platform call takes the output first, hence the swapped arguments.
    return OrnEnvironment::GetSessionIdForProcess(session, processId);
}

OrnCode CQSessionSystemLayer::GetProcessAccount(std::uint32_t processId, std::u16string& account)
{
    machine::ProcessOwnerHandle process;
    if (process.Open(processId) < 0) {
        // A code of its own, which the tracker skips without logging an error; failures of
        // AccountName pass through unchanged.
        return kCannotOpen;
    }
    return process.AccountName(account);
}

void CQSessionSystemLayer::Sleep(std::uint32_t ms)
{
    OrnBasThread::Sleep(ms);
}

CQSessionSystemLayer* DefaultSessionSystemLayer()
{
    static CQSessionSystemLayer layer;
    return &layer;
}
