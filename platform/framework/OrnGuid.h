// 128-bit interface and class ids, laid out as the maker's headers lay
// them out, so that two ids compare by their 16 bytes.
#pragma once

#include <cstdint>
#include <cstring>

struct OrnGuid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];

    friend bool operator==(const OrnGuid& a, const OrnGuid& b) noexcept
    {
        return std::memcmp(&a, &b, sizeof(OrnGuid)) == 0;
    }
};
static_assert(sizeof(OrnGuid) == 16);

namespace orn::guid_detail {
constexpr std::uint32_t Hex(const char* s, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const char c = s[i];
        const std::uint32_t d = (c >= '0' && c <= '9')   ? std::uint32_t(c - '0')
                                : (c >= 'a' && c <= 'f') ? std::uint32_t(c - 'a' + 10)
                                : (c >= 'A' && c <= 'F') ? std::uint32_t(c - 'A' + 10)
                                                         : throw "not a hexadecimal digit";
        v = (v << 4) | d;
    }
    return v;
}
} // namespace orn::guid_detail

// Id from its text form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (no braces),
// evaluated at compile time.
consteval OrnGuid OrnGuidFromText(const char (&s)[37])
{
    using orn::guid_detail::Hex;
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') {
        throw "not an id";
    }
    OrnGuid g{Hex(s, 8), std::uint16_t(Hex(s + 9, 4)), std::uint16_t(Hex(s + 14, 4)), {}};
    g.data4[0] = std::uint8_t(Hex(s + 19, 2));
    g.data4[1] = std::uint8_t(Hex(s + 21, 2));
    for (int i = 0; i < 6; ++i) {
        g.data4[2 + i] = std::uint8_t(Hex(s + 24 + 2 * i, 2));
    }
    return g;
}
