// Printable texts of certificate parts for the trust decision's records:
// a Name as OpenSSL prints it in its compatible one-line form, and a serial
// number as "0x..." (up to four bytes) or colon-separated byte pairs. Free
// functions, any thread. Each new text is a zero-terminated UTF-16 array
// that the caller frees with delete[].
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>

// 0xE0010001 when the memory BIO or the text cannot be made, 0xE0010045
// when the bytes are not a Name. An empty print leaves *text null with 0.
[[nodiscard]] OrnCode FormatCertificateName(char16_t** text, const std::uint8_t* der, std::uint64_t length);
// 0xE0010045 when the bytes are not an INTEGER.
[[nodiscard]] OrnCode FormatSerialNumber(char16_t** text, const std::uint8_t* der, std::uint64_t length);
