/*
 * Converts Windows self-relative security descriptors into an editable model, copies one model
 * into another with its entries in order, and stores descriptors as stream records. WinSdToOrnAcl
 * is the common parser: SetFromWindowsDescriptor and LoadState both clear the holder and go
 * through it. SaveState writes the bytes already built, so GetSecurityDescriptor has to come
 * before it. In a record the offsets count from the record start; SaveState shifts them up and
 * LoadState shifts them back.
 */
#include "base/machine/OrnSecurityDescriptorHolder.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr std::uint32_t kAttributeHeader = 12;
constexpr std::uint64_t kMaxRecord = 0xFFFFFFFFull;
// Bits of the descriptor's control word. Without its bit a list is ignored, even if its offset is
// not zero.
constexpr std::uint16_t kDaclPresent = 0x0004;
constexpr std::uint16_t kSaclPresent = 0x0010;

// Reads byte by byte, low byte first, so neither alignment nor the machine's byte order matters:
// bytes 04 80 give 0x8004.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void Set32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

bool IsFirstGroup(const OrnWinAceRecord& a)
{
    return a.origin == OrnWinAceRecord::kOriginExplicit &&
           (a.kind == OrnWinAceRecord::kKindDenied || a.kind == OrnWinAceRecord::kKindDeniedObject);
}

bool IsDenial(const OrnWinAceRecord& a)
{
    return a.kind == OrnWinAceRecord::kKindDenied || a.kind == OrnWinAceRecord::kKindDeniedObject;
}

// A stream may report success after taking fewer bytes than asked; that counts as a failure here.
OrnCode WriteAll(IOrnStream* stream, const void* data, std::uint64_t size)
{
    std::uint64_t written = 0;
    const OrnCode code = stream->Write(data, size, &written);
    if (OrnFailed(code)) {
        return code;
    }
    return written == size ? rc::Ok : rc::CapacityExceeded;
}

OrnCode ReadAll(IOrnStream* stream, void* data, std::uint64_t size)
{
    std::uint64_t read = 0;
    const OrnCode code = stream->Read(data, size, &read);
    if (OrnFailed(code)) {
        return code;
    }
    return read == size ? rc::Ok : rc::EndOfData;
}

} // namespace

// Finds the place by walking from the front, so the list must already be in order. With an
// explicit denial, an explicit allowance and an inherited allowance in the list, a new explicit
// denial goes to index 1, a new inherited denial to index 2 and a new inherited allowance to the
// end.
void InsertAceOrdered(OrnWinGenericAcl& list, OrnWinAceRecord node)
{
    const bool explicitOrigin = node.origin == OrnWinAceRecord::kOriginExplicit;
    auto it = list.begin();
    if (explicitOrigin && IsDenial(node)) {
        while (it != list.end() && IsFirstGroup(*it)) {
            ++it;
        }
    } else if (explicitOrigin) {
        while (it != list.end() && it->origin == OrnWinAceRecord::kOriginExplicit) {
            ++it;
        }
    } else if (IsDenial(node)) {
        // Stops at the first inherited entry, so the inherited denial added last comes ahead of
        // earlier ones.
        while (it != list.end() && it->origin == OrnWinAceRecord::kOriginExplicit) {
            ++it;
        }
    } else {
        it = list.end();
    }
    list.insert(it, std::move(node));
}

