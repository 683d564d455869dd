// Key order of every text-keyed map of the document layer (CompareUtf16Ranges):
// the UTF-16LE bytes of the two texts compared over the shorter length, then
// the shorter text first. This is byte order, not code-unit order: U+0100 (bytes
// 00 01) sorts before "a" (61 00). The order shows wherever maps are written.
#pragma once

#include <string>
#include <string_view>

#include "base/strings/OrnWideString.h"

namespace docorder {

inline int CompareUtf16(std::u16string_view a, std::u16string_view b) noexcept
{
    return CompareUtf16Ranges(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
}

struct Utf16Less {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept
    {
        return CompareUtf16(a, b) < 0;
    }
};

} // namespace docorder
