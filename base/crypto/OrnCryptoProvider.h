// RSA key pairs with a random prime public exponent, and signing and
// verifying a stream over its SHA-1 digest through a key object of the
// framework.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "platform/framework/cmla/IOrnKeyObject.h"

#include <cstdint>
#include <functional>
#include <vector>

// The largest signature that is read (a signature of an RSA-16384 key).
constexpr std::uint64_t kOrnMaxSignatureSize = 2048;

// An odd number below 2^32 without a divisor between 3 and its square root,
// never 1. `random` supplies the candidates (the system's random source when
// absent).
std::uint32_t RandomPrimeExponent(const std::function<std::uint32_t()>& random = {});

// Generates an RSA key of `bits` with exponent `e`; the modulus and the
// private exponent come back as big-endian bytes.
[[nodiscard]] OrnCode GenerateRsaKeyPair(std::vector<std::uint8_t>& privateExponent,
                                         std::vector<std::uint8_t>& modulus, std::uint32_t bits,
                                         std::uint32_t e);

class OrnCryptoProvider {
public:
    virtual ~OrnCryptoProvider() = default;
    [[nodiscard]] virtual OrnCode GenerateKeyPair(std::uint32_t* e,
                                                  std::vector<std::uint8_t>& privateExponent,
                                                  std::vector<std::uint8_t>& modulus, std::uint32_t bits);
    // Signs the SHA-1 of `data` (from its position) and writes the signature
    // to `signature`.
    [[nodiscard]] virtual OrnCode SignStream(IOrnStream* data, IOrnStream* signature,
                                             IOrnKeyObject** keyHolder);
    // 0 when `signature` (read whole) is a valid signature over the SHA-1 of
    // `data`; the key object's result otherwise.
    [[nodiscard]] virtual OrnCode VerifyStream(IOrnStream* data, IOrnStream* signature,
                                               IOrnKeyObject** keyHolder);
};
