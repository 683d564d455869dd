/*
 * Hashes a stream range by reading it into one reused buffer and passing each filled piece to an
 * OpenSSL digest. Attach comes before Feed, which neither starts nor finishes the context, so
 * successive calls can add several ranges to one digest. Detach drops the stream and the buffer.
 */
#include "base/crypto/CQStreamDigestFeeder.h"

#include <algorithm>
#include <new>

void CQStreamDigestFeeder::Attach(IOrnStream* stream, std::uint64_t piece)
{
    m_stream = stream;
    m_piece = piece == 0 || piece > kMaxPiece ? kMaxPiece : piece;
}

void CQStreamDigestFeeder::Detach()
{
    m_stream = nullptr;
    std::vector<std::uint8_t>().swap(m_buffer);
}

OrnCode CQStreamDigestFeeder::Feed(EVP_MD_CTX* context, std::uint64_t offset, std::uint64_t length,
                                   std::uint64_t* hashed)
{
    if (m_stream == nullptr || context == nullptr) {
        return rc::BadData;
    }
    if (length == 0) {
        return rc::Ok;
    }
    // ReadAt takes a signed offset, so the range's end may not pass INT64_MAX; subtracting instead
    // of adding keeps the test itself from overflowing.
    if (offset > static_cast<std::uint64_t>(INT64_MAX) || length > static_cast<std::uint64_t>(INT64_MAX) - offset) {
        return rc::EndOfData;
    }
    const std::uint64_t want = std::min(length, m_piece);
    if (m_buffer.size() < want) {
        try {
            m_buffer.resize(static_cast<std::size_t>(want));
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
    }
    std::uint64_t position = offset;
    const std::uint64_t end = offset + length;
    while (position < end) {
        const std::uint64_t ask = std::min(end - position, m_piece);
        std::uint64_t got = 0;
        while (got < ask) {
            std::uint64_t n = 0;
            const OrnCode code =
                m_stream->ReadAt(static_cast<std::int64_t>(position + got), m_buffer.data() + got, ask - got, &n);
            if (OrnFailed(code)) {
                return code;
            }
            // A zero count would repeat this read for ever, and a count beyond the request would
            // make ask - got wrap.
            if (n == 0 || n > ask - got) {
                // The stream ended before the range did (the file shrank).
                return rc::EndOfData;
            }
            got += n;
        }
        if (EVP_DigestUpdate(context, m_buffer.data(), static_cast<std::size_t>(ask)) != 1) {
            return m_digestFailure;
        }
        if (hashed != nullptr) {
            *hashed += ask;
        }
        position += ask;
    }
    return rc::Ok;
}
