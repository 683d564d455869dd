// The 8-bit twin of OrnWideString, used where bytes of text are read or
// written: 16 bytes inside the object, one process-heap block beyond that.
#pragma once

#include "base/strings/OrnStringStorage.h"

#include <cstdint>

class OrnNarrowString : public OrnStringStorage<char> {
public:
    OrnNarrowString() noexcept = default;
    OrnNarrowString(OrnNarrowString&&) noexcept = default;
    OrnNarrowString& operator=(OrnNarrowString&&) noexcept = default;

    // The bytes of [first, last) and a terminator; an empty range leaves the
    // string empty.
    [[nodiscard]] OrnCode Assign(const char* first, const char* last) { return AssignRange(first, last); }
    // The building step of Assign: reserves exactly the count, copies the
    // bytes and writes no terminator, so the used units are exactly the
    // range (a range that ends in its zero gives a whole string). An empty
    // range empties the string; the range may lie inside this string.
    // 0xE0010001 keeps the old text.
    [[nodiscard]] OrnCode AssignRaw(const char* first, const char* last);
    // Inserts n bytes (all ones: up to the first zero) at the front, creating
    // the terminator first when the string is empty.
    [[nodiscard]] OrnCode Prepend(const char* text, std::uint64_t n);
    // memcmp of this string's bytes (without terminator) and [first, last) over
    // the shorter length; on a common prefix -1, 0 or 1 by length.
    std::int32_t Compare(const char* first, const char* last) const;
};
