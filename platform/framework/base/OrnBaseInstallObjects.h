// The counted objects of the framework base module's install side, each a
// view of the machine root's OrnBaseInstallState: the install runner, the
// install task source, the setup-result receiver (version 1) and the
// install hand-over (version 7). Callable on any thread.
#pragma once

#include "platform/framework/base/IOrnBaseInstall.h"

#include <cstdint>

namespace ornbase {
[[nodiscard]] FwCode CreateInstallRunner(IOrnBaseInstallRunner** runner);
[[nodiscard]] FwCode CreateInstallTaskSource(IOrnBaseInstallTaskSource** source);
// Version 1: IOrnBaseSetupResultReceiver, version 7: IOrnBaseInstallHandover,
// any other: 0xE0010054.
[[nodiscard]] FwCode CreateInstallObject(std::uint32_t version, void** object);
} // namespace ornbase
