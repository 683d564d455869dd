/*
 * Converts Windows security data between its binary layout and in-memory records, and applies a
 * descriptor to a Linux folder. Security identifiers are kept as raw bytes; ACL parsing, ACL
 * building and the text forms all work on those bytes. OrnWinSecurityDescriptor collects owner,
 * group, label and entries, and GetSecurityDescriptor serialises them on demand, keeping the
 * result until m_built is reset. Parsers check lengths before they read and fill local objects
 * first, so a rejected input leaves the previous contents in place. AppendDescriptorToObject
 * reduces owner and DACL to a uid and mode bits.
 */
#include "platform/machine/OrnWinSecurityDescriptor.h"

#include "platform/machine/MachineCodes.h"
#include "platform/machine/MachineUsers.h"
#include "platform/nt/PathConversion.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace code = machine::code;

namespace {

constexpr std::uint8_t kAclRevision = 2;
constexpr std::uint8_t kAceAllowed = 0;
constexpr std::uint8_t kAceDenied = 1;
constexpr std::uint8_t kAceAudit = 2;
constexpr std::uint8_t kAceDeniedObject = 6;
constexpr std::uint8_t kAceLabel = 0x11;
// A bit in an entry's flags byte, not an entry type. In memory it is held as the record's origin
// instead.
constexpr std::uint8_t kInheritedAce = 0x10;
constexpr std::uint16_t kSelfRelative = 0x8000;
constexpr std::uint16_t kDaclPresent = 0x0004;
constexpr std::uint16_t kSaclPresent = 0x0010;

// Low byte first, as the Windows layout wants: 0x1234 is stored as 34 12.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// Overwrites four bytes that must already exist; GetSecurityDescriptor uses it to fill in offsets
// once a part's position is known.
void Set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p)
{
    // The casts come before the shifts because a byte would otherwise be promoted to int, and
    // shifting a high byte by 24 would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Layout: revision 1, count of sub-authorities, a six-byte authority with the high byte first,
// then the sub-authorities with the low byte first. S-1-5-18 becomes 01 01 00 00 00 00 00 05 12 00
// 00 00.
std::vector<std::uint8_t> MakeSid(std::uint64_t authority, std::initializer_list<std::uint32_t> subs)
{
    std::vector<std::uint8_t> b;
    b.push_back(1);
    b.push_back(static_cast<std::uint8_t>(subs.size()));
    for (int i = 5; i >= 0; --i) {
        b.push_back(static_cast<std::uint8_t>(authority >> (8 * i)));
    }
    for (std::uint32_t s : subs) {
        Put32(b, s);
    }
    return b;
}

std::uint32_t KindOfAceType(std::uint8_t type)
{
    switch (type) {
    case kAceDenied: return OrnWinAceRecord::kKindDenied;
    case kAceDeniedObject: return OrnWinAceRecord::kKindDeniedObject;
    case kAceAudit: return OrnWinAceRecord::kKindAudit;
    default: return OrnWinAceRecord::kKindAllowed;
    }
}

void PutAce(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint8_t flags, std::uint32_t mask,
            const OrnWinSecurityIdentifier& sid)
{
    out.push_back(type);
    out.push_back(flags);
    // The size covers the whole entry: 8 bytes for type, flags, size and mask, plus the
    // identifier. A 12-byte identifier gives 20.
    Put16(out, static_cast<std::uint16_t>(8 + sid.Bytes().size()));
    Put32(out, mask);
    out.insert(out.end(), sid.Bytes().begin(), sid.Bytes().end());
}

std::vector<std::uint8_t> BuildAcl(const OrnWinGenericAcl& list, const OrnWinMandatoryLabel* label)
{
    std::vector<std::uint8_t> aces;
    std::uint16_t count = 0;
    // The label is an entry of the SACL and goes in front of the audit entries, with its policy in
    // the mask field. The DACL is built with a null label.
    if (label != nullptr && label->IsInitialized()) {
        PutAce(aces, kAceLabel, label->AceFlags(), label->Policy(), label->Sid());
        ++count;
    }
    for (const OrnWinAceRecord& ace : list) {
        // Puts back the inherited bit that WinACL2OrnACL moved from the flags into origin.
        const std::uint8_t flags =
            ace.origin == OrnWinAceRecord::kOriginExplicit ? ace.aceFlags : (ace.aceFlags | kInheritedAce);
        PutAce(aces, ace.aceType, flags, ace.mask, ace.sid);
        ++count;
    }
    std::vector<std::uint8_t> acl;
    acl.push_back(kAclRevision);
    acl.push_back(0);
    // The size includes the 8-byte header, so a list with one 20-byte entry claims 28.
    Put16(acl, static_cast<std::uint16_t>(8 + aces.size()));
    Put16(acl, count);
    Put16(acl, 0);
    acl.insert(acl.end(), aces.begin(), aces.end());
    return acl;
}

// Checks an ACL's header and every entry against the bytes it claims.
bool AclInBounds(const std::uint8_t* acl, std::size_t size)
{
    if (size < 8) {
        return false;
    }
    const std::size_t aclSize = Get16(acl + 2);
    const std::size_t count = Get16(acl + 4);
    // The list may end before the buffer does, as it does inside a descriptor, so entries are held
    // to aclSize and not to size.
    if (aclSize < 8 || aclSize > size) {
        return false;
    }
    std::size_t at = 8;
    for (std::size_t i = 0; i < count; ++i) {
        // The entry's size field lies at offset 2, so four bytes must be there before it is read.
        if (at + 4 > aclSize) {
            return false;
        }
        const std::size_t aceSize = Get16(acl + at + 2);
        if (aceSize < 4 || at + aceSize > aclSize) {
            return false;
        }
        at += aceSize;
    }
    return true;
}

// Returns the full length of the identifier at p, or 0 if it is malformed or does not fit into
// left. Fifteen sub-authorities are the limit, so the longest is 8 + 4 * 15 = 68 bytes.
std::size_t SidLengthAt(const std::uint8_t* p, std::size_t left)
{
    if (left < 8 || p[0] != 1 || p[1] > 15) {
        return 0;
    }
    const std::size_t n = 8 + 4u * p[1];
    return n <= left ? n : 0;
}

} // namespace

