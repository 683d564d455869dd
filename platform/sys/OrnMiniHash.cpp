/*
 * Runs an EVP digest in one context, made by the first Initialize and reused by later ones. The
 * order is Initialize, then Add as often as needed, then Get. A failure in either of the first two
 * clears m_ready, which makes later Adds do nothing and Get return false.
 */
#include "platform/sys/OrnMiniHash.h"

#include <openssl/evp.h>

OrnMiniHashBase::~OrnMiniHashBase()
{
    EVP_MD_CTX_free(m_ctx);
}

bool OrnMiniHashBase::Initialize()
{
    if (m_ctx == nullptr) {
        m_ctx = EVP_MD_CTX_new();
    }
    m_ready = m_ctx != nullptr && EVP_DigestInit_ex(m_ctx, m_md(), nullptr) == 1;
    return m_ready;
}

void OrnMiniHashBase::Add(const void* data, std::size_t length)
{
    if (m_ready && length > 0) {
        m_ready = EVP_DigestUpdate(m_ctx, data, length) == 1;
    }
}

bool OrnMiniHashBase::Get(std::uint8_t* out)
{
    if (!m_ready) {
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Finish a copy, so that a second Get gives the same digest.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    // The size check makes sure the digest has the length that the loop below copies: 16 bytes for
    // MD5, 20 for SHA-1.
    const bool ok = copy != nullptr && EVP_MD_CTX_copy_ex(copy, m_ctx) == 1 &&
                    EVP_DigestFinal_ex(copy, digest, &n) == 1 && n == m_digestSize;
    EVP_MD_CTX_free(copy);
    if (!ok) {
        return false;
    }
    for (std::size_t i = 0; i < m_digestSize; ++i) {
        out[i] = digest[i];
    }
    return true;
}

OrnMiniHashMd5::OrnMiniHashMd5() : OrnMiniHashBase(&EVP_md5, kDigestSize) {}
OrnMiniHashSha1::OrnMiniHashSha1() : OrnMiniHashBase(&EVP_sha1, kDigestSize) {}
