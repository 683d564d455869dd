// Holds a registry privilege for a scope: EnablePrivilege switches it on,
// the destructor switches it off again.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>

class OrnPrivilegeEnabler {
public:
    // `privilege` is an OrnBasWinRegistryPrivilege value.
    explicit OrnPrivilegeEnabler(std::uint32_t privilege) : m_privilege(privilege) {}
    virtual ~OrnPrivilegeEnabler();
    OrnPrivilegeEnabler(const OrnPrivilegeEnabler&) = delete;
    OrnPrivilegeEnabler& operator=(const OrnPrivilegeEnabler&) = delete;

    // The system library's answer: a process that does not own the machine
    // cannot have the privilege and gets the failure.
    [[nodiscard]] virtual OrnCode EnablePrivilege();

private:
    std::uint32_t m_privilege;
};
