// The native object namespace of the machine as path normalisation sees it:
// symbolic-link objects, the process's drive map and the mount-point
// manager's list. The machine's own namespace has drive C: and every drive
// folder below the machine root, each on its volume device
// "\Device\HarddiskVolume<n>" (n = 1 for A:, 3 for C:) with a volume name
// "\??\Volume{4f5e0000-0000-0000-0000-0000000000<nn>}", plus "\SystemRoot"
// (C:\Windows) and "\??\UNC" (the network redirector "\Device\Mup").
// Tests install a fake that holds tables of their own.
#pragma once

#include "platform/nt/NtStatus.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace machine {

class INativeNamespace {
public:
    virtual ~INativeNamespace() = default;
    // The target of the link object `name` (compared without regard to
    // case); STATUS_OBJECT_NAME_NOT_FOUND when there is none.
    [[nodiscard]] virtual NTSTATUS QuerySymbolicLink(std::u16string_view name, std::u16string& target) = 0;
    // Bit i set: drive letter 'a' + i exists for this process.
    [[nodiscard]] virtual NTSTATUS QueryDriveMap(std::uint32_t& map) = 0;
    // The symbolic-link names of all mount points.
    [[nodiscard]] virtual NTSTATUS QueryMountPoints(std::vector<std::u16string>& names) = 0;
};

// The namespace in force: the machine's, or the one a test installed.
INativeNamespace& CurrentNativeNamespace();
// nullptr restores the machine's own namespace.
void SetNativeNamespaceForTesting(INativeNamespace* fake);

} // namespace machine
