// Where the host's on/off state is kept: the DWORD "InternetState" below
// "Software\Orn\Qev\Host" in the machine hive (0 off, anything else on; on
// when absent). qevctl writes it, qevhost watches it.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>
#include <string_view>

namespace hoststate {

constexpr std::string_view kKeyPath = "Software\\Orn\\Qev\\Host";
constexpr std::string_view kValueName = "InternetState";
constexpr std::uint32_t kDefaultState = 1;

// The stored state as 1 or 0; the default when the key or value is absent
// or not a number.
[[nodiscard]] OrnCode Read(std::uint32_t& state);
// Stores 1 or 0 (any value other than 0 is stored as 1).
[[nodiscard]] OrnCode Write(std::uint32_t state);

} // namespace hoststate
