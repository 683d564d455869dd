/*
 * Computes digests of memory ranges in one call: the SHA-1, SHA-256 and MD5 functions each build a
 * hash object on the stack and share HashWith, which checks the arguments and runs it, while
 * DigestByteRange drives OpenSSL directly with the caller's algorithm and a context of its own.
 */
#include "base/crypto/OrnByteRangeDigest.h"

#include "base/crypto/OrnDigestContext.h"
#include "base/crypto/OrnHash.h"
#include "base/crypto/OrnSha256Hash.h"

#include <cstddef>

namespace {

OrnCode HashWith(IOrnHash& hash, const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out,
                 std::uint64_t outSize)
{
    // Null bytes are refused even when length is 0.
    if (bytes == nullptr || out == nullptr) {
        return rc::BadArgument;
    }
    if (hash.GetDigestSize() > outSize) {
        return rc::BufferTooSmall;
    }
    hash.Reset();
    hash.Update(bytes, length);
    return hash.GetDigest(out, outSize);
}

} // namespace

OrnCode ComputeSha1(const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out, std::uint64_t outSize)
{
    OrnSha1Hash hash;
    return HashWith(hash, bytes, length, out, outSize);
}

OrnCode ComputeSha256(const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out, std::uint64_t outSize)
{
    OrnSha256Hash hash;
    return HashWith(hash, bytes, length, out, outSize);
}

OrnCode ComputeMd5(const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out, std::uint64_t outSize)
{
    OrnMd5Hash hash;
    return HashWith(hash, bytes, length, out, outSize);
}

bool DigestByteRange(const EVP_MD* md, const std::uint8_t* bytes, std::uint64_t length, std::uint8_t* out,
                     unsigned int* outLength)
{
    OrnDigestContext context;
    // The chain stops at the first failing step, so the final call runs only once Init and the
    // update have succeeded.
    return context.Init(md) && EVP_DigestUpdate(context.Get(), bytes, static_cast<std::size_t>(length)) == 1 &&
           EVP_DigestFinal_ex(context.Get(), out, outLength) == 1;
}
