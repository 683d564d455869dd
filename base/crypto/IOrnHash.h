// Named message digests: "MD5", "SHA1" and "SHA256". The objects are built
// in place by their users.
#pragma once

#include "base/streams/IOrnStream.h"

#include <cstdint>

class IOrnHash {
public:
    virtual void Initialize() = 0;
    virtual void Reset() = 0;
    virtual const char16_t* GetName() = 0;
    virtual std::uint64_t GetDigestSize() = 0;
    virtual ~IOrnHash() = default;
    virtual void Update(const std::uint8_t* data, std::uint64_t length) = 0;
    // 0xE0010044 when the output is smaller than the digest; otherwise the
    // digest's bytes (and nothing more) are written.
    [[nodiscard]] virtual OrnCode GetDigest(std::uint8_t* out, std::uint64_t outputSize) = 0;
};

// The digest of the stream from its position to its end. A read that
// succeeds without bytes counts as the end, so a stream that never reports
// its end cannot keep the loop spinning.
[[nodiscard]] OrnCode HashStream(IOrnHash& hash, IOrnStream* stream, std::uint8_t* out,
                                 std::uint64_t outputSize);
