// OpenSSL decoding for the DER tree: a node's encoding as an OpenSSL item,
// the digest named by an AlgorithmIdentifier node, and a one-shot digest
// with this subsystem's failure code. The plain byte-range digests live in
// base/crypto. Free functions, any thread; result codes as each says.
#pragma once

#include "base/core/ResultCodes.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>

#include <cstdint>

class CQDerNode;

// The node's whole encoding decoded as `item`: 0xE0010002 without an item
// or out pointer, 0xE0010001 when the memory BIO fails, 0xA0018FA7 when the
// bytes do not decode; the caller frees *out with the item's free function.
[[nodiscard]] OrnCode DecodeDerItem(CQDerNode* node, const ASN1_ITEM* item, void** out);

// The OpenSSL digest of an AlgorithmIdentifier node. `decodeFailure` is the
// code for an identifier that does not decode (callers differ); 0xA0018FA4
// when OpenSSL has no digest for it.
[[nodiscard]] OrnCode DigestForAlgorithm(CQDerNode* algorithm, OrnCode decodeFailure, const EVP_MD** md);

// One-shot digest of a byte range with `md`: 0xA0018FA3 on any failure of
// the digest functions; `out` must hold EVP_MAX_MD_SIZE bytes.
[[nodiscard]] OrnCode DigestBytes(const EVP_MD* md, const std::uint8_t* bytes, std::uint64_t length,
                                  std::uint8_t* out, unsigned int* outLength);
