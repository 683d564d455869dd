// A counted security descriptor on top of the system library's model: it
// can be cloned, filled from a Windows descriptor, asked which parts it
// holds, and saved to and loaded from a stream. Built and used by one thread.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "base/strings/OrnWideString.h"
#include "platform/machine/OrnWinSecurityDescriptor.h"

#include <cstdint>

// Part flags, as GetPresence gives them.
constexpr std::uint32_t kSdOwner = 1;
constexpr std::uint32_t kSdGroup = 2;
constexpr std::uint32_t kSdDacl = 4;
constexpr std::uint32_t kSdSacl = 8;
constexpr std::uint32_t kSdLabel = 16;

class IOrnSecurityDescriptor {
public:
    [[nodiscard]] virtual OrnCode CloneSecurityDescriptor(IOrnSecurityDescriptor** out) = 0;
    virtual ~IOrnSecurityDescriptor() = default;
    virtual void Release() = 0;
    [[nodiscard]] virtual OrnCode Reserved() = 0;
    virtual bool IsSecurityDescriptor() = 0;
    // The Windows self-relative descriptor, built when stale.
    [[nodiscard]] virtual OrnCode GetSecurityDescriptor(const std::uint8_t** out, std::uint64_t* size) = 0;
    [[nodiscard]] virtual OrnCode GetPresence(std::uint32_t* out) = 0;
    [[nodiscard]] virtual OrnCode SetFromWindowsDescriptor(const std::uint8_t* descriptor, std::uint64_t size,
                                                           std::uint32_t parts) = 0;
    // u32 part flags, u64 record length, then the record (see the
    // implementation); 0xE0010078 while the descriptor was not built.
    [[nodiscard]] virtual OrnCode SaveState(IOrnStream* stream) = 0;
    [[nodiscard]] virtual OrnCode LoadState(IOrnStream* stream) = 0;
};

class OrnSecurityDescriptorHolder : public OrnWinSecurityDescriptor, public IOrnSecurityDescriptor {
public:
    OrnSecurityDescriptorHolder() = default;
    ~OrnSecurityDescriptorHolder() override = default;

    [[nodiscard]] OrnCode CloneSecurityDescriptor(IOrnSecurityDescriptor** out) override;
    void Release() override;
    [[nodiscard]] OrnCode Reserved() override;
    bool IsSecurityDescriptor() override;
    [[nodiscard]] OrnCode GetSecurityDescriptor(const std::uint8_t** out, std::uint64_t* size) override;
    [[nodiscard]] OrnCode GetPresence(std::uint32_t* out) override;
    [[nodiscard]] OrnCode SetFromWindowsDescriptor(const std::uint8_t* descriptor, std::uint64_t size,
                                                   std::uint32_t parts) override;
    [[nodiscard]] OrnCode SaveState(IOrnStream* stream) override;
    [[nodiscard]] OrnCode LoadState(IOrnStream* stream) override;
};

// Fills the descriptor with the selected parts of a Windows self-relative
// descriptor (the SACL when 8 or 16 is given: the label lives there).
// 0xE0010002, with the descriptor unchanged, when the input is not valid.
[[nodiscard]] OrnCode WinSdToOrnAcl(OrnWinSecurityDescriptor& descriptor,
                                    const std::uint8_t* windowsDescriptor, std::uint64_t size,
                                    std::uint8_t parts);
// Copies the entries (in the canonical order), and the owner, group and
// label that the source has; the target keeps what the source lacks.
[[nodiscard]] OrnCode CopySecurityDescriptor(OrnWinSecurityDescriptor& target,
                                             OrnWinSecurityDescriptor& source);
// Explicit denials, explicit others, inherited denials (newest first),
// inherited others.
void InsertAceOrdered(OrnWinGenericAcl& list, OrnWinAceRecord node);

// The log folder's security: flag 2 a medium mandatory label, flag 1 modify
// rights for authenticated users; then applied to the folder (on this
// machine: owned by the service, mode 0750). Neither flag: nothing happens.
[[nodiscard]] OrnCode ApplyLogFolderSecurity(OrnWideStringRef folder, std::uint32_t flags);
