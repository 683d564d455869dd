// Feeds byte ranges of a stream into a digest by reading them, piece by
// piece, into one buffer that is reused for every range.
//
// Why not a mapped view: a view of a file stream is a private copy made for
// the view (allocated, faulted in, filled, freed), so hashing a file of tens
// of MiB through views costs more than the digest itself, and a real shared
// mapping would turn a file shrinking underneath into a fault. Reading into
// a small buffer that stays in the cache copies each byte once, and every
// byte is hashed from the copy that was read: what the digest covers is
// what was read, whatever the file does meanwhile.
//
// One digest at a time on the caller's thread; the stream is not owned.
// Codes: 0xE001018B when the stream ends inside a range, `digestFailure`
// (given at construction) for a failing digest update, 0xE0010001 when the
// buffer cannot be had, the stream's own read failures.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

class CQStreamDigestFeeder {
public:
    // The largest piece read at once: big enough that the reads cost little
    // next to the digest, small enough to stay in the cache for it.
    static constexpr std::uint64_t kMaxPiece = 0x40000;

    explicit CQStreamDigestFeeder(OrnCode digestFailure) : m_digestFailure(digestFailure) {}
    CQStreamDigestFeeder(const CQStreamDigestFeeder&) = delete;
    CQStreamDigestFeeder& operator=(const CQStreamDigestFeeder&) = delete;

    // `piece` bounds each read (0 or above kMaxPiece: kMaxPiece).
    void Attach(IOrnStream* stream, std::uint64_t piece = kMaxPiece);
    // Forgets the stream and frees the buffer.
    void Detach();
    IOrnStream* Stream() const { return m_stream; }

    // Hashes [offset, offset + length) of the stream into `context`.
    // `hashed` (optional) grows by the bytes fed, also on failure.
    [[nodiscard]] OrnCode Feed(EVP_MD_CTX* context, std::uint64_t offset, std::uint64_t length,
                               std::uint64_t* hashed = nullptr);

private:
    OrnCode m_digestFailure;
    IOrnStream* m_stream = nullptr;
    std::uint64_t m_piece = kMaxPiece;
    std::vector<std::uint8_t> m_buffer;
};
