// The image digest of a PE file: the hash of the whole file except the
// header checksum, the certificate-table directory entry and the
// certificate table itself, padded with zero bytes to a multiple of 8, as
// the signature of the image records it. The file is read into one reused
// buffer and hashed from it in pieces of at most the chunk size (10 MiB)
// and at most the feeder's piece.
//
// Free functions, one call per digest on the caller's thread; everything
// they make is released before they return. Codes: 0xA0018FB8 for a file
// that is no PE image, 0xA0018FA3 for a digest engine failure or an output
// shorter than the digest, 0xE001018B when the file ends inside a range to
// hash, 0xE0010045 for missing arguments or state, 0xE0010001 without
// memory, and the stream's own failures.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"

#include <openssl/evp.h>

#include <cstdint>

constexpr std::uint64_t kPeDigestChunkSize = 0xA00000;

// Writes the image digest into `out` and its size into `length`, which
// holds the buffer's size on entry. `chunk` 0 or above 10 MiB means 10 MiB.
[[nodiscard]] OrnCode ComputePeImageDigest(IOrnStream* file, const EVP_MD* md, std::uint8_t* out,
                                           std::uint32_t* length, std::uint64_t chunk);