// data may run on past the identifier; used then tells the caller where it ended.
bool OrnWinSecurityIdentifier::Initialize(const std::uint8_t* data, std::size_t size, std::size_t* used)
{
    const std::size_t n = data != nullptr ? SidLengthAt(data, size) : 0;
    if (n == 0) {
        return false;
    }
    m_bytes.assign(data, data + n);
    if (used != nullptr) {
        *used = n;
    }
    return true;
}

bool OrnWinSecurityIdentifier::InitializeFromString(std::string_view text)
{
    if (text.substr(0, 4) != "S-1-") {
        return false;
    }
    std::vector<std::uint64_t> parts;
    std::size_t i = 4;
    // The <= gives a trailing dash one more round: in "S-1-5-" the last field is empty and the
    // text is rejected, while after "S-1-5-18" i is already past the end.
    while (i <= text.size()) {
        const std::size_t end = std::min(text.find('-', i), text.size());
        std::uint64_t v = 0;
        const auto [p, ec] = std::from_chars(text.data() + i, text.data() + end, v);
        // The number must fill its field completely, so "5x", a sign or a value beyond 64 bits
        // fails.
        if (ec != std::errc() || p != text.data() + end || end == i) {
            return false;
        }
        parts.push_back(v);
        i = end + 1;
    }
    // The first part is the authority, which has 48 bits; up to 15 sub-authorities may follow it.
    if (parts.empty() || parts.size() > 16 || parts[0] > 0xFFFFFFFFFFFFull) {
        return false;
    }
    std::vector<std::uint8_t> b;
    b.push_back(1);
    b.push_back(static_cast<std::uint8_t>(parts.size() - 1));
    for (int k = 5; k >= 0; --k) {
        b.push_back(static_cast<std::uint8_t>(parts[0] >> (8 * k)));
    }
    for (std::size_t k = 1; k < parts.size(); ++k) {
        if (parts[k] > 0xFFFFFFFFull) {
            return false;
        }
        Put32(b, static_cast<std::uint32_t>(parts[k]));
    }
    m_bytes = std::move(b);
    return true;
}

