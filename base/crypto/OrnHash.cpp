/*
 * Implements the update and digest steps of the MD5 and SHA-1 classes through shared templates,
 * and hashes a whole stream through the IOrnHash interface. HashStream restarts the hash, passes
 * chunks of up to 16384 bytes to Update until the stream ends, then takes the digest. The output
 * size is checked before anything is written, so a buffer that is too small is left untouched.
 */
#include "base/crypto/OrnHash.h"

#include <cstring>
#include <new>

namespace {

constexpr std::uint64_t kStreamChunk = 16384;

// The digest libraries take size_t lengths; feed larger inputs in parts.
template <class State>
void AddAll(State& state, const std::uint8_t* data, std::uint64_t length)
{
    constexpr std::uint64_t kPart = std::uint64_t{1} << 30;
    // A length of 3 GiB goes in as three parts of 2^30 bytes; a length of 0 makes no call and does
    // not touch `data`.
    while (length > 0) {
        const std::uint64_t n = length < kPart ? length : kPart;
        state.Add(data, static_cast<std::size_t>(n));
        data += n;
        length -= n;
    }
}

template <class State>
OrnCode DigestOf(State& state, std::uint8_t* out, std::uint64_t outputSize)
{
    if (outputSize < State::kDigestSize) {
        return rc::BufferTooSmall;
    }
    // The local copy keeps `out` unchanged when the state refuses to give a digest.
    std::uint8_t digest[State::kDigestSize];
    if (!state.Get(digest)) {
        return rc::WrongState;
    }
    std::memcpy(out, digest, State::kDigestSize);
    return rc::Ok;
}

} // namespace

void OrnMd5Hash::Update(const std::uint8_t* data, std::uint64_t length)
{
    AddAll(m_state, data, length);
}
OrnCode OrnMd5Hash::GetDigest(std::uint8_t* out, std::uint64_t outputSize)
{
    return DigestOf(m_state, out, outputSize);
}

void OrnSha1Hash::Update(const std::uint8_t* data, std::uint64_t length)
{
    AddAll(m_state, data, length);
}
OrnCode OrnSha1Hash::GetDigest(std::uint8_t* out, std::uint64_t outputSize)
{
    return DigestOf(m_state, out, outputSize);
}

OrnCode HashStream(IOrnHash& hash, IOrnStream* stream, std::uint8_t* out, std::uint64_t outputSize)
{
    if (outputSize < hash.GetDigestSize()) {
        return rc::BufferTooSmall;
    }
    if (stream == nullptr) {
        return rc::BadArgument;
    }
    hash.Initialize();
    auto* buffer = new (std::nothrow) std::uint8_t[kStreamChunk];
    if (buffer == nullptr) {
        return rc::OutOfMemory;
    }
    OrnCode result = rc::Ok;
    for (;;) {
        std::uint64_t count = 0;
        const OrnCode code = stream->Read(buffer, kStreamChunk, &count);
        // Both an end-of-data code and a successful read of nothing end the stream, so an empty
        // stream yields the digest of no bytes.
        if (code == rc::EndOfData || (OrnSucceeded(code) && count == 0)) {
            result = hash.GetDigest(out, outputSize);
            break;
        }
        if (OrnFailed(code)) {
            result = code;
            break;
        }
        hash.Update(buffer, count < kStreamChunk ? count : kStreamChunk);
    }
    delete[] buffer;
    return result;
}
