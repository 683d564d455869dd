// SHA-256 of the module's own, as FIPS 180-4 defines it.
#pragma once

#include "base/crypto/IOrnHash.h"

#include <cstdint>

class OrnSha256Hash final : public IOrnHash {
public:
    OrnSha256Hash();
    void Initialize() override;
    void Reset() override { Initialize(); }
    const char16_t* GetName() override { return u"SHA256"; }
    std::uint64_t GetDigestSize() override { return 32; }
    // Data that would take the message past 2^61 - 1 bytes is ignored (the
    // bit length must fit in 64 bits). After GetDigest the state is in output
    // order: Update then does nothing until Initialize.
    void Update(const std::uint8_t* data, std::uint64_t length) override;
    [[nodiscard]] OrnCode GetDigest(std::uint8_t* out, std::uint64_t outputSize) override;

private:
    void Pad();

    std::uint64_t m_byteCount = 0;
    std::uint8_t m_block[64] = {};
    std::uint32_t m_state[8] = {};
    void (*m_blockFunction)(std::uint32_t* state, const std::uint8_t* block);
    bool m_finished = false;
};
