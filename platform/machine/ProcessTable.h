// Processes and modules of the machine, read from /proc. Image and module
// paths are the final POSIX paths of the files (a path below a drive folder
// of the machine root is given in its Windows form instead), so they need no
// further conversion.
#pragma once

#include "platform/nt/NtStatus.h"

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

struct ProcessEntry {
    std::uint32_t processId = 0;
    std::uint32_t threadCount = 0;
};

struct ModuleEntry {
    std::u16string path;
    std::uint64_t base = 0; // lowest mapped address of the file
    std::uint64_t size = 0; // up to the end of its highest mapping
};

class ProcessTable {
public:
    // Every process that exists while /proc is read (a process that ends
    // during the walk is left out).
    [[nodiscard]] static NTSTATUS ListProcesses(std::vector<ProcessEntry>& out);
    // STATUS_INVALID_PARAMETER for a process that does not exist,
    // STATUS_ACCESS_DENIED when its image may not be read.
    [[nodiscard]] static NTSTATUS ImagePath(std::uint32_t processId, std::u16string& out);
    // The files mapped executable into the process, in address order (the
    // main image first).
    [[nodiscard]] static NTSTATUS Modules(std::uint32_t processId, std::vector<ModuleEntry>& out);
    static bool Exists(std::uint32_t processId);
    // The file name of the image; the kernel's short name (/proc/<pid>/comm)
    // for a process whose image cannot be read (kernel threads, processes of
    // other users).
    [[nodiscard]] static NTSTATUS Name(std::uint32_t processId, std::u16string& out);
    // The path form described above, for a POSIX path.
    static std::u16string DisplayPath(const std::string& posixPath);
};

} // namespace machine
