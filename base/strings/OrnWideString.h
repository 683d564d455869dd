// All text of the system: a growable UTF-16 string in char16_t that keeps up
// to 15 characters inside the object and longer texts in one process-heap
// block. Failed growth returns 0xE0010001 and keeps the text; nothing throws.
#pragma once

#include "base/strings/OrnStringStorage.h"

#include <cstdint>

class OrnWideString : public OrnStringStorage<char16_t> {
public:
    OrnWideString() noexcept = default;
    OrnWideString(OrnWideString&&) noexcept = default;
    OrnWideString& operator=(OrnWideString&&) noexcept = default;

    // Copies another string's text; assigning a string to itself does nothing.
    [[nodiscard]] OrnCode Assign(const OrnWideString& other);
    // Inserts U+000A at position (creating the terminator first when empty).
    [[nodiscard]] OrnCode InsertLineFeed(std::uint64_t position);

    // Makes target the units [position, position + min(count, length -
    // position)) of source; the position is clamped to the length. When source
    // and target are one string the text is cut in place.
    [[nodiscard]] static OrnCode Substring(const OrnWideString& source, std::uint64_t position,
                                           std::uint64_t count, OrnWideString& target);

    // Index of the first occurrence of a zero-terminated text, or all ones.
    std::uint64_t Find(const char16_t* text) const;
    // Index of the first occurrence of the n units at or after start: all ones
    // when n exceeds the length or start is at or beyond it; start itself
    // (unchecked) when n is 0.
    std::uint64_t FindFrom(const char16_t* text, std::uint64_t n, std::uint64_t start) const;
    // Index of the first backslash at or after start, or all ones.
    std::uint64_t FindBackslash(std::uint64_t start) const;
    // True when this string orders before the n units of text (all ones: up to
    // the zero) under CompareUtf16Ranges.
    bool LessThan(const char16_t* text, std::uint64_t n) const;
};

// The order of every map and set keyed by text: the texts' bytes (UTF-16LE)
// compared with memcmp over the shorter length; a non-zero memcmp result is
// returned as it is; on a common prefix the shorter text comes first (-1), equal
// lengths give 0, a longer first text 1. This is byte order, not code-unit
// order: U+0100 (00 01) sorts before U+0001 (01 00).
std::int32_t CompareUtf16Ranges(const char16_t* first1, const char16_t* last1, const char16_t* first2,
                                const char16_t* last2);

std::int32_t OrnWideStringCompare(const OrnWideString& a, const OrnWideString& b);
bool OrnWideStringLess(const OrnWideString& a, const OrnWideString& b);
bool OrnWideStringEqual(const OrnWideString& a, const OrnWideString& b);
