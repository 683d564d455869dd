// Key objects of "orncmla": one RSA key; signatures are PKCS #1 v1.5 over a
// 20-byte SHA-1 digest (the form that "openssl dgst -sha1 -sign" makes).
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Key kinds understood by key-object creation.
// Public key: a 128-byte RSA-1024 modulus (big-endian), optionally followed
// by the public exponent as big-endian bytes (1 to 8; none means 65537).
constexpr std::uint32_t kOrnKeyKindArchivePublic = 0x0DA69B93;
// Private key: an RSA private key in DER (PKCS #1 or PKCS #8).
constexpr std::uint32_t kOrnKeyKindRsaPrivateDer = 0x0DA69B94;

class IOrnKeyObject : public IFwRefCounted {
public:
    // Signs a 20-byte digest (private keys only); flags must be 0.
    [[nodiscard]] virtual FwCode Sign(std::vector<std::uint8_t>* signature, const std::uint8_t* digest,
                                      std::size_t digestSize, std::uint32_t flags) = 0;
    // 0 when the signature is valid for the digest, 0xE001006E when it is not.
    [[nodiscard]] virtual FwCode Verify(const std::uint8_t* signature, std::size_t signatureSize,
                                        const std::uint8_t* digest, std::size_t digestSize,
                                        std::uint32_t flags) = 0;
};

// Creates a key object of `kind` from its bytes.
[[nodiscard]] FwCode OrnCreateKeyObject(std::uint32_t kind, const std::uint8_t* key, std::size_t keySize,
                                        IOrnKeyObject** out);
