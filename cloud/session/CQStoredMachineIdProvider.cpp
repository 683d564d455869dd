/*
 * Forwards to the wrapped machine-id provider, but answers its construction failure first and then
 * leaves `out` alone.
 */
#include "cloud/session/CQStoredMachineIdProvider.h"

CQStoredMachineIdProvider::CQStoredMachineIdProvider(OrnLogger* logger, CQMachineIdProviderFactory* factory)
    : m_provider(logger, factory)
{
}

OrnCode CQStoredMachineIdProvider::GetMachineId(OrnWideString& out)
{
    const OrnCode status = m_provider.ConstructionStatus();
    return OrnFailed(status) ? status : m_provider.GetMachineId(out);
}
