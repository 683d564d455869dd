// Where a path that the framework is given lives on this host: Windows-form
// drive paths go through the machine's path conversion; absolute POSIX paths
// stay as they are.
#pragma once

#include <string>
#include <string_view>

// False for relative or otherwise unusable paths.
bool FwHostPath(std::u16string_view path, std::string& hostPath);
