// RSA_generate_key_ex and its companions are the calls this part is built
// on; OpenSSL 3 marks them deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "base/crypto/OrnCryptoProvider.h"

#include "base/crypto/OrnHash.h"
#include "platform/sys/OrnRandom.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include <cmath>
#include <new>

namespace {

std::uint32_t SystemRandomDWord() { return OrnGenerateRandomDWord(); }

// Returns the square root rounded down. The floating-point estimate is corrected in whole steps,
// in 64 bits because for r = 65535 the square of r + 1 is 2^32, which would wrap to 0 in 32 bits
// and keep the second loop running.
std::uint32_t IntegerSqrt(std::uint32_t x)
{
    auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(x)));
    while (r * r > x) {
        --r;
    }
    while ((r + 1) * (r + 1) <= x) {
        ++r;
    }
    return static_cast<std::uint32_t>(r);
}

} // namespace

// Draws random odd candidates until trial division finds a prime; an empty `random` means the
// system generator. Results start at 11, since 3, 5 and 7 fall to their own divisibility tests.
std::uint32_t RandomPrimeExponent(const std::function<std::uint32_t()>& random)
{
    for (;;) {
        std::uint32_t x = (random ? random() : SystemRandomDWord()) % 0xFFFFFFFFu;
        if (x % 2 == 0) {
            ++x;
        }
        // 1 has no divisor to find, but it is no exponent either.
        if (x == 1 || x % 3 == 0 || x % 5 == 0 || x % 7 == 0) {
            continue;
        }
        bool composite = false;
        // A composite has a divisor no larger than its root: 143 gives limit 11 and is rejected at
        // d = 11, while 13 gives limit 3, skips the loop and is accepted.
        const std::uint32_t limit = IntegerSqrt(x);
        for (std::uint32_t d = 11; d <= limit; ++d) {
            if (x % d == 0) {
                composite = true;
                break;
            }
        }
        if (!composite) {
            return x;
        }
    }
}

// Generates an RSA key and copies out its modulus and private exponent as big-endian bytes;
// neither output is touched unless generation succeeds.
OrnCode GenerateRsaKeyPair(std::vector<std::uint8_t>& privateExponent, std::vector<std::uint8_t>& modulus,
                           std::uint32_t bits, std::uint32_t e)
{
    BIGNUM* number = BN_new();
    if (number == nullptr) {
        return rc::OutOfMemory;
    }
    RSA* key = RSA_new();
    if (key == nullptr) {
        BN_free(number);
        return rc::OutOfMemory;
    }
    OrnCode code = rc::Ok;
    if (BN_set_word(number, e) != 1 ||
        RSA_generate_key_ex(key, static_cast<int>(bits), number, nullptr) != 1) {
        code = rc::CryptoFailed;
    }
    if (OrnSucceeded(code)) {
        const BIGNUM* n = nullptr;
        const BIGNUM* d = nullptr;
        // n and d still belong to key, so they must be copied out before RSA_free.
        RSA_get0_key(key, &n, nullptr, &d);
        try {
            modulus.assign(static_cast<std::size_t>(RSA_size(key)), 0);
            // Left-padded to the key size.
            const int nBytes = BN_num_bytes(n);
            BN_bn2bin(n, modulus.data() + (modulus.size() - static_cast<std::size_t>(nBytes)));
            std::vector<std::uint8_t> exponent(static_cast<std::size_t>(BN_num_bytes(d)));
            exponent.resize(static_cast<std::size_t>(BN_bn2bin(d, exponent.data())));
            // Wipe what the output held before, then hand the new value over.
            OPENSSL_cleanse(privateExponent.data(), privateExponent.size());
            // Swapping hands over the buffer itself, so no stray copy of the new private exponent
            // is left in a freed vector.
            privateExponent.swap(exponent);
            OPENSSL_cleanse(exponent.data(), exponent.size());
        } catch (const std::bad_alloc&) {
            code = rc::OutOfMemory;
        }
    }
    BN_free(number);
    RSA_free(key); // clears the private parts before freeing them
    return code;
}

// Stores the chosen exponent in `e` before generating, so it is set even when generation then
// fails.
OrnCode OrnCryptoProvider::GenerateKeyPair(std::uint32_t* e, std::vector<std::uint8_t>& privateExponent,
                                           std::vector<std::uint8_t>& modulus, std::uint32_t bits)
{
    if (e == nullptr) {
        return rc::BadArgument;
    }
    *e = RandomPrimeExponent();
    return GenerateRsaKeyPair(privateExponent, modulus, bits, *e);
}

// Signs the 20-byte SHA-1 of data with the held key; signature is written only after hashing and
// signing have both succeeded.
OrnCode OrnCryptoProvider::SignStream(IOrnStream* data, IOrnStream* signature, IOrnKeyObject** keyHolder)
{
    if (signature == nullptr || keyHolder == nullptr || *keyHolder == nullptr) {
        return rc::BadArgument;
    }
    OrnSha1Hash sha1;
    std::uint8_t digest[20];
    OrnCode code = HashStream(sha1, data, digest, sizeof digest);
    if (OrnFailed(code)) {
        return code;
    }
    std::vector<std::uint8_t> bytes;
    code = (*keyHolder)->Sign(&bytes, digest, sizeof digest, 0);
    if (OrnFailed(code)) {
        return code;
    }
    return signature->Write(bytes.data(), bytes.size(), nullptr);
}

// Loads the signature before hashing data, so an oversized one is refused without reading data at
// all. The verdict is the code returned by the key's Verify.
OrnCode OrnCryptoProvider::VerifyStream(IOrnStream* data, IOrnStream* signature, IOrnKeyObject** keyHolder)
{
    if (signature == nullptr || keyHolder == nullptr || *keyHolder == nullptr) {
        return rc::BadArgument;
    }
    std::uint64_t size = 0;
    OrnCode code = signature->GetSize(&size);
    if (OrnFailed(code)) {
        return code;
    }
    // The signature file is outside input: no buffer beyond any real key.
    if (size > kOrnMaxSignatureSize) {
        return rc::BadData;
    }
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    // An empty signature skips the read and still goes to Verify, which decides on it.
    if (size > 0) {
        code = signature->Read(bytes.data(), size, nullptr);
        if (OrnFailed(code)) {
            return code;
        }
    }
    OrnSha1Hash sha1;
    std::uint8_t digest[20];
    code = HashStream(sha1, data, digest, sizeof digest);
    if (OrnFailed(code)) {
        return code;
    }
    return (*keyHolder)->Verify(bytes.data(), bytes.size(), digest, sizeof digest, 0);
}
