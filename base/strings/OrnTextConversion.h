// Conversions between narrow (8-bit) and wide (UTF-16) text, and the unit
// width of the text encodings. Single-byte text is ISO-8859-1: each byte is
// the code point of the same value; a code point above U+00FF (a surrogate
// pair counts once, an unpaired surrogate too) becomes '?'. UTF-8 goes through
// the system's UTF codec: ill-formed input becomes U+FFFD.
//
// On failure (0xE0010001) the target keeps its previous text.
#pragma once

#include "base/strings/OrnNarrowString.h"
#include "base/strings/OrnWideString.h"
#include "platform/sys/OrnBufferTraits.h"

#include <cstdint>

// Conversion kinds, as the string utilities take them.
constexpr std::uint32_t kOrnConvertSingleByte = 0; // to narrow text
constexpr std::uint32_t kOrnConvertSingleByteToWide = 1;
constexpr std::uint32_t kOrnConvertUtf8 = 4;

// The conversions themselves: they size the target through its writable
// reference (string, fixed buffer) and fill it. Kinds 0 and 1 are single-byte
// text, 4 is UTF-8; any other kind gives 0xE001003C. The target is left as it
// was when sizing fails.
[[nodiscard]] OrnCode ConvertWideToNarrowRef(std::uint32_t kind, OrnMutableStringRefBase2& target,
                                             OrnWideStringRef text);
[[nodiscard]] OrnCode ConvertNarrowToWideRef(std::uint32_t kind, OrnMutableStringRefBase2& target,
                                             OrnNarrowStringRef bytes);

// Single-byte text to wide text.
[[nodiscard]] OrnCode OrnNarrowToWide(const OrnNarrowString& source, OrnWideString& target);
// UTF-8 text to wide text.
[[nodiscard]] OrnCode OrnUtf8ToWide(const OrnNarrowString& source, OrnWideString& target);
// n units of UTF-16 text (all ones: up to the zero) to single-byte text.
[[nodiscard]] OrnCode OrnWideToNarrow(OrnNarrowString& target, const char16_t* text, std::uint64_t n);
// n units of UTF-16 text (all ones: up to the zero) to UTF-8.
[[nodiscard]] OrnCode OrnWideToUtf8(OrnNarrowString& target, const char16_t* text, std::uint64_t n);

// Text encodings of the text stream.
enum OrnTextEncoding : std::uint32_t {
    OrnTextEncodingSingleByte = 1,
    OrnTextEncodingUtf16LE = 2,
    OrnTextEncodingUtf16BE = 3,
    OrnTextEncodingUtf8 = 4,
    OrnTextEncodingFourByteUnits = 5,
};

// Bytes per code unit of an encoding: 1, 2, 2, 1, 4 for encodings 1 to 5;
// 0 for any other value.
std::uint32_t TextEncodingUnitWidth(std::uint32_t encoding);
