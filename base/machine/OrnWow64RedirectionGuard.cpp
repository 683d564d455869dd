/*
 * Turns redirection off through the supplied switch and gives the first saved value back to it on
 * destruction.
 */
#include "base/machine/OrnWow64RedirectionGuard.h"

#include "base/core/NtStatusConversion.h"

OrnWow64RedirectionGuard::~OrnWow64RedirectionGuard()
{
    // The sentinel is still in place when no switch call succeeded, so nothing is restored then.
    if (m_active && m_saved != kNothingSaved) {
        std::uint64_t ignored = 0;
        m_switch(m_saved, &ignored);
    }
}

OrnCode OrnWow64RedirectionGuard::DisableRedirection()
{
    if (!m_active) {
        return rc::IncompatibleBuffer;
    }
    std::uint64_t previous = 0;
    const NTSTATUS status = m_switch(1, &previous);
    if (status < 0) {
        return ErrorFromNtStatus(status);
    }
    if (m_saved == kNothingSaved) {
        m_saved = previous;
    }
    return rc::Ok;
}
