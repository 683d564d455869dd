// Key order of every text-keyed map of the document layer: the UTF-16LE bytes
// of the two texts compared with memcmp over the shorter length, then the
// shorter text first. This is byte order, not code-unit order: U+0100 (bytes
// 00 01) sorts before "a" (61 00). The order shows wherever maps are written.
#pragma once

#include <bit>
#include <cstring>
#include <string>
#include <string_view>

namespace docorder {

static_assert(std::endian::native == std::endian::little, "the key order compares UTF-16LE bytes in memory");

inline int CompareUtf16(std::u16string_view a, std::u16string_view b) noexcept
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n != 0) {
        const int r = std::memcmp(a.data(), b.data(), n * sizeof(char16_t));
        if (r != 0) {
            return r;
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
