// Every test process gets a machine root of its own: a fresh temporary
// folder that QEV_MACHINE_ROOT names from before the first test until the
// process ends, so that no test reads or writes the system's machine or
// another test process's files. Tests that set a root of their own
// (machine::SetMachineRootForTesting, a child's environment) keep doing so;
// the default they fall back to is this folder.
#pragma once

#include <string>

namespace testsupport {

// The process's temporary machine root; empty before the first test starts.
const std::string& TestMachineRoot();

} // namespace testsupport
