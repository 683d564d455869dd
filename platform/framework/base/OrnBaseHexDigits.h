// Hexadecimal digits in the framework's small text formats (codes in server
// replies and install scripts, \u escapes).
#pragma once

#include <cstdint>
#include <string_view>

namespace ornbase {

// The value of one to eight hexadecimal digits of either case; false for an
// empty or longer text or any other character, leaving `value` alone.
inline bool ParseHexDigits(std::string_view digits, std::uint32_t& value)
{
    if (digits.empty() || digits.size() > 8) {
        return false;
    }
    std::uint32_t parsed = 0;
    for (const char c : digits) {
        parsed <<= 4;
        if (c >= '0' && c <= '9') {
            parsed |= static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            parsed |= static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            parsed |= static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
    }
    value = parsed;
    return true;
}

} // namespace ornbase
