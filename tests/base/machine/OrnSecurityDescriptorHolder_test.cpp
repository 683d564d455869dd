/*
 * Builds Windows security descriptors byte by byte and checks how the holder parses, orders, saves
 * and reloads them. The helpers nest, Sid inside Ace inside Acl inside Descriptor, so the expected
 * bytes do not depend on the code under test. A holder has to build its descriptor with
 * GetSecurityDescriptor, or be filled from a finished one, before SaveState accepts it. The last
 * test applies the log folder security to a real directory and reads back its owner and mode.
 */
#include "base/streams/OrnMemoryStream.h"
#include "base/machine/OrnSecurityDescriptorHolder.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian writers for hand-made descriptors (MS-DTYP layouts).
void U16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void U32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}
void U64(Bytes& b, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}
// Writes revision 1, the number of sub-authorities, a six-byte authority and the sub-authorities.
// The authority is big-endian, unlike the rest, and just its last byte is set. Sid(5, {32, 544})
// is S-1-5-32-544 and takes 8 + 2 * 4 = 16 bytes.
Bytes Sid(std::uint8_t authority, std::vector<std::uint32_t> subs)
{
    Bytes b = {1, static_cast<std::uint8_t>(subs.size()), 0, 0, 0, 0, 0, authority};
    for (std::uint32_t s : subs) {
        U32(b, s);
    }
    return b;
}
// The size field counts the whole entry: 8 bytes for type, flags, size and mask, then the SID. A
// SID with one sub-authority has 12 bytes and so gives 20.
Bytes Ace(std::uint8_t type, std::uint8_t flags, std::uint32_t mask, const Bytes& sid)
{
    Bytes b = {type, flags};
    U16(b, static_cast<std::uint16_t>(8 + sid.size()));
    U32(b, mask);
    b.insert(b.end(), sid.begin(), sid.end());
    return b;
}
// The size covers the 8-byte header and all entries, so two 20-byte entries give 48. An ACL
// without entries is still 8 bytes long, which Descriptor treats as present and not as absent.
Bytes Acl(const std::vector<Bytes>& aces)
{
    Bytes body;
    for (const Bytes& a : aces) {
        body.insert(body.end(), a.begin(), a.end());
    }
    Bytes b = {2, 0};
    U16(b, static_cast<std::uint16_t>(8 + body.size()));
    U16(b, static_cast<std::uint16_t>(aces.size()));
    U16(b, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
// A self-relative descriptor with the given parts (empty: absent).
Bytes Descriptor(const Bytes& owner, const Bytes& group, const Bytes& sacl, const Bytes& dacl)
{
    // 0x8000 marks the self-relative form, in which the parts are found by offset. The bits 0x10
    // and 0x04 say that a SACL and a DACL are present.
    std::uint16_t control = 0x8000;
    if (!sacl.empty()) {
        control |= 0x10;
    }
    if (!dacl.empty()) {
        control |= 0x04;
    }
    Bytes b = {1, 0};
    U16(b, control);
    b.resize(20, 0);
    // Appends a part and writes its offset, the buffer size before the append, into the header
    // field. The first part therefore lands at 20, right after the header, and an absent part
    // keeps offset 0.
    auto place = [&b](std::size_t field, const Bytes& part) {
        if (part.empty()) {
            return;
        }
        const std::uint32_t at = static_cast<std::uint32_t>(b.size());
        for (int i = 0; i < 4; ++i) {
            b[field + i] = static_cast<std::uint8_t>(at >> (8 * i));
        }
        b.insert(b.end(), part.begin(), part.end());
    };
    place(4, owner);
    place(8, group);
    place(12, sacl);
    place(16, dacl);
    return b;
}

// Copies the bytes out before the local stream goes away. The holder must already have a built
// descriptor, otherwise SaveState returns NotOpened and the expectation fails.
Bytes Saved(OrnSecurityDescriptorHolder& holder)
{
    OrnMemoryStream stream;
    EXPECT_EQ(holder.SaveState(&stream), rc::Ok);
    return Bytes(stream.Data(), stream.Data() + stream.Size());
}

TEST(SecurityDescriptor, PresenceAndFillingFromAWindowsDescriptor)
{
    OrnSecurityDescriptorHolder holder;
    std::uint32_t presence = 99;
    ASSERT_EQ(holder.GetPresence(&presence), rc::Ok);
    EXPECT_EQ(presence, 0u);

    // The descriptor also carries a group, but just the owner and DACL are asked for, so the group
    // must not show up in the presence bits.
    const Bytes sd = Descriptor(Sid(5, {32, 544}), Sid(5, {18}), Bytes(),
                                Acl({Ace(0, 3, 0x1F01FF, Sid(5, {18})), Ace(1, 0, 0x2, Sid(1, {0}))}));
    ASSERT_EQ(holder.SetFromWindowsDescriptor(sd.data(), sd.size(), kSdOwner | kSdDacl), rc::Ok);
    ASSERT_EQ(holder.GetPresence(&presence), rc::Ok);
    EXPECT_EQ(presence, kSdOwner | kSdDacl);
    EXPECT_EQ(holder.Owner().ToString(), "S-1-5-32-544");
    ASSERT_EQ(holder.Dacl().size(), 2u);
    // The allowing entry stands before the denying one in the input and stays there: filling from
    // a descriptor keeps the order and does not sort.
    EXPECT_EQ(holder.Dacl().front().mask, 0x1F01FFu);
    EXPECT_EQ(holder.Dacl().back().kind, OrnWinAceRecord::kKindDenied);

    // An invalid descriptor: the holder was cleared first, the free function
    // leaves its target alone.
    Bytes bad = sd;
    // Changes the low byte of the owner offset from 20 to 240, while the whole descriptor has 20 +
    // 16 + 12 + 48 = 96 bytes.
    bad[4] = 0xF0; // owner offset far past the end
    EXPECT_EQ(holder.SetFromWindowsDescriptor(bad.data(), bad.size(), kSdOwner | kSdDacl), rc::BadArgument);
    ASSERT_EQ(holder.GetPresence(&presence), rc::Ok);
    EXPECT_EQ(presence, 0u);
    ASSERT_EQ(holder.SetFromWindowsDescriptor(sd.data(), sd.size(), kSdOwner), rc::Ok);
    EXPECT_EQ(WinSdToOrnAcl(holder, bad.data(), bad.size(), kSdOwner), rc::BadArgument);
    EXPECT_EQ(holder.Owner().ToString(), "S-1-5-32-544");

    // Malformed inputs of every kind are refused without reading past them.
    struct Row {
        const char* what;
        Bytes data;
    };
    Bytes shortAcl = sd;
    // The DACL starts at 48 and claims 48 bytes, so it would end at 96, but 93 bytes are left.
    shortAcl.resize(sd.size() - 3);
    Bytes notRelative = sd;
    // Byte 3 is the high byte of the control word. Clearing it turns 0x8004 into 0x0004: the DACL
    // is still announced, but the descriptor no longer counts as self-relative.
    notRelative[3] = 0;
    // The fixed header takes 20 bytes, so 19 is the longest input that is too short for it.
    const Row rows[] = {
        {"empty", Bytes()},
        {"header only", Bytes(sd.begin(), sd.begin() + 19)},
        {"cut inside the DACL", shortAcl},
        {"absolute form", notRelative},
    };
    for (const Row& row : rows) {
        OrnSecurityDescriptorHolder h;
        EXPECT_EQ(h.SetFromWindowsDescriptor(row.data.data(), row.data.size(), 31), rc::BadArgument) << row.what;
    }
}

TEST(SecurityDescriptor, CopyPutsEntriesInCanonicalOrder)
{
    OrnSecurityDescriptorHolder source;
    // Pairs of origin and kind, deliberately out of order. Origin 1 has to come before origin 2,
    // and within one origin the kinds 61 and 62 come before kind 0.
    const std::pair<std::uint32_t, std::uint32_t> entries[] = {{2, 0}, {1, 0}, {1, 61}, {2, 62}};
    for (const auto& [origin, kind] : entries) {
        OrnWinAceRecord ace;
        ace.origin = origin;
        ace.kind = kind;
        ace.sid.InitializeFromString("S-1-5-18");
        source.Dacl().push_back(ace);
    }
    source.Owner().InitializeFromString("S-1-5-18");
    OrnSecurityDescriptorHolder target;
    // Gives the target a part that the source lacks, to show that copying adds to the target and
    // does not clear it first.
    target.Group().InitializeFromString("S-1-5-32-544");
    ASSERT_EQ(CopySecurityDescriptor(target, source), rc::Ok);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    for (const OrnWinAceRecord& ace : target.Dacl()) {
        order.emplace_back(ace.origin, ace.kind);
    }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{1, 61}, {1, 0}, {2, 62}, {2, 0}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(target.Owner().ToString(), "S-1-5-18");
    EXPECT_EQ(target.Group().ToString(), "S-1-5-32-544"); // the source has none: kept

    // Inherited denials go in front of the first inherited entry, so they
    // end up newest first.
    OrnWinGenericAcl list;
    for (std::uint32_t mask : {1u, 2u}) {
        OrnWinAceRecord ace;
        ace.origin = 2;
        ace.kind = 61;
        ace.mask = mask;
        InsertAceOrdered(list, ace);
    }
    EXPECT_EQ(list.front().mask, 2u);

    IOrnSecurityDescriptor* clone = nullptr;
    ASSERT_EQ(target.CloneSecurityDescriptor(&clone), rc::Ok);
    // The owner came from the source, the group was the target's own and the DACL was copied, so
    // the clone must report these three. The clone is the caller's to release.
    std::uint32_t presence = 0;
    ASSERT_EQ(clone->GetPresence(&presence), rc::Ok);
    EXPECT_EQ(presence, kSdOwner | kSdGroup | kSdDacl);
    clone->Release();
}

TEST(SecurityDescriptor, SavedOwnerOnlyMatchesThePublishedLayout)
{
    OrnSecurityDescriptorHolder holder;
    ASSERT_TRUE(holder.Owner().InitializeFromString("S-1-5-18"));
    // Setting the owner alone does not build the descriptor, so saving is refused until
    // GetSecurityDescriptor has run.
    OrnMemoryStream unbuilt;
    EXPECT_EQ(holder.SaveState(&unbuilt), rc::NotOpened);
    const std::uint8_t* sd = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(holder.GetSecurityDescriptor(&sd, &size), rc::Ok);

    // After the flags and the length, 12 bytes in all, comes the record itself: 12 bytes of its
    // own header, 20 of descriptor header and 12 of SID, which makes 44. Offsets count from the
    // start of the record, so the owner is at 12 + 20 = 32 and not at 20.
    Bytes expected;
    U32(expected, 1);  // part flags: owner
    U64(expected, 44); // record length
    U32(expected, 12);
    U32(expected, 12);
    U32(expected, 0); // inherit flag and padding
    expected.insert(expected.end(), {1, 0});
    U16(expected, 0x8000); // self-relative
    U32(expected, 32);     // owner
    U32(expected, 0);
    U32(expected, 0);
    U32(expected, 0);
    const Bytes system = Sid(5, {18});
    expected.insert(expected.end(), system.begin(), system.end());
    EXPECT_EQ(Saved(holder), expected);
}

TEST(SecurityDescriptor, SavedLogFolderDescriptorMatchesThePublishedLayout)
{
    OrnSecurityDescriptorHolder holder;
    // Level 2 is stored as the SID sub-authority 0x2000. The presence bits report it as a label
    // and not as a SACL, although the saved bytes carry it in one.
    ASSERT_TRUE(holder.Label().Initialize(2, 0));
    ASSERT_TRUE(holder.AddDaclAce(18, 0x1301BF, 0, 3));
    std::uint32_t presence = 0;
    ASSERT_EQ(holder.GetPresence(&presence), rc::Ok);
    EXPECT_EQ(presence, kSdDacl | kSdLabel);
    const std::uint8_t* sd = nullptr;
    ASSERT_EQ(holder.GetSecurityDescriptor(&sd, nullptr), rc::Ok);

    const Bytes sacl = Acl({Ace(0x11, 0, 0, Sid(16, {0x2000}))});             // medium label
    const Bytes dacl = Acl({Ace(0, 3, 0x1301BF, Sid(5, {11}))});               // authenticated users
    // Both ACLs are 8 + 20 = 28 bytes long, so the record has 12 + 20 + 28 + 28 = 88 bytes with
    // the SACL at 32 and the DACL at 60. The control word 0x8014 joins self-relative, SACL present
    // and DACL present.
    Bytes expected;
    U32(expected, kSdDacl | kSdLabel);
    U64(expected, 12 + 20 + sacl.size() + dacl.size());
    U32(expected, 12);
    U32(expected, 12);
    U32(expected, 0);
    expected.insert(expected.end(), {1, 0});
    U16(expected, 0x8014);
    U32(expected, 0);
    U32(expected, 0);
    U32(expected, 32);
    U32(expected, static_cast<std::uint32_t>(32 + sacl.size()));
    expected.insert(expected.end(), sacl.begin(), sacl.end());
    expected.insert(expected.end(), dacl.begin(), dacl.end());
    EXPECT_EQ(Saved(holder), expected);
}

TEST(SecurityDescriptor, SaveThenLoadKeepsEverything)
{
    OrnSecurityDescriptorHolder holder;
    // The SACL mixes a label entry of type 0x11 with an audit entry. The holder has to split them,
    // which is why the loaded SACL has one entry and the label is checked separately. The flag
    // 0x10 on the first DACL entry marks it as inherited and must come back as its origin.
    const Bytes sd = Descriptor(Sid(5, {18}), Sid(5, {21, 1, 2, 3, 513}), Acl({Ace(0x11, 0, 1, Sid(16, {0x1000})),
                                                                            Ace(2, 0xC0, 0x10000, Sid(1, {0}))}),
                                Acl({Ace(1, 0x10, 0x2, Sid(5, {11})), Ace(0, 0, 0x1F01FF, Sid(5, {18}))}));
    ASSERT_EQ(holder.SetFromWindowsDescriptor(sd.data(), sd.size(), 31), rc::Ok);
    const std::uint8_t* built = nullptr;
    ASSERT_EQ(holder.GetSecurityDescriptor(&built, nullptr), rc::Ok);
    OrnMemoryStream stream;
    ASSERT_EQ(holder.SaveState(&stream), rc::Ok);
    // Saving leaves the stream position behind the record, so it has to go back to the start
    // before loading.
    ASSERT_EQ(stream.Seek(0, 0), rc::Ok);

    OrnSecurityDescriptorHolder loaded;
    ASSERT_EQ(loaded.LoadState(&stream), rc::Ok);
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    EXPECT_EQ(holder.GetPresence(&a), rc::Ok);
    EXPECT_EQ(loaded.GetPresence(&b), rc::Ok);
    EXPECT_EQ(a, 31u);
    EXPECT_EQ(b, a);
    EXPECT_EQ(loaded.Owner(), holder.Owner());
    EXPECT_EQ(loaded.Group().ToString(), "S-1-5-21-1-2-3-513");
    // The label's sub-authority 0x1000 is read back as level 1, and the entry's mask 1 becomes the
    // policy.
    EXPECT_EQ(loaded.Label().Value(), 1u);
    EXPECT_EQ(loaded.Label().Policy(), 1u);
    ASSERT_EQ(loaded.Dacl().size(), 2u);
    EXPECT_EQ(loaded.Dacl().front().origin, OrnWinAceRecord::kOriginInherited);
    EXPECT_EQ(loaded.Dacl().back().mask, 0x1F01FFu);
    ASSERT_EQ(loaded.Sacl().size(), 1u);
    EXPECT_EQ(loaded.Sacl().front().aceFlags, 0xC0);
    // Built again, both give the same bytes.
    const std::uint8_t* rebuilt = nullptr;
    // The builds are compared with each other and not with the input, since a build may arrange
    // the parts differently from the hand-made descriptor.
    std::uint64_t n1 = 0;
    std::uint64_t n2 = 0;
    ASSERT_EQ(holder.GetSecurityDescriptor(&built, &n1), rc::Ok);
    ASSERT_EQ(loaded.GetSecurityDescriptor(&rebuilt, &n2), rc::Ok);
    EXPECT_EQ(Bytes(built, built + n1), Bytes(rebuilt, rebuilt + n2));
}

TEST(SecurityDescriptor, LoadRefusesDamagedRecords)
{
    OrnSecurityDescriptorHolder holder;
    holder.Owner().InitializeFromString("S-1-5-18");
    const std::uint8_t* sd = nullptr;
    ASSERT_EQ(holder.GetSecurityDescriptor(&sd, nullptr), rc::Ok);
    const Bytes good = Saved(holder);
    struct Row {
        const char* what;
        Bytes data;
        OrnCode code;
    };
    // Each variant damages one field of a valid 56-byte save. Bytes 0 to 3 are the flags, 4 to 11
    // the record length, and the 44-byte record starts at 12.
    Bytes longer = good;
    longer[4] = 0xFF; // record length beyond the stream
    Bytes huge = good;
    // Sets the top byte of the 64-bit length. Such a value must be refused by comparison, before
    // it is used to allocate memory or added to a position.
    huge[11] = 0x7F;
    Bytes shortRecord = good;
    // A record of 20 bytes is below the 12 + 20 that its two headers need, although the stream
    // really holds as many bytes as the length claims.
    shortRecord[4] = 20;
    shortRecord.resize(12 + 20);
    Bytes badHeader = good;
    // A descriptor header at 40 would end at 60, beyond the 44 bytes of the record.
    badHeader[16] = 40; // descriptor header too far in
    Bytes badOwner = good;
    // The record's own framing stays intact here and the owner offset inside the descriptor is
    // wrong, so the expected code is BadArgument, as for a bad descriptor passed in directly, and
    // not BadData.
    badOwner[28] = 200; // owner offset outside
    const Row rows[] = {
        {"nothing", Bytes(), rc::EndOfData},
        {"flags only", Bytes(good.begin(), good.begin() + 4), rc::EndOfData},
        {"length past the end", longer, rc::BadData},
        {"huge length", huge, rc::BadData},
        {"record shorter than a header", shortRecord, rc::BadData},
        {"header offset outside", badHeader, rc::BadData},
        {"owner offset outside", badOwner, rc::BadArgument},
    };
    for (const Row& row : rows) {
        OrnMemoryStream stream(row.data.data(), row.data.size());
        OrnSecurityDescriptorHolder h;
        EXPECT_EQ(h.LoadState(&stream), row.code) << row.what;
    }
}

TEST(SecurityDescriptor, LogFolderBelongsToTheServiceAndIsNotGroupWritable)
{
    TempDir root;
    machine::SetMachineRootForTesting(root.Path());
    const std::string posix = root.Path() + "/drive_c/ProgramData/Orn/log/qev1";
    // The explicit chmod is needed because mkdir applies the umask, and the test has to start from
    // a folder that everyone can write to.
    ASSERT_EQ(system(("mkdir -p '" + posix + "' && chmod 0777 '" + posix + "'").c_str()), 0);
    const std::u16string folder = u"C:\\ProgramData\\Orn\\log\\qev1";
    const OrnWideStringRef ref{folder.data(), folder.size()};

    struct stat st {};
    EXPECT_EQ(ApplyLogFolderSecurity(ref, 0), rc::Ok); // nothing to do
    ASSERT_EQ(stat(posix.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);

    // From 0777 the group loses write access and others lose all access, which leaves 0750.
    EXPECT_EQ(ApplyLogFolderSecurity(ref, 3), rc::Ok);
    ASSERT_EQ(stat(posix.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(st.st_uid, geteuid());

    // A link in place of the folder is not followed.
    const std::string link = root.Path() + "/drive_c/ProgramData/Orn/log/link";
    ASSERT_EQ(symlink(posix.c_str(), link.c_str()), 0);
    // 0700 differs from the 0750 that the call would set, so following the link would show as a
    // changed mode on the real folder.
    ASSERT_EQ(chmod(posix.c_str(), 0700), 0);
    const std::u16string viaLink = u"C:\\ProgramData\\Orn\\log\\link";
    EXPECT_LT(ApplyLogFolderSecurity({viaLink.data(), viaLink.size()}, 3), 0);
    ASSERT_EQ(stat(posix.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    machine::SetMachineRootForTesting("");
}

} // namespace
