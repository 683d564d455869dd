// What a Windows security descriptor given to a file create becomes on this
// machine: an owner and a mode, in the way descriptors are applied to
// folders (the descriptor's owner when it maps to a user, else the calling
// account; group rights only to read; never group- or world-writable).
#pragma once

#include "platform/nt/NtStatus.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace ntfile {

// Reads a self-relative descriptor; STATUS_INVALID_SECURITY_DESCR when it is
// malformed (offsets, SIDs or the DACL out of bounds). The mode is 0600,
// plus group read when an allowed entry of the DACL grants reading or
// executing to anyone.
[[nodiscard]] NTSTATUS OwnerAndModeForNewFile(const std::uint8_t* descriptor, std::size_t size, uid_t* owner,
                                              mode_t* mode);

// Gives an open file that owner and mode.
[[nodiscard]] NTSTATUS ApplyOwnerAndMode(int fd, uid_t owner, mode_t mode);

} // namespace ntfile
