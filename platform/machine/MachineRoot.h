// The folder that stands for the simulated machine: drives, registry hives
// and special folders all live below it.
#pragma once

#include <string>

namespace machine {

// QEV_MACHINE_ROOT, else /var/lib/qev/machine; an override set for tests
// wins over both. Never ends with a slash.
std::string MachineRoot();

// Tests point the machine at a scratch folder; an empty path clears the
// override.
void SetMachineRootForTesting(const std::string& path);

} // namespace machine
