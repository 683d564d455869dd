// The one place where a Windows-form path becomes a POSIX path below the
// machine root. Every other component keeps paths in the Windows form and
// calls this when it needs the file system.
#pragma once

#include "platform/nt/NtStatus.h"

#include <string>
#include <string_view>

// Accepts "C:\a", "C:/a" and the prefixed forms "\??\C:\a", "\\?\C:\a",
// "\\.\C:\a". Drive X: is the folder <machine root>/drive_x. "." is skipped
// and ".." stops at the drive root, so no path leaves its drive. Relative and
// UNC paths, and names with < > : " | ? * or control characters, give
// STATUS_OBJECT_NAME_INVALID. Each component is matched case-insensitively
// against what already exists on disk; components that do not exist yet keep
// the caller's case. `out` is written only on success.
[[nodiscard]] NTSTATUS WindowsPathToPosix(std::u16string_view path, std::string& out);

// The reverse for a POSIX path that lies below a drive folder of the machine
// root: "<root>/drive_c/a/b" becomes "C:\a\b". Anything else gives
// STATUS_OBJECT_PATH_NOT_FOUND.
[[nodiscard]] NTSTATUS PosixPathToWindows(std::string_view posixPath, std::u16string& out);
