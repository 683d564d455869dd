// Key order of every text-keyed map of the document layer (CompareUtf16Ranges):
// the UTF-16LE bytes of the two texts compared over the shorter length, then
// the shorter text first. This is byte order, not code-unit order: U+0100 (bytes
// 00 01) sorts before "a" (61 00). The order shows wherever maps are written.
#pragma once

#include "base/strings/OrnWideString.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace docorder {

// Inline, since every map look-up calls it several times on short names: the
// first differing unit decides by its low byte, then by its high byte, which
// is what CompareUtf16Ranges' byte comparison gives. Returns -1, 0 or 1.
inline int CompareUtf16(std::u16string_view a, std::u16string_view b) noexcept
{
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned x = a[i];
        const unsigned y = b[i];
        if (x != y) {
            const unsigned lowX = x & 0xFF;
            const unsigned lowY = y & 0xFF;
            if (lowX != lowY) {
                return lowX < lowY ? -1 : 1;
            }
            return x < y ? -1 : 1; // same low byte: the high bytes decide
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

struct Utf16Less {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept
    {
        return CompareUtf16(a, b) < 0;
    }
};

} // namespace docorder
