// Hashing a stream from offset 0 to its end while leaving out a list of
// byte ranges (a checksum field, a signature blob): the walk that the PE
// image digest and the cabinet digest share. Ranges may overlap or touch;
// a byte inside any of them is left out, every other byte is hashed once,
// in file order, through the context's feeder.
//
// One context per digest, on the caller's thread; neither the stream nor
// the digest context is owned. Codes: 0xE0010045 for a context that is not
// ready or has no digest, or a range added beyond 0xFFFF of them;
// 0xE0010001 without memory; the feeder's codes otherwise.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/crypto/CQStreamDigestFeeder.h"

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
    [[nodiscard]] OrnCode AppendRange(std::uint64_t offset, std::uint64_t length);
    void ClearRanges() { m_ranges.clear(); }
    const std::vector<Range>& Ranges() const { return m_ranges; }
    std::uint16_t Count() const { return static_cast<std::uint16_t>(m_ranges.size()); }

private:
    std::vector<Range> m_ranges;
};

// The hashing state of one digest. `digestFailure` is the code the feeder
// answers for a failing digest update.
struct QRangeHashContext {
    explicit QRangeHashContext(OrnCode digestFailure) : feeder(digestFailure) {}

    CQStreamDigestFeeder feeder;
    QDigestRangeList ranges;
    EVP_MD_CTX* md = nullptr;
    bool ready = false;
    std::uint64_t chunkSize = 0;
};

// Hashes [0, fileSize) without the context's ranges. `hashed` (optional)
// receives the number of bytes fed to the digest.
[[nodiscard]] OrnCode HashExcludedRanges(QRangeHashContext* context, std::uint64_t fileSize,
                                         std::uint64_t* hashed);
