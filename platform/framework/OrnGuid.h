// Interface and class ids of framework components, written as text at
// compile time.
#pragma once

#include "platform/sys/Guid.h"

#include <cstdint>

using OrnGuid = GUID;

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
    g.Data4[0] = std::uint8_t(Hex(s + 19, 2));
    g.Data4[1] = std::uint8_t(Hex(s + 21, 2));
    for (int i = 0; i < 6; ++i) {
        g.Data4[2 + i] = std::uint8_t(Hex(s + 24 + 2 * i, 2));
    }
    return g;
}