// type is a number from the Windows list of well-known identifiers, not a sub-authority: 22 gives
// S-1-5-18 and 26 gives S-1-5-32-544. For an unlisted type the identifier keeps its old bytes.
bool OrnWinSecurityIdentifier::InitializeWellKnown(std::uint32_t type)
{
    switch (type) {
    case 18: m_bytes = MakeSid(5, {11}); return true;
    case 22: m_bytes = MakeSid(5, {18}); return true;
    case 26: m_bytes = MakeSid(5, {32, 544}); return true;
    default: return false;
    }
}

std::string OrnWinSecurityIdentifier::ToString() const
{
    if (m_bytes.size() < 8) {
        return std::string();
    }
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i) {
        authority = (authority << 8) | m_bytes[static_cast<std::size_t>(i)];
    }
    std::string s = "S-1-" + std::to_string(authority);
    // The count byte can be relied on as the loop limit because Initialize sizes m_bytes by it.
    for (std::size_t i = 0; i < m_bytes[1]; ++i) {
        s += '-';
        s += std::to_string(Get32(m_bytes.data() + 8 + 4 * i));
    }
    return s;
}

bool OrnWinMandatoryLabel::Initialize(std::uint32_t labelValue, std::uint32_t policyFlags)
{
    if (labelValue > 4) {
        return false;
    }
    m_value = labelValue;
    m_policy = policyFlags;
    m_initialized = true;
    return true;
}

OrnWinSecurityIdentifier OrnWinMandatoryLabel::Sid() const
{
    OrnWinSecurityIdentifier sid;
    // The level is scaled to the sub-authority: 2 gives 0x2000, so the identifier is S-1-16-8192.
    const std::vector<std::uint8_t> b = MakeSid(16, {m_value * 0x1000u});
    sid.Initialize(b.data(), b.size());
    return sid;
}

bool OrnWinMandatoryLabel::InitializeFromSid(const OrnWinSecurityIdentifier& sid, std::uint32_t policyFlags)
{
    const auto& b = sid.Bytes();
    // Twelve bytes mean exactly one sub-authority, and bytes 2 to 7 must spell authority 16.
    if (b.size() != 12 || b[7] != 16 || b[2] != 0 || b[3] != 0 || b[4] != 0 || b[5] != 0 || b[6] != 0) {
        return false;
    }
    const std::uint32_t rid = Get32(b.data() + 8);
    // Undoes the scaling in Sid() and accepts exact levels alone: 8192 gives level 2, while 8448
    // (0x2100) is rejected.
    if (rid % 0x1000 != 0 || rid / 0x1000 > 4) {
        return false;
    }
    return Initialize(rid / 0x1000, policyFlags);
}

void OrnWinSecurityDescriptor::Clear()
{
    m_owner.Clear();
    m_group.Clear();
    m_label.Clear();
    m_sacl.clear();
    m_dacl.clear();
    // The old bytes stay in m_built_sd until the next GetSecurityDescriptor call replaces them.
    m_built = false;
}

