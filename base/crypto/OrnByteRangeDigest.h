// One-shot digests of a byte range in memory. Free functions, any thread;
// nothing outlives the call.
#pragma once

#include "base/core/ResultCodes.h"

#include <openssl/evp.h>

#include <cstdint>

// 0xE0010002 for null bytes or output, 0xE0010044 when the digest is longer
// than `outSize`.
[[nodiscard]] OrnCode ComputeSha1(const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out,
                                  std::uint64_t outSize);
[[nodiscard]] OrnCode ComputeSha256(const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out,
                                    std::uint64_t outSize);
[[nodiscard]] OrnCode ComputeMd5(const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out,
                                 std::uint64_t outSize);

// The digest of the range with `md`; false on any failure of the digest
// functions (the caller names the code). `out` must hold EVP_MAX_MD_SIZE
// bytes.
bool DigestByteRange(const EVP_MD* md, const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out,
                     unsigned int* outLength);
