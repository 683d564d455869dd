// Key orders of the ordered maps and sets: unsigned comparison for integer
// and pointer keys, the 16 raw bytes for GUIDs, the UTF-16LE bytes for text
// (OrnWideStringLess).
#pragma once

#include "base/strings/OrnWideString.h"
#include "platform/sys/Guid.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

template <class K>
struct OrnKeyLess {
    bool operator()(const K& a, const K& b) const noexcept
    {
        if constexpr (std::is_integral_v<K>) {
            using U = std::make_unsigned_t<K>;
            return static_cast<U>(a) < static_cast<U>(b);
        } else if constexpr (std::is_pointer_v<K>) {
            return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
        } else {
            static_assert(std::is_integral_v<K>, "no key order for this type");
            return false;
        }
    }
};

template <>
struct OrnKeyLess<GUID> {
    bool operator()(const GUID& a, const GUID& b) const noexcept
    {
        return std::memcmp(&a, &b, sizeof(GUID)) < 0;
    }
};

template <>
struct OrnKeyLess<OrnWideString> {
    bool operator()(const OrnWideString& a, const OrnWideString& b) const noexcept
    {
        return OrnWideStringLess(a, b);
    }
};
