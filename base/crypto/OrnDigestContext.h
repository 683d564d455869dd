// One OpenSSL digest context, owned: made at construction, freed on every
// exit, so a digest that fails half way leaks nothing. The digest itself
// is driven through Get() with OpenSSL's own calls; each caller maps a
// failing call to its own result code.
//
// One digest at a time on the owner's thread; not copyable.
#pragma once

#include <openssl/evp.h>

class OrnDigestContext {
public:
    OrnDigestContext() : m_context(EVP_MD_CTX_new()) {}
    ~OrnDigestContext() { EVP_MD_CTX_free(m_context); }
    OrnDigestContext(const OrnDigestContext&) = delete;
    OrnDigestContext& operator=(const OrnDigestContext&) = delete;

    // Null when the context could not be made (out of memory).
    EVP_MD_CTX* Get() const { return m_context; }
    // False when there is no context or OpenSSL refuses `md`.
    bool Init(const EVP_MD* md) { return m_context != nullptr && EVP_DigestInit_ex(m_context, md, nullptr) == 1; }

private:
    EVP_MD_CTX* m_context;
};
