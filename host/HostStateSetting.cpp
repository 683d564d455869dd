/*
 * Reads and writes the on/off state as one number in the machine's registry hive, which each call
 * opens anew. Both directions reduce the number to 1 or 0.
 */
#include "host/HostStateSetting.h"

#include "platform/machine/RegistryHive.h"

#include <memory>

namespace hoststate {

OrnCode Read(std::uint32_t& state)
{
    std::shared_ptr<machine::RegistryHive> hive;
    OrnCode code = machine::RegistryHive::Open(machine::Hive::LocalMachine, hive);
    if (OrnFailed(code)) {
        return code;
    }
    // Set before the lookups, so a failed lookup still returns Ok with state 1. Only a hive that
    // does not open is a failure, and it leaves the caller's variable untouched.
    state = kDefaultState;
    std::int64_t key = 0;
    if (OrnFailed(hive->FindKey(kKeyPath, key))) {
        return rc::Ok;
    }
    machine::RegistryValue value;
    if (OrnFailed(hive->GetValue(key, kValueName, value)) ||
        value.storage != machine::RegistryValue::Storage::Number) {
        return rc::Ok;
    }
    state = value.number != 0 ? 1u : 0u;
    return rc::Ok;
}

OrnCode Write(std::uint32_t state)
{
    std::shared_ptr<machine::RegistryHive> hive;
    OrnCode code = machine::RegistryHive::Open(machine::Hive::LocalMachine, hive);
    if (OrnFailed(code)) {
        return code;
    }
    std::int64_t key = 0;
    code = hive->CreateKey(kKeyPath, key);
    if (OrnFailed(code)) {
        return code;
    }
    return hive->SetValue(key, kValueName, machine::RegistryValue::Number(state != 0 ? 1u : 0u));
}

} // namespace hoststate
