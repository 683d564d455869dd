// Digests and OpenSSL decoding for the DER tree: SHA-1 and SHA-256 over
// byte ranges, decoding of a node's encoding as an OpenSSL item, and the
// digest named by an AlgorithmIdentifier node. Free functions, any thread;
// result codes as each says.
#pragma once

#include "base/core/ResultCodes.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>

#include <cstdint>

class CQDerNode;

// 0xE0010002 for null bytes or output, 0xE0010044 when the digest is longer
// than `outSize`.
OrnCode ComputeSha1(const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out, std::uint64_t outSize);
OrnCode ComputeSha256(const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out, std::uint64_t outSize);
OrnCode ComputeMd5(const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out, std::uint64_t outSize);

// The node's whole encoding decoded as `item`: 0xE0010002 without an item
// or out pointer, 0xE0010001 when the memory BIO fails, 0xA0018FA7 when the
// bytes do not decode; the caller frees *out with the item's free function.
OrnCode DecodeDerItem(CQDerNode* node, const ASN1_ITEM* item, void** out);

// The OpenSSL digest of an AlgorithmIdentifier node. `decodeFailure` is the
// code for an identifier that does not decode (callers differ); 0xA0018FA4
// when OpenSSL has no digest for it.
OrnCode DigestForAlgorithm(CQDerNode* algorithm, OrnCode decodeFailure, const EVP_MD** md);

// One-shot digest of a byte range with `md`: 0xA0018FA3 on any failure of
// the digest functions; `out` must hold EVP_MAX_MD_SIZE bytes.
OrnCode DigestBytes(const EVP_MD* md, const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out,
                    unsigned int* outLength);
