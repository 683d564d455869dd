/*
 * Translates a self-relative security descriptor into a Unix owner and mode, and sets such a pair
 * on an open file. The descriptor is validated as a whole before its header fields are read; the
 * owner SID and the DACL are then parsed at their offsets, each bounded by the bytes that remain.
 * The two steps meet only through the caller, which carries owner and mode from one to the other.
 */
#include "platform/nt/FileSecurity.h"

#include "platform/machine/MachineUsers.h"
#include "platform/machine/OrnWinSecurityDescriptor.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace ntfile {
namespace {

constexpr std::uint16_t kDaclPresent = 0x0004;
constexpr std::uint8_t kAceAllowed = 0;
// Generic read, generic execute, read data, execute.
constexpr std::uint32_t kReadOrExecuteRights = 0x80000000u | 0x20000000u | 0x1u | 0x20u;

std::uint32_t Get32(const std::uint8_t* p)
{
    // The top byte is widened to unsigned first, since 0x80 or more shifted by 24 would reach the
    // sign bit of int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

NTSTATUS OwnerAndModeForNewFile(const std::uint8_t* descriptor, std::size_t size, uid_t* owner, mode_t* mode)
{
    if (!OrnWinSecurityDescriptor::IsValidRelative(descriptor, size)) {
        return nt::STATUS_INVALID_SECURITY_DESCR;
    }
    *owner = geteuid();
    const std::uint32_t ownerOffset = Get32(descriptor + 4);
    if (ownerOffset != 0) {
        OrnWinSecurityIdentifier sid;
        if (!sid.Initialize(descriptor + ownerOffset, size - ownerOffset)) {
            return nt::STATUS_INVALID_SECURITY_DESCR;
        }
        uid_t mapped = 0;
        // A SID that maps to no user is not an error; the effective user stays the owner.
        if (machine::MachineUsers::UidOfSid(sid.ToString(), mapped)) {
            *owner = mapped;
        }
    }
    *mode = S_IRUSR | S_IWUSR;
    const std::uint16_t control = static_cast<std::uint16_t>(descriptor[2] | (descriptor[3] << 8));
    const std::uint32_t daclOffset = Get32(descriptor + 16);
    // An absent DACL, or one with offset 0, adds nothing to 0600.
    if ((control & kDaclPresent) != 0 && daclOffset != 0) {
        OrnWinSecurityDescriptor parser;
        OrnWinGenericAcl dacl;
        if (!parser.WinACL2OrnACL(descriptor + daclOffset, size - daclOffset, dacl, false)) {
            return nt::STATUS_INVALID_SECURITY_DESCR;
        }
        for (const OrnWinAceRecord& ace : dacl) {
            // A mask of 0x00120089 contains 0x1, so the mode becomes 0640.
            if (ace.aceType == kAceAllowed && (ace.mask & kReadOrExecuteRights) != 0) {
                *mode |= S_IRGRP;
            }
        }
    }
    return nt::STATUS_SUCCESS;
}

NTSTATUS ApplyOwnerAndMode(int fd, uid_t owner, mode_t mode)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return NtStatusFromErrno(errno);
    }
    // Skipping a needless fchown lets an unprivileged caller pass its own uid; the gid of -1
    // leaves the group unchanged.
    if (st.st_uid != owner && fchown(fd, owner, static_cast<gid_t>(-1)) != 0) {
        return NtStatusFromErrno(errno);
    }
    if (fchmod(fd, mode) != 0) {
        return NtStatusFromErrno(errno);
    }
    return nt::STATUS_SUCCESS;
}

} // namespace ntfile
