// printf-style formatting into wide strings, through the framework's string
// utilities. Format strings are constants of the program, never outside text.
#pragma once

#include "base/strings/OrnWideString.h"

#include <cstdarg>

// `out` is replaced only on success. The framework's string utilities
// (OrnStringUtils()) do the formatting; without them the result is
// 0xE0010058. Texts of up to 511 units are formatted on the stack; longer
// ones in a heap buffer that doubles from 4096 units.
[[nodiscard]] OrnCode OrnFormatV(OrnWideString& out, const char16_t* format, va_list arguments);
[[nodiscard]] OrnCode OrnFormat(OrnWideString& out, const char16_t* format, ...);
// Formats into a temporary and appends it to `out`.
[[nodiscard]] OrnCode OrnAppendFormat(OrnWideString& out, const char16_t* format, ...);
