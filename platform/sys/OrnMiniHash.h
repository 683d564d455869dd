// The system library's small digest classes, over OpenSSL's EVP digests.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;
struct evp_md_st;

class OrnMiniHashBase {
public:
    OrnMiniHashBase(const OrnMiniHashBase&) = delete;
    OrnMiniHashBase& operator=(const OrnMiniHashBase&) = delete;

    // Starts a new digest; false when the digest cannot be set up.
    bool Initialize();
    void Add(const void* data, std::size_t length);
    // Writes the digest (DigestSize() bytes) and starts nothing new; false
    // when Initialize did not succeed.
    bool Get(std::uint8_t* out);

protected:
    OrnMiniHashBase(const evp_md_st* (*md)(), std::size_t digestSize) : m_md(md), m_digestSize(digestSize) {}
    ~OrnMiniHashBase();

private:
    const evp_md_st* (*m_md)();
    std::size_t m_digestSize;
    evp_md_ctx_st* m_ctx = nullptr;
    bool m_ready = false;
};

class OrnMiniHashMd5 : public OrnMiniHashBase {
public:
    static constexpr std::size_t kDigestSize = 16;
    OrnMiniHashMd5();
};

class OrnMiniHashSha1 : public OrnMiniHashBase {
public:
    static constexpr std::size_t kDigestSize = 20;
    OrnMiniHashSha1();
};
