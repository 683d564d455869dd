// Where a machine path lives on this host. Drive paths map below the
// machine root ("C:\x" to "<root>/drive_c/x"); absolute POSIX paths stay.
#pragma once

#include <string>
#include <string_view>

// False for relative or otherwise unusable paths.
bool FwHostPath(std::u16string_view path, std::string& hostPath);
