#include "base/machine/OrnPrivilegeEnabler.h"

#include "platform/machine/OrnBasWinRegistryHandle.h"

OrnPrivilegeEnabler::~OrnPrivilegeEnabler()
{
    OrnBasWinRegistryHandle::EnablePrivilege(m_privilege, false);
}

OrnCode OrnPrivilegeEnabler::EnablePrivilege()
{
    return OrnBasWinRegistryHandle::EnablePrivilege(m_privilege, true);
}
