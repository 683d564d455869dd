// The system library's security model: security identifiers, access
// entries, the mandatory label, and a descriptor built from them into the
// Windows self-relative binary form (owner, group, SACL, DACL in that order;
// ACL revision 2; the label as a mandatory-label entry in the SACL).
//
// Values the system library chooses:
//  - well-known SID types: 18 = authenticated users (S-1-5-11),
//    22 = LocalSystem (S-1-5-18), 26 = the administrators (S-1-5-32-544);
//  - label values: 0 untrusted, 1 low, 2 medium, 3 high, 4 system
//    (S-1-16-0x0000 ... 0x4000);
//  - entry types: 0 access allowed, 1 access denied, 2 audit;
//  - an entry record's origin: 1 = explicit, anything else = inherited;
//    its kind: 61 = access denied, 62 = access denied (object), 60 = access
//    allowed, 64 = audit, 65 = mandatory label.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

class OrnWinSecurityIdentifier {
public:
    // From the binary form; false for a malformed or truncated SID. `used`
    // receives its length.
    bool Initialize(const std::uint8_t* data, std::size_t size, std::size_t* used = nullptr);
    // "S-1-5-18" and the like.
    bool InitializeFromString(std::string_view text);
    bool InitializeWellKnown(std::uint32_t type);
    bool IsSet() const { return !m_bytes.empty(); }
    void Clear() { m_bytes.clear(); }
    // 8 + 4 × sub-authority count bytes.
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::string ToString() const;
    bool operator==(const OrnWinSecurityIdentifier& other) const { return m_bytes == other.m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

class OrnWinMandatoryLabel {
public:
    bool Initialize(std::uint32_t labelValue, std::uint32_t policyFlags);
    bool IsInitialized() const { return m_initialized; }
    void Clear() { m_initialized = false; }
    std::uint32_t Value() const { return m_value; }
    std::uint32_t Policy() const { return m_policy; }
    std::uint8_t AceFlags() const { return m_aceFlags; }
    void SetAceFlags(std::uint8_t flags) { m_aceFlags = flags; }
    OrnWinSecurityIdentifier Sid() const;
    // From the label's SID (S-1-16-<rid>); false for another SID.
    bool InitializeFromSid(const OrnWinSecurityIdentifier& sid, std::uint32_t policyFlags);

private:
    bool m_initialized = false;
    std::uint32_t m_value = 0;
    std::uint32_t m_policy = 0;
    std::uint8_t m_aceFlags = 0;
};

// One access entry as the lists hold it.
struct OrnWinAceRecord {
    static constexpr std::uint32_t kOriginExplicit = 1;
    static constexpr std::uint32_t kOriginInherited = 2;
    static constexpr std::uint32_t kKindAllowed = 60;
    static constexpr std::uint32_t kKindDenied = 61;
    static constexpr std::uint32_t kKindDeniedObject = 62;
    static constexpr std::uint32_t kKindAudit = 64;

    std::uint32_t origin = kOriginExplicit;
    std::uint32_t kind = kKindAllowed;
    std::uint8_t aceType = 0;  // the Windows entry type
    std::uint8_t aceFlags = 0; // inheritance flags
    std::uint32_t mask = 0;
    OrnWinSecurityIdentifier sid;
};

// An entry list: nodes in their order.
using OrnWinGenericAcl = std::list<OrnWinAceRecord>;

class OrnWinSecurityDescriptor {
public:
    OrnWinSecurityDescriptor() = default;
    virtual ~OrnWinSecurityDescriptor() = default;

    void Clear();
    // Adds one entry of type 0 (allowed), 1 (denied) or 2 (audit, into the
    // SACL) for a well-known SID type; false for unknown values.
    bool AddDaclAce(std::uint32_t wellKnownSidType, std::uint32_t mask, std::uint32_t entryType,
                    std::uint8_t entryFlags);
    // Fills an entry list (and for a SACL the label) from a binary ACL;
    // false when the ACL is malformed.
    bool WinACL2OrnACL(const std::uint8_t* acl, std::size_t size, OrnWinGenericAcl& list, bool isSacl);

    // The Windows self-relative descriptor, built when stale.
    const std::vector<std::uint8_t>& GetSecurityDescriptor();
    bool IsBuilt() const { return m_built; }
    void MarkStale() { m_built = false; }

    OrnWinSecurityIdentifier& Owner() { return m_owner; }
    OrnWinSecurityIdentifier& Group() { return m_group; }
    OrnWinMandatoryLabel& Label() { return m_label; }
    OrnWinGenericAcl& Dacl() { return m_dacl; }
    OrnWinGenericAcl& Sacl() { return m_sacl; }
    std::uint8_t InheritHandle() const { return m_inheritHandle; }
    void SetInheritHandle(std::uint8_t v) { m_inheritHandle = v; }

    // Checks a self-relative descriptor: header, offsets and parts in bounds.
    static bool IsValidRelative(const std::uint8_t* sd, std::size_t size);

protected:
    OrnWinSecurityIdentifier m_owner;
    OrnWinSecurityIdentifier m_group;
    OrnWinMandatoryLabel m_label;
    OrnWinGenericAcl m_sacl;
    OrnWinGenericAcl m_dacl;
    std::vector<std::uint8_t> m_built_sd;
    bool m_built = false;
    std::uint8_t m_inheritHandle = 0;
};

// Applies descriptors to folders of the simulated machine.
class OrnWinSecurity {
public:
    // On Linux a descriptor becomes an owner and a mode: the owner is the
    // descriptor's owner when it maps to a user (else the calling account);
    // the owner gets full access, the owner's group what the DACL grants to
    // read and execute, others nothing. Write rights that an entry grants to
    // a broad group are never applied: a folder that the service writes stays
    // writable by the service alone. `append` is accepted for the callers'
    // sake. `path` is a Windows-form path.
    [[nodiscard]] static std::int32_t
    AppendDescriptorToObject(std::u16string_view path, OrnWinSecurityDescriptor& descriptor, bool append);
};