// Despite the name, an entry of type 2 (audit) goes to the SACL; types 0 and 1 go to the DACL.
// Nothing is added when the identifier type or the entry type is unknown.
bool OrnWinSecurityDescriptor::AddDaclAce(std::uint32_t wellKnownSidType, std::uint32_t mask, std::uint32_t entryType,
                                          std::uint8_t entryFlags)
{
    OrnWinAceRecord ace;
    if (!ace.sid.InitializeWellKnown(wellKnownSidType) || entryType > 2) {
        return false;
    }
    ace.aceType = static_cast<std::uint8_t>(entryType);
    ace.kind = KindOfAceType(ace.aceType);
    ace.aceFlags = entryFlags;
    ace.mask = mask;
    (entryType == kAceAudit ? m_sacl : m_dacl).push_back(std::move(ace));
    m_built = false;
    return true;
}

bool OrnWinSecurityDescriptor::WinACL2OrnACL(const std::uint8_t* acl, std::size_t size, OrnWinGenericAcl& list,
                                             bool isSacl)
{
    if (acl == nullptr || !AclInBounds(acl, size)) {
        return false;
    }
    OrnWinGenericAcl parsed;
    OrnWinMandatoryLabel label;
    const std::size_t count = Get16(acl + 4);
    std::size_t at = 8;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* ace = acl + at;
        const std::size_t aceSize = Get16(ace + 2);
        at += aceSize;
        // AclInBounds guarantees just the four-byte entry header. Without this test the mask could
        // be read past the entry and aceSize - 8 would wrap to a huge length.
        if (aceSize < 8) {
            return false;
        }
        OrnWinSecurityIdentifier sid;
        if (!sid.Initialize(ace + 8, aceSize - 8)) {
            return false;
        }
        if (ace[0] == kAceLabel) {
            // A label inside a DACL, or one with an unsupported level, rejects the whole list.
            if (!isSacl || !label.InitializeFromSid(sid, Get32(ace + 4))) {
                return false;
            }
            label.SetAceFlags(ace[1]);
            // The label is kept apart from the records, so BuildAcl can write it back without a
            // duplicate.
            continue;
        }
        OrnWinAceRecord record;
        record.aceType = ace[0];
        record.kind = KindOfAceType(ace[0]);
        record.origin = (ace[1] & kInheritedAce) != 0 ? OrnWinAceRecord::kOriginInherited
                                                      : OrnWinAceRecord::kOriginExplicit;
        record.aceFlags = static_cast<std::uint8_t>(ace[1] & ~kInheritedAce);
        record.mask = Get32(ace + 4);
        record.sid = std::move(sid);
        parsed.push_back(std::move(record));
    }
    // Nothing is stored before this point, so a bad entry leaves list and label untouched. A SACL
    // without a label keeps the label set earlier.
    list = std::move(parsed);
    if (isSacl && label.IsInitialized()) {
        m_label = label;
    }
    m_built = false;
    return true;
}

const std::vector<std::uint8_t>& OrnWinSecurityDescriptor::GetSecurityDescriptor()
{
    if (m_built) {
        return m_built_sd;
    }
    std::vector<std::uint8_t> sd;
    sd.push_back(1);
    sd.push_back(0);
    std::uint16_t control = kSelfRelative;
    // A label alone is enough to need a SACL, even without audit entries.
    const bool hasSacl = !m_sacl.empty() || m_label.IsInitialized();
    const bool hasDacl = !m_dacl.empty();
    if (hasSacl) {
        control |= kSaclPresent;
    }
    if (hasDacl) {
        control |= kDaclPresent;
    }
    Put16(sd, control);
    // Reserves the four offset fields at 4, 8, 12 and 16. Zero marks a part as absent, so parts
    // that are not placed need no further step.
    sd.resize(20, 0);
    auto place = [&sd](std::size_t field, const std::vector<std::uint8_t>& part) {
        // The offset is the current end of the buffer and must be taken before the insert. A
        // 12-byte owner lands at 20, which puts the next part at 32.
        Set32(sd, field, static_cast<std::uint32_t>(sd.size()));
        sd.insert(sd.end(), part.begin(), part.end());
    };
    if (m_owner.IsSet()) {
        place(4, m_owner.Bytes());
    }
    if (m_group.IsSet()) {
        place(8, m_group.Bytes());
    }
    if (hasSacl) {
        place(12, BuildAcl(m_sacl, &m_label));
    }
    if (hasDacl) {
        place(16, BuildAcl(m_dacl, nullptr));
    }
    m_built_sd = std::move(sd);
    m_built = true;
    return m_built_sd;
}

