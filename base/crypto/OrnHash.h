// MD5 and SHA-1 over the system library's digest classes.
#pragma once

#include "base/crypto/IOrnHash.h"
#include "platform/sys/OrnMiniHash.h"

// Adapts the system digest classes to the IOrnHash interface, keeping one running state in each
// object. The constructors initialise that state, so Update may follow at once; Initialize and
// Reset both start it afresh. Call one of them before using an object for another message.
class OrnMd5Hash final : public IOrnHash {
public:
    OrnMd5Hash() { m_state.Initialize(); }
    void Initialize() override { m_state.Initialize(); }
    void Reset() override { m_state.Initialize(); }
    const char16_t* GetName() override { return u"MD5"; }
    std::uint64_t GetDigestSize() override { return OrnMiniHashMd5::kDigestSize; }
    void Update(const std::uint8_t* data, std::uint64_t length) override;
    [[nodiscard]] OrnCode GetDigest(std::uint8_t* out, std::uint64_t outputSize) override;

private:
    OrnMiniHashMd5 m_state;
};

// Differs from OrnMd5Hash only in the state class, name and digest size.
class OrnSha1Hash final : public IOrnHash {
public:
    OrnSha1Hash() { m_state.Initialize(); }
    void Initialize() override { m_state.Initialize(); }
    void Reset() override { m_state.Initialize(); }
    const char16_t* GetName() override { return u"SHA1"; }
    std::uint64_t GetDigestSize() override { return OrnMiniHashSha1::kDigestSize; }
    void Update(const std::uint8_t* data, std::uint64_t length) override;
    [[nodiscard]] OrnCode GetDigest(std::uint8_t* out, std::uint64_t outputSize) override;

private:
    OrnMiniHashSha1 m_state;
};
