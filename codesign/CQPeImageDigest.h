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
#include "base/crypto/CQStreamDigestFeeder.h"
#include "codesign/QSignatureErrorCode.h"

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

// The byte ranges the digest leaves out, in the order they were added.
class QDigestRangeList {
public:
    struct Range {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    // A length of 0 adds nothing. 0xE0010001 without memory.
    OrnCode AppendRange(std::uint64_t offset, std::uint64_t length);
    void ClearRanges() { m_ranges.clear(); }
    const std::vector<Range>& Ranges() const { return m_ranges; }
    std::uint16_t Count() const { return static_cast<std::uint16_t>(m_ranges.size()); }

private:
    std::vector<Range> m_ranges;
};

// The hashing state of one digest.
struct QPeHashContext {
    CQStreamDigestFeeder feeder{qsig::DigestFailed};
    QDigestRangeList ranges;
    EVP_MD_CTX* md = nullptr;
    bool ready = false;
    std::uint64_t chunkSize = 0;
};

constexpr std::uint64_t kPeDigestChunkSize = 0xA00000;

// Writes the image digest into `out` and its size into `length`, which
// holds the buffer's size on entry. `chunk` 0 or above 10 MiB means 10 MiB.
OrnCode ComputePeImageDigest(IOrnStream* file, const EVP_MD* md, std::uint8_t* out, std::uint32_t* length,
                             std::uint64_t chunk);

// Hashes [0, fileSize) without the context's ranges. `hashed` (optional)
// receives the number of bytes fed to the digest.
OrnCode HashExcludedRanges(QPeHashContext* context, std::uint64_t fileSize, std::uint64_t* hashed);
