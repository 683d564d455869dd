/*
 * Signs and checks SHA-1 digests with one RSA key held by OpenSSL. OrnCreateKeyObject turns the
 * caller's bytes into an EVP_PKEY, through PublicKeyFromModulus for a raw modulus or the DER
 * decoder for a private key, and hands it to a KeyObject that owns it. Sign and Verify each set up
 * a context of their own from that key, so no state of one operation reaches the next.
 */
#include "platform/framework/cmla/IOrnKeyObject.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::size_t kDigestSize = 20;
constexpr std::size_t kModulusSize = 128;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

bool SetSha1Pkcs1(EVP_PKEY_CTX* ctx)
{
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
           EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) > 0;
}

class KeyObject final : public FwRefCounted<IOrnKeyObject> {
public:
    KeyObject(PkeyPtr key, bool isPrivate) : m_key(std::move(key)), m_private(isPrivate) {}

    FwCode Sign(std::vector<std::uint8_t>* signature, const std::uint8_t* digest, std::size_t digestSize,
                std::uint32_t flags) override
    {
        if (signature == nullptr || digest == nullptr || digestSize != kDigestSize || flags != 0) {
            return fwrc::BadArgument;
        }
        if (!m_private) {
            return fwrc::NotSupported;
        }
        CtxPtr ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr));
        std::size_t size = 0;
        // The call without an output buffer only asks for the signature size, 128 bytes for a
        // 1024-bit key.
        if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || !SetSha1Pkcs1(ctx.get()) ||
            EVP_PKEY_sign(ctx.get(), nullptr, &size, digest, digestSize) <= 0) {
            return fwrc::CryptoFailed;
        }
        std::vector<std::uint8_t> out(size);
        if (EVP_PKEY_sign(ctx.get(), out.data(), &size, digest, digestSize) <= 0) {
            return fwrc::CryptoFailed;
        }
        out.resize(size);
        *signature = std::move(out);
        return fwrc::Ok;
    }

    FwCode Verify(const std::uint8_t* signature, std::size_t signatureSize, const std::uint8_t* digest,
                  std::size_t digestSize, std::uint32_t flags) override
    {
        // A null signature of size 0 passes, so that an empty signature is not reported as a bad
        // argument. A private key can verify too, as it holds the public half.
        if ((signature == nullptr && signatureSize != 0) || digest == nullptr || digestSize != kDigestSize ||
            flags != 0) {
            return fwrc::BadArgument;
        }
        CtxPtr ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr));
        if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0 || !SetSha1Pkcs1(ctx.get())) {
            return fwrc::CryptoFailed;
        }
        // Anything but 1 (a wrong signature, or one of the wrong length) is refused.
        return EVP_PKEY_verify(ctx.get(), signature, signatureSize, digest, digestSize) == 1
                   ? fwrc::Ok
                   : fwrc::SignatureInvalid;
    }

private:
    PkeyPtr m_key;
    bool m_private;
};

PkeyPtr PublicKeyFromModulus(const std::uint8_t* key, std::size_t size)
{
    // Sizes 128 to 136 pass. The top bit of the first byte must be set, or the modulus would have
    // fewer than 1024 bits.
    if (size < kModulusSize || size > kModulusSize + 8 || (key[0] & 0x80) == 0) {
        return nullptr; // not a 1024-bit modulus, or an exponent too long
    }
    // 65537 as big-endian bytes, used when nothing follows the modulus; with 131 bytes in all, the
    // last 3 replace it.
    std::uint8_t exponent[8] = {0x01, 0x00, 0x01};
    std::size_t exponentSize = 3;
    if (size > kModulusSize) {
        exponentSize = size - kModulusSize;
        std::memcpy(exponent, key + kModulusSize, exponentSize);
    }
    BIGNUM* n = BN_bin2bn(key, static_cast<int>(kModulusSize), nullptr);
    BIGNUM* e = BN_bin2bn(exponent, static_cast<int>(exponentSize), nullptr);
    PkeyPtr result;
    // The builder keeps only references to n and e, so both must live until
    // OSSL_PARAM_BLD_to_param has copied them.
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    // An even exponent or one below 3 is no RSA public exponent.
    if (n != nullptr && e != nullptr && bld != nullptr && BN_is_odd(e) && BN_cmp(e, BN_value_one()) > 0 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e)) {
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        EVP_PKEY* pkey = nullptr;
        if (params != nullptr && ctx && EVP_PKEY_fromdata_init(ctx.get()) > 0 &&
            EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) > 0) {
            result.reset(pkey);
        }
        OSSL_PARAM_free(params);
    }
    // Reached on success and failure alike; these functions accept null.
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return result;
}

} // namespace

FwCode OrnCreateKeyObject(std::uint32_t kind, const std::uint8_t* key, std::size_t keySize,
                          IOrnKeyObject** out)
{
    if (out == nullptr || key == nullptr || keySize == 0 || keySize > 0x10000) {
        return fwrc::BadArgument;
    }
    *out = nullptr;
    PkeyPtr pkey;
    bool isPrivate = false;
    if (kind == kOrnKeyKindArchivePublic) {
        pkey = PublicKeyFromModulus(key, keySize);
    } else if (kind == kOrnKeyKindRsaPrivateDer) {
        const unsigned char* p = key;
        pkey.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(keySize)));
        isPrivate = true;
        // The decoder also accepts other key types, such as EC, for which the PKCS #1 padding has
        // no meaning.
        if (pkey && EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA) {
            pkey.reset();
        }
    } else {
        return fwrc::NotSupported;
    }
    if (!pkey) {
        return fwrc::BadData;
    }
    auto* object = new (std::nothrow) KeyObject(std::move(pkey), isPrivate);
    if (object == nullptr) {
        return fwrc::OutOfMemory;
    }
    *out = object;
    return fwrc::Ok;
}
