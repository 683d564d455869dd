#include "base/crypto/OrnSha256Hash.h"

#include <cstring>

namespace {

constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t Rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Reads the block's 16 words in big-endian order and compresses them into
// the state.
void CompressBlock(std::uint32_t* state, const std::uint8_t* block)
{
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
               (std::uint32_t{block[4 * i + 2]} << 8) | block[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 =
            h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

OrnSha256Hash::OrnSha256Hash() : m_blockFunction(&CompressBlock)
{
    Initialize();
}

void OrnSha256Hash::Initialize()
{
    std::memcpy(m_state, kInitial, sizeof m_state);
    m_byteCount = 0;
    m_finished = false;
}

void OrnSha256Hash::Update(const std::uint8_t* data, std::uint64_t length)
{
    if (m_finished) {
        return;
    }
    const std::uint64_t oldCount = m_byteCount;
    const std::uint64_t newCount = oldCount + length;
    if (newCount < oldCount || newCount >= (std::uint64_t{1} << 61) - 1) {
        return;
    }
    m_byteCount = newCount;
    const std::uint64_t r = oldCount % 64;
    if (r > 0) {
        if (length < 64 - r) {
            std::memcpy(m_block + r, data, static_cast<std::size_t>(length));
            return;
        }
        std::memcpy(m_block + r, data, static_cast<std::size_t>(64 - r));
        m_blockFunction(m_state, m_block);
        data += 64 - r;
        length -= 64 - r;
    }
    while (length >= 64) {
        std::memcpy(m_block, data, 64);
        m_blockFunction(m_state, m_block);
        data += 64;
        length -= 64;
    }
    if (length > 0) {
        std::memcpy(m_block, data, static_cast<std::size_t>(length));
    }
}

void OrnSha256Hash::Pad()
{
    const std::size_t r = static_cast<std::size_t>(m_byteCount % 64);
    m_block[r] = 0x80;
    if (r >= 56) {
        std::memset(m_block + r + 1, 0, 63 - r);
        m_blockFunction(m_state, m_block);
        std::memset(m_block, 0, 56);
    } else {
        std::memset(m_block + r + 1, 0, 55 - r);
    }
    const std::uint64_t bits = m_byteCount * 8;
    for (int i = 0; i < 8; ++i) {
        m_block[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
    m_blockFunction(m_state, m_block);
    for (std::uint32_t& word : m_state) {
        const std::uint32_t v = word;
        auto* bytes = reinterpret_cast<std::uint8_t*>(&word);
        bytes[0] = static_cast<std::uint8_t>(v >> 24);
        bytes[1] = static_cast<std::uint8_t>(v >> 16);
        bytes[2] = static_cast<std::uint8_t>(v >> 8);
        bytes[3] = static_cast<std::uint8_t>(v);
    }
    m_finished = true;
}

OrnCode OrnSha256Hash::GetDigest(std::uint8_t* out, std::uint64_t outputSize)
{
    if (outputSize < 32) {
        return rc::BufferTooSmall;
    }
    if (!m_finished) {
        Pad();
    }
    std::memcpy(out, m_state, 32);
    return rc::Ok;
}
