// The machine id of this computer as the product reports it to the cloud
// ("hw_id"): an id derived for this application from the host's machine id
// file (/etc/machine-id by default), so the raw id never leaves the
// machine and other applications cannot link the two. The derivation is the
// usual application-specific one: HMAC-SHA256 keyed with the 16 bytes of the
// machine id over this application's 16-byte id, the first 16 bytes marked
// as a version-4 UUID, written as 32 lowercase hex digits.
//
// Owned by its creator; one thread at a time. Initialize answers 0xE001004C
// when the file does not exist, 0xE0010071 when it cannot be read,
// 0xE0010045 when it does not hold 32 hex digits (an optional line feed may
// follow; nothing else), 0xE001006D when the digest fails. GetMachineId
// answers 0xE0010078 before a successful Initialize.
#pragma once

#include "storage/IQMachineIdSource.h"

#include <array>
#include <cstdint>
#include <string>

class CQHostMachineIdSource final : public IQMachineIdSource {
public:
    explicit CQHostMachineIdSource(std::string machineIdFile = "/etc/machine-id");
    ~CQHostMachineIdSource() override;

    [[nodiscard]] OrnCode Initialize() override;
    [[nodiscard]] OrnCode GetMachineId(OrnWideString& out) override;

    // This application's id, the message of the derivation.
    static const std::array<std::uint8_t, 16>& ApplicationId();

private:
    std::string m_file;
    bool m_ready = false;
    std::array<char16_t, 32> m_id{};
};