// Entry lists replace those of the target even when they are empty; owner, group and label are
// copied only if set. The new lists are built aside and swapped in at the end, so running out of
// memory leaves the target's lists alone.
OrnCode CopySecurityDescriptor(OrnWinSecurityDescriptor& target, OrnWinSecurityDescriptor& source)
{
    OrnWinGenericAcl dacl;
    OrnWinGenericAcl sacl;
    try {
        for (const OrnWinAceRecord& ace : source.Dacl()) {
            InsertAceOrdered(dacl, ace);
        }
        for (const OrnWinAceRecord& ace : source.Sacl()) {
            InsertAceOrdered(sacl, ace);
        }
        if (source.Owner().IsSet()) {
            target.Owner() = source.Owner();
        }
        if (source.Group().IsSet()) {
            target.Group() = source.Group();
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    if (source.Label().IsInitialized()) {
        target.Label() = source.Label();
    }
    target.Dacl().swap(dacl);
    target.Sacl().swap(sacl);
    target.MarkStale();
    return rc::Ok;
}

OrnCode WinSdToOrnAcl(OrnWinSecurityDescriptor& descriptor, const std::uint8_t* sd, std::uint64_t size,
                      std::uint8_t parts)
{
    if (!OrnWinSecurityDescriptor::IsValidRelative(sd, static_cast<std::size_t>(size))) {
        return rc::BadArgument;
    }
    // Cleared only after the input has passed the check. A BadData further down can leave the
    // descriptor with just the parts read so far.
    descriptor.Clear();
    // The fixed header takes 20 bytes: control word at 2, then the offsets of owner, group, SACL
    // and DACL at 4, 8, 12 and 16. Offset 0 means the part is absent.
    const std::uint16_t control = Get16(sd + 2);
    const std::uint32_t owner = Get32(sd + 4);
    const std::uint32_t group = Get32(sd + 8);
    const std::uint32_t sacl = Get32(sd + 12);
    const std::uint32_t dacl = Get32(sd + 16);
    // Each parser gets the bytes from its part to the end of the input: with size 100 and owner
    // offset 20, that is 80 bytes.
    if ((parts & kSdOwner) != 0 && owner != 0 && !descriptor.Owner().Initialize(sd + owner, size - owner)) {
        return rc::BadData;
    }
    if ((parts & kSdGroup) != 0 && group != 0 && !descriptor.Group().Initialize(sd + group, size - group)) {
        return rc::BadData;
    }
    if ((parts & kSdDacl) != 0 && (control & kDaclPresent) != 0 && dacl != 0 &&
        !descriptor.WinACL2OrnACL(sd + dacl, size - dacl, descriptor.Dacl(), false)) {
        return rc::BadData;
    }
    if ((parts & (kSdSacl | kSdLabel)) != 0 && (control & kSaclPresent) != 0 && sacl != 0 &&
        !descriptor.WinACL2OrnACL(sd + sacl, size - sacl, descriptor.Sacl(), true)) {
        return rc::BadData;
    }
    descriptor.MarkStale();
    return rc::Ok;
}

// The caller owns the clone and ends it with Release. The out pointer is written only on success.
OrnCode OrnSecurityDescriptorHolder::CloneSecurityDescriptor(IOrnSecurityDescriptor** out)
{
    auto* copy = new (std::nothrow) OrnSecurityDescriptorHolder();
    if (copy == nullptr) {
        return rc::OutOfMemory;
    }
    const OrnCode code = CopySecurityDescriptor(*copy, *this);
    if (OrnFailed(code)) {
        delete copy;
        return code;
    }
    *out = copy;
    return rc::Ok;
}

// There is no count behind this: a single call destroys the holder, so it must have been created
// with new.
void OrnSecurityDescriptorHolder::Release() { delete this; }

OrnCode OrnSecurityDescriptorHolder::Reserved() { return rc::Ok; }

bool OrnSecurityDescriptorHolder::IsSecurityDescriptor() { return true; }

OrnCode OrnSecurityDescriptorHolder::GetSecurityDescriptor(const std::uint8_t** out, std::uint64_t* size)
{
    // The qualified name picks the base class's method that returns the bytes, not this override.
    // The caller gets a bare pointer without ownership.
    const std::vector<std::uint8_t>& sd = OrnWinSecurityDescriptor::GetSecurityDescriptor();
    *out = sd.data();
    if (size != nullptr) {
        *size = sd.size();
    }
    return rc::Ok;
}

// A list counts only when it has entries. Owner, a filled DACL and a label give 1 + 4 + 16 = 21.
OrnCode OrnSecurityDescriptorHolder::GetPresence(std::uint32_t* out)
{
    std::uint32_t p = 0;
    p |= m_owner.IsSet() ? kSdOwner : 0;
    p |= m_group.IsSet() ? kSdGroup : 0;
    p |= !m_dacl.empty() ? kSdDacl : 0;
    p |= !m_sacl.empty() ? kSdSacl : 0;
    p |= m_label.IsInitialized() ? kSdLabel : 0;
    *out = p;
    return rc::Ok;
}

OrnCode OrnSecurityDescriptorHolder::SetFromWindowsDescriptor(const std::uint8_t* descriptor, std::uint64_t size,
                                                              std::uint32_t parts)
{
    // Runs before the input is checked, so an invalid descriptor leaves the holder empty.
    Clear();
    return WinSdToOrnAcl(*this, descriptor, size, static_cast<std::uint8_t>(parts));
}

// The record: u32 12 (attribute header length), u32 12 (offset of the
// descriptor header), u8 inherit flag and three zero bytes, then the
// self-relative descriptor whose offsets count from the record start.
OrnCode OrnSecurityDescriptorHolder::SaveState(IOrnStream* stream)
{
    if (!m_built || m_built_sd.empty()) {
        return rc::NotOpened;
    }
    std::uint32_t parts = 0;
    GetPresence(&parts);
    OrnCode code = WriteAll(stream, &parts, sizeof parts);
    if (OrnFailed(code)) {
        return code;
    }
    const std::uint64_t length = kAttributeHeader + m_built_sd.size();
    if (length > kMaxRecord) {
        return rc::TooLargeFor32Bits;
    }
    std::vector<std::uint8_t> record;
    try {
        // The buffer has at least 512 zeroed bytes, but only length bytes reach the stream: a
        // descriptor of 100 bytes gives length 112.
        record.assign(length < 512 ? 512 : length, 0);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    Set32(record.data(), kAttributeHeader);
    Set32(record.data() + 4, kAttributeHeader);
    record[8] = m_inheritHandle;
    std::memcpy(record.data() + kAttributeHeader, m_built_sd.data(), m_built_sd.size());
    // The four offsets now lie at record bytes 16, 20, 24 and 28. An owner offset of 20 becomes
    // 32; 0 stays 0 because it means absent.
    for (int field = 0; field < 4; ++field) {
        std::uint8_t* p = record.data() + kAttributeHeader + 4 + 4 * field;
        const std::uint32_t offset = Get32(p);
        if (offset != 0) {
            Set32(p, offset + kAttributeHeader);
        }
    }
    code = WriteAll(stream, &length, sizeof length);
    return OrnFailed(code) ? code : WriteAll(stream, record.data(), length);
}

OrnCode OrnSecurityDescriptorHolder::LoadState(IOrnStream* stream)
{
    std::uint32_t parts = 0;
    std::uint64_t length = 0;
    OrnCode code = ReadAll(stream, &parts, sizeof parts);
    if (OrnSucceeded(code)) {
        code = ReadAll(stream, &length, sizeof length);
    }
    if (OrnFailed(code)) {
        return code;
    }
    // The record must fit in what the stream still holds.
    std::int64_t position = 0;
    std::uint64_t size = 0;
    code = stream->Tell(&position);
    if (OrnSucceeded(code)) {
        code = stream->GetSize(&size);
    }
    if (OrnFailed(code)) {
        return code;
    }
    // Checked before the buffer is allocated, so a false length cannot ask for more than the
    // stream holds. With 200 bytes in the stream and position 12, at most 188 are accepted.
    if (position < 0 || length > size - static_cast<std::uint64_t>(position) || length > kMaxRecord) {
        return rc::BadData;
    }
    // At least 32 bytes: attribute header plus descriptor header. This also keeps length - 20
    // below from wrapping.
    if (length < kAttributeHeader + 20) {
        return rc::BadData;
    }
    std::vector<std::uint8_t> record;
    try {
        record.assign(length < 512 ? 512 : length, 0);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    code = ReadAll(stream, record.data(), length);
    if (OrnFailed(code)) {
        return code;
    }
    const std::uint32_t header = Get32(record.data() + 4);
    // The descriptor's place is read from the record, not assumed to be 12. With length 112 it may
    // lie from 12 to 92, which leaves room for its 20-byte header.
    if (header < kAttributeHeader || header > length - 20) {
        return rc::BadData;
    }
    // Back to a self-relative descriptor: offsets count from its header.
    std::vector<std::uint8_t> sd(record.begin() + header, record.begin() + static_cast<std::ptrdiff_t>(length));
    for (int field = 0; field < 4; ++field) {
        std::uint8_t* p = sd.data() + 4 + 4 * field;
        const std::uint32_t offset = Get32(p);
        if (offset != 0) {
            // A smaller offset would point into the descriptor's own header. With header 12, an
            // offset of 32 is the lowest allowed and becomes 20.
            if (offset < header + 20) {
                return rc::BadData;
            }
            Set32(p, offset - header);
        }
    }
    // The holder keeps its contents through all the checks above; from here on a failure loses
    // them.
    Clear();
    code = WinSdToOrnAcl(*this, sd.data(), sd.size(), static_cast<std::uint8_t>(parts));
    if (OrnSucceeded(code)) {
        m_inheritHandle = record[8];
    }
    return code;
}

OrnCode ApplyLogFolderSecurity(OrnWideStringRef folder, std::uint32_t flags)
{
    if ((flags & 3) == 0) {
        return rc::Ok;
    }
    // Both flags fill the same descriptor, so the folder is changed in one call. Flags 3 gives
    // label and entry together; flags 4 has already returned above.
    OrnWinSecurityDescriptor descriptor;
    if ((flags & 2) != 0) {
        descriptor.Label().Initialize(2, 0);
    }
    if ((flags & 1) != 0 && !descriptor.AddDaclAce(18, 0x1301BF, 0, 3)) {
        return rc::BadArgument;
    }
    return OrnWinSecurity::AppendDescriptorToObject({folder.Data(), static_cast<std::size_t>(folder.Length())},
                                                   descriptor, true);
}
