#include "platform/sys/OrnUtfCodec.h"

#include <cstdint>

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

void AppendUtf16(std::u16string& out, uint32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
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

template <bool Strict>
bool Convert8To16(std::string_view in, std::u16string& out)
{
    out.reserve(out.size() + in.size());
    for (size_t i = 0; i < in.size();) {
        const int32_t cp = DecodeOne(in, i);
        if (cp < 0) {
            if (Strict)
                return false;
            out.push_back(kReplacement);
        } else {
            AppendUtf16(out, static_cast<uint32_t>(cp));
        }
    }
    return true;
}

template <bool Strict>
bool Convert16To8(std::u16string_view in, std::string& out)
{
    out.reserve(out.size() + in.size());
    for (size_t i = 0; i < in.size();) {
        const int32_t cp = DecodeOne16(in, i);
        if (cp < 0) {
            if (Strict)
                return false;
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, static_cast<uint32_t>(cp));
        }
    }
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
