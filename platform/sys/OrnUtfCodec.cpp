#include "platform/sys/OrnUtfCodec.h"

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orn::utf {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Decodes one code point at `in[i]`. On success returns the code point and
// advances `i`; on an ill-formed sequence returns -1 and advances `i` past
// the maximal subpart (at least one byte), as Unicode's "best practice".
int32_t DecodeOne(std::string_view in, size_t& i)
{
    const auto b0 = static_cast<uint8_t>(in[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need;
    uint32_t cp;
    uint8_t lo = 0x80, hi = 0xBF; // valid range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F; // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        ++i;
        return -1;
    }
    size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= in.size()) {
            i = j;
            return -1;
        }
        const auto b = static_cast<uint8_t>(in[j]);
        const uint8_t l = k == 0 ? lo : 0x80;
        const uint8_t h = k == 0 ? hi : 0xBF;
        if (b < l || b > h) {
            i = j;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return static_cast<int32_t>(cp);
}

// Reads one code point from UTF-16; -1 for an unpaired surrogate.
int32_t DecodeOne16(std::u16string_view in, size_t& i)
{
    const char16_t u = in[i++];
    if (u < 0xD800 || u > 0xDFFF)
        return u;
    if (u <= 0xDBFF && i < in.size() && in[i] >= 0xDC00 && in[i] <= 0xDFFF) {
        const char16_t lo = in[i++];
        return 0x10000 + ((static_cast<int32_t>(u) - 0xD800) << 10) + (lo - 0xDC00);
    }
    return -1;
}

// Runs of ASCII are converted 16 units at a time; everything else one code
// point at a time by the decoders above, so the policy for ill-formed input
// lives in one place. The output is sized once up front (UTF-8 never gives
// more UTF-16 units than it has bytes) and trimmed at the end.
constexpr size_t kBlock = 16;

// Widens up to the first non-ASCII byte of a block of 16; returns the count
// of bytes taken (16 when the whole block is ASCII).
inline size_t WidenAsciiBlock(const char* in, char16_t* out)
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const int high = _mm_movemask_epi8(bytes);
    if (high == 0) {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
        return kBlock;
    }
    const auto taken = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
#else
    size_t taken = 0;
    while (taken < kBlock && static_cast<uint8_t>(in[taken]) < 0x80) {
        ++taken;
    }
#endif
    for (size_t k = 0; k < taken; ++k) {
        out[k] = static_cast<uint8_t>(in[k]);
    }
    return taken;
}

// Narrows up to the first unit above U+007F of a block of 16; returns the
// count of units taken.
inline size_t NarrowAsciiBlock(const char16_t* in, char* out)
{
#if defined(__SSE2__)
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    const __m128i mask = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    const int asciiFirst = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(first, mask), zero));
    const int asciiSecond = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(second, mask), zero));
    if ((asciiFirst & asciiSecond) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(first, second));
        return kBlock;
    }
#endif
    size_t taken = 0;
    while (taken < kBlock && in[taken] < 0x80) {
        out[taken] = static_cast<char>(in[taken]);
        ++taken;
    }
    return taken;
}

template <bool Strict>
bool Convert8To16(std::string_view in, std::u16string& out)
{
    const size_t base = out.size();
    out.resize(base + in.size());
    char16_t* const begin = out.data() + base;
    char16_t* cursor = begin;
    const char* const data = in.data();
    size_t i = 0;
    while (i < in.size()) {
        if (in.size() - i >= kBlock) {
            const size_t taken = WidenAsciiBlock(data + i, cursor);
            i += taken;
            cursor += taken;
            if (taken == kBlock) {
                continue;
            }
        } else if (static_cast<uint8_t>(data[i]) < 0x80) {
            *cursor++ = static_cast<uint8_t>(data[i++]);
            continue;
        }
        const int32_t cp = DecodeOne(in, i);
        if (cp < 0) {
            if (Strict) {
                out.resize(base);
                return false;
            }
            *cursor++ = kReplacement;
        } else if (cp < 0x10000) {
            *cursor++ = static_cast<char16_t>(cp);
        } else {
            const uint32_t v = static_cast<uint32_t>(cp) - 0x10000;
            *cursor++ = static_cast<char16_t>(0xD800 + (v >> 10));
            *cursor++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
    }
    out.resize(base + static_cast<size_t>(cursor - begin));
    return true;
}

// Writes one code point (at most four bytes) at the cursor.
inline char* PutUtf8(char* cursor, uint32_t cp)
{
    if (cp < 0x80) {
        *cursor++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *cursor++ = static_cast<char>(0xC0 | (cp >> 6));
        *cursor++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *cursor++ = static_cast<char>(0xE0 | (cp >> 12));
        *cursor++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *cursor++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *cursor++ = static_cast<char>(0xF0 | (cp >> 18));
        *cursor++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *cursor++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *cursor++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return cursor;
}

template <bool Strict>
bool Convert16To8(std::u16string_view in, std::string& out)
{
    // Sized for mostly-ASCII text (an eighth more than the units, and one
    // block of slack); grows by half when other text needs more. Each step
    // writes a whole block, or part of one and then one code point of at
    // most four bytes, so a step starts only with that much room.
    constexpr size_t kStep = kBlock + 4;
    const size_t base = out.size();
    const size_t n = in.size();
    size_t room = n + n / 8 + kStep;
    out.resize(base + room);
    size_t used = 0;
    const char16_t* const data = in.data();
    size_t i = 0;
    while (i < n) {
        if (room - used < kStep) {
            room += room / 2 + kStep;
            out.resize(base + room);
        }
        char* cursor = out.data() + base + used;
        if (n - i >= kBlock) {
            const size_t taken = NarrowAsciiBlock(data + i, cursor);
            i += taken;
            used += taken;
            if (taken == kBlock) {
                continue;
            }
            cursor += taken;
        } else if (data[i] < 0x80) {
            *cursor = static_cast<char>(data[i++]);
            ++used;
            continue;
        }
        const int32_t cp = DecodeOne16(in, i);
        if (cp < 0) {
            if (Strict) {
                out.resize(base);
                return false;
            }
            used += static_cast<size_t>(PutUtf8(cursor, kReplacement) - cursor);
        } else {
            used += static_cast<size_t>(PutUtf8(cursor, static_cast<uint32_t>(cp)) - cursor);
        }
    }
    out.resize(base + used);
    return true;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view in)
{
    std::u16string out;
    Convert8To16<false>(in, out);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view in)
{
    std::string out;
    Convert16To8<false>(in, out);
    return out;
}

bool Utf8ToUtf16Strict(std::string_view in, std::u16string& out)
{
    std::u16string tmp;
    if (!Convert8To16<true>(in, tmp))
        return false;
    out = std::move(tmp);
    return true;
}

bool Utf16ToUtf8Strict(std::u16string_view in, std::string& out)
{
    std::string tmp;
    if (!Convert16To8<true>(in, tmp))
        return false;
    out = std::move(tmp);
    return true;
}

} // namespace orn::utf
