// Processes and modules: module folders, process names, the snapshot of all
// processes with image names, thread counts and module lists, and the module
// list of one process. On this machine image and module paths are already
// in their final form, so the native and DOS forms are the same text.
#pragma once

#include "base/core/OrnSharedPtrEnumerator.h"
#include "base/core/ResultCodes.h"
#include "base/files/OrnPathNormalization.h"
#include "base/strings/OrnWideString.h"

#include <cstdint>
#include <memory>

struct OrnModuleRecord {
    OrnWideString path;     // empty unless a path form was asked for
    std::uint64_t base = 0; // 0 unless asked for
    std::uint64_t size = 0;
};

using OrnModuleEnumerator = OrnSharedPtrEnumerator<OrnModuleRecord>;

struct OrnProcessRecord {
    std::uint32_t processId = 0;
    OrnWideString imageName;
    OrnCode nameStatus = rc::IncompatibleBuffer; // until looked up
    std::shared_ptr<OrnModuleEnumerator> modules;
    OrnCode modulesStatus = rc::IncompatibleBuffer;
    std::uint32_t threadCount = 0;
    OrnCode threadCountStatus = rc::IncompatibleBuffer;
};

using OrnProcessEnumerator = OrnSharedPtrEnumerator<OrnProcessRecord>;

// Module flags.
constexpr std::uint32_t kModuleDosPath = 1;
constexpr std::uint32_t kModuleNativePath = 2;
constexpr std::uint32_t kModuleBaseAndSize = 4;
constexpr std::uint32_t kModuleWow64 = 8;
// Snapshot flags.
constexpr std::uint32_t kSnapshotDosNames = 1;
constexpr std::uint32_t kSnapshotNativeNames = 2;
constexpr std::uint32_t kSnapshotModules = 4;
constexpr std::uint32_t kSnapshotThreadCounts = 16;

// The folder of the module that holds `module` (an address inside it).
[[nodiscard]] OrnCode GetModuleDirectory(const void* module, OrnWideString& out);
// The file name of the process's image.
[[nodiscard]] OrnCode GetProcessNameById(std::uint32_t processId, OrnWideString& out);
// The folder of the module that holds this code.
[[nodiscard]] OrnCode GetOwnModuleDirectory(OrnWideString& out);
// The full path of that module.
[[nodiscard]] OrnCode GetOwnModulePath(OrnWideString& out);
[[nodiscard]] OrnCode EnumerateProcessModules(OrnModuleEnumerator& enumerator, std::uint32_t processId,
                                              const std::uint32_t& flags, OrnDriveLookupContext& context);
// Failures for single processes are kept in their records; the snapshot
// goes on.
[[nodiscard]] OrnCode EnumerateProcesses(OrnProcessEnumerator& enumerator, const std::uint32_t& snapshotFlags,
                                         const std::uint32_t& moduleFlags);
// A new, empty, shared enumerator (a previous one in the holder is released).
[[nodiscard]] OrnCode CreateSharedEnumerator(std::shared_ptr<OrnModuleEnumerator>& holder);
