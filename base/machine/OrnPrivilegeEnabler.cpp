#include "base/machine/OrnPrivilegeEnabler.h"

#include "platform/machine/OrnBasWinRegistryHandle.h"

OrnPrivilegeEnabler::~OrnPrivilegeEnabler()
{
    (void)OrnBasWinRegistryHandle::EnablePrivilege(m_privilege,
                                                   false); // a destructor has no one to report to
}

OrnCode OrnPrivilegeEnabler::EnablePrivilege()
{
    return OrnBasWinRegistryHandle::EnablePrivilege(m_privilege, true);
}
