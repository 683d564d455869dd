// UTF-8 <-> UTF-16 conversion for the whole system. Wide strings are
// UTF-16 code units (as on the original platform); narrow text on disk and
// on the wire is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace orn::utf {

// Lenient forms: every maximal ill-formed UTF-8 subsequence and every
// unpaired surrogate becomes one U+FFFD, so the output is always valid.
std::u16string Utf8ToUtf16(std::string_view in);
std::string Utf16ToUtf8(std::u16string_view in);

// Strict forms: false on the first ill-formed sequence; `out` is then left
// as it was.
bool Utf8ToUtf16Strict(std::string_view in, std::u16string& out);
bool Utf16ToUtf8Strict(std::u16string_view in, std::string& out);

} // namespace orn::utf