bool OrnWinSecurityDescriptor::IsValidRelative(const std::uint8_t* sd, std::size_t size)
{
    if (sd == nullptr || size < 20 || sd[0] != 1 || (Get16(sd + 2) & kSelfRelative) == 0) {
        return false;
    }
    const std::uint16_t control = Get16(sd + 2);
    // Fields 0 and 1 are owner and group identifiers, 2 is the SACL and 3 the DACL.
    for (int field = 0; field < 4; ++field) {
        const std::uint32_t offset = Get32(sd + 4 + 4 * field);
        if (offset == 0) {
            continue;
        }
        // An offset below 20 would point into the header itself.
        if (offset < 20 || offset >= size) {
            return false;
        }
        const bool isAcl = field >= 2;
        if (isAcl) {
            const bool present = (control & (field == 2 ? kSaclPresent : kDaclPresent)) != 0;
            // An ACL is examined just when its control bit declares it present; otherwise its
            // offset need only lie within the buffer.
            if (present && !AclInBounds(sd + offset, size - offset)) {
                return false;
            }
        } else if (SidLengthAt(sd + offset, size - offset) == 0) {
            return false;
        }
    }
    return true;
}

std::int32_t OrnWinSecurity::AppendDescriptorToObject(std::u16string_view path, OrnWinSecurityDescriptor& descriptor,
                                                      bool)
{
    std::string posix;
    const NTSTATUS status = WindowsPathToPosix(path, posix);
    if (status != nt::STATUS_SUCCESS) {
        return code::Win32(RtlNtStatusToDosError(status));
    }
    // Working through one descriptor keeps the owner and mode changes on the same folder even if
    // the path is renamed meanwhile. O_NOFOLLOW refuses a symbolic link as the last component, and
    // O_DIRECTORY refuses files.
    const int fd = ::open(posix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return code::FromErrno(errno);
    }
    // The calling account is the owner if the descriptor names none or names one that has no uid
    // here.
    uid_t owner = geteuid();
    if (descriptor.Owner().IsSet()) {
        uid_t mapped = 0;
        if (machine::MachineUsers::UidOfSid(descriptor.Owner().ToString(), mapped)) {
            owner = mapped;
        }
    }
    // Group rights: read and execute of the allowed entries only (generic or
    // specific read/execute bits); write and delete never reach a group.
    mode_t mode = S_IRWXU;
    for (const OrnWinAceRecord& ace : descriptor.Dacl()) {
        // Tests aceType and not kind, since KindOfAceType reports kKindAllowed for types it does
        // not list as well. One matching entry turns mode 0700 into 0750.
        if (ace.aceType == kAceAllowed && (ace.mask & (0x80000000u | 0x20000000u | 0x1u | 0x20u)) != 0) {
            mode |= S_IRGRP | S_IXGRP;
        }
    }
    std::int32_t result = code::Ok;
    struct stat st {};
    // The steps stop at the first failure, and its errno is saved before close can change it. The
    // owner is changed just when it differs, as that normally needs privilege; a later fchmod
    // failure does not undo it.
    if (fstat(fd, &st) != 0) {
        result = code::FromErrno(errno);
    } else if (st.st_uid != owner && fchown(fd, owner, static_cast<gid_t>(-1)) != 0) {
        result = code::FromErrno(errno);
    } else if (fchmod(fd, mode) != 0) {
        result = code::FromErrno(errno);
    }
    ::close(fd);
    return result;
}
