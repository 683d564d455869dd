// The path of the process's main image (the host executable), in the form
// the machine's module paths take (Windows form below a drive folder of the
// machine root, else the POSIX path).
#pragma once

#include <cstdint>
#include <string>

[[nodiscard]] std::int32_t OrnBasGetMainImagePath(std::u16string& out);
