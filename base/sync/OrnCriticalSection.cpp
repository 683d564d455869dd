/*
 * Wraps the native critical section calls, turning their status into result codes, and adds a
 * holder that owns at most one entry at a time.
 */
#include "base/sync/OrnCriticalSection.h"

#include "platform/sys/OrnSysErrors.h"

OrnCode OrnCriticalSection::CodeFromStatus(NTSTATUS status)
{
    if (status >= 0) {
        return rc::Ok;
    }
    if (status == nt::STATUS_BUFFER_OVERFLOW) {
        return rc::BufferTooSmall;
    }
    // The top two bits of a status are its severity: 0xC0000005 shifted right by 30 gives 3.
    return OrnCreateErrorCodeFromWin32(static_cast<std::uint32_t>(status) >> 30,
                                       RtlNtStatusToDosError(status));
}

OrnCode OrnCriticalSection::Initialize()
{
    const OrnCode code = CodeFromStatus(RtlInitializeCriticalSection(&m_section));
    if (OrnSucceeded(code)) {
        m_initialised = 1;
    }
    return code;
}

OrnCode OrnCriticalSection::Delete()
{
    if (m_initialised == 0) {
        return rc::Ok;
    }
    const OrnCode code = CodeFromStatus(RtlDeleteCriticalSection(&m_section));
    // Cleared even when the deletion failed, so a later Delete or the destructor does not try
    // again.
    m_initialised = 0;
    return code;
}

OrnCode OrnCriticalSection::Enter()
{
    return CodeFromStatus(RtlEnterCriticalSection(&m_section));
}

OrnCode OrnCriticalSection::Leave()
{
    return CodeFromStatus(RtlLeaveCriticalSection(&m_section));
}

OrnCode OrnCriticalSectionLock::Acquire(OrnCriticalSection& section)
{
    const OrnCode code = section.Enter();
    // Native critical sections are recursive: re-acquiring the held one raises its depth from 1 to
    // 2, and this leave brings it back to 1.
    if (m_held != nullptr) {
        (void)m_held->Leave();
    }
    m_held = OrnSucceeded(code) ? &section : nullptr;
    return code;
}

void OrnCriticalSectionLock::Release()
{
    if (m_held != nullptr) {
        (void)m_held->Leave();
        m_held = nullptr;
    }
}
