// The small JSON of the account server's protocol: one object whose members
// are strings, booleans or integers, nothing nested. Writing quotes any
// UTF-8 text; reading is a bounded reader of outside input (the server's
// replies): it never reads past the text, refuses nesting, duplicate names,
// control characters in strings, invalid UTF-8 and lone surrogates, and
// answers every fault with 0xE0010045. Plain functions; any thread.
#pragma once

#include "platform/framework/FwCodes.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace ornbase {

struct FlatJsonValue {
    enum Kind { String, Boolean, Integer } kind = String;
    std::string text; // a string's UTF-8, or an integer's digits
    bool flag = false;
};

// Largest text and member count the reader takes.
constexpr std::size_t kFlatJsonMaxBytes = 64 * 1024;
constexpr std::size_t kFlatJsonMaxMembers = 64;

// A JSON string literal of UTF-8 text (quotes included); control characters
// escaped. False when the text is not valid UTF-8.
bool FlatJsonQuote(std::string_view utf8, std::string& out);

[[nodiscard]] FwCode FlatJsonParse(std::string_view text, std::map<std::string, FlatJsonValue>& members);

} // namespace ornbase
