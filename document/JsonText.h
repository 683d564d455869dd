// JSON text: the reader (UTF-16 text into a value) and the compact writer.
//
// The reader follows the JSON grammar with these departures: white space also
// takes vertical tab and form feed; a comma directly before a closing bracket
// or brace is accepted; raw control characters inside strings are taken as
// they are; a hexadecimal escape gives one UTF-16 unit, so lone surrogates
// pass through. It refuses unknown escapes, a repeated member name
// (0xE001004F) and nesting deeper than 512 arrays and objects (0xE0010045).
// Numbers are kept as their text.
//
// The writer emits no white space, members in the document key order, and
// escapes only the quotation mark, the backslash and the units below U+0020.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"
#include "document/CQJsonValue.h"
#include "platform/sys/OrnBufferTraits.h"

#include <cstddef>
#include <string>
#include <string_view>

// Parses the whole text into the value. On failure the value is unchanged;
// when `failedAt` is given it receives the unit offset where parsing stopped.
[[nodiscard]] OrnCode ParseJson(CQJsonValue& out, std::u16string_view text, std::size_t* failedAt = nullptr);

// Appends the text of the value (the string is not cleared first). 0xE0010054
// for an absent value. The text is built apart and appended whole, so a
// failure inside a nested value appends nothing.
[[nodiscard]] OrnCode WriteJson(std::u16string& out, const IQJsonAccess& value);

// Appends one quoted, escaped JSON string.
[[nodiscard]] OrnCode JsonWriteString(std::u16string& out, std::u16string_view text);

// The text of the value replaces the content of `out`; unchanged on failure.
[[nodiscard]] OrnCode JsonToText(std::u16string& out, const IQJsonAccess& value);

// The same over the system's strings. WriteJson and JsonWriteString append
// nothing when they fail; JsonToText sets the reference's text (its length
// through the descriptor, then the units) only on success.
[[nodiscard]] OrnCode WriteJson(OrnWideString& out, const IQJsonAccess& value);
[[nodiscard]] OrnCode JsonWriteString(OrnWideString& out, std::u16string_view text);
[[nodiscard]] OrnCode JsonToText(OrnMutableStringRefBase2& out, const IQJsonAccess& value);
