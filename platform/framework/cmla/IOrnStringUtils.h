// String utilities of the framework module "orncmla". Numbers are read and
// written without any locale.
#pragma once

#include "platform/framework/FwCodes.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class IOrnStringUtils {
public:
    // Code pages understood by the narrow conversions.
    static constexpr std::uint32_t kCodePageDefault = 0; // UTF-8 on this platform
    static constexpr std::uint32_t kCodePageAscii = 20127;
    static constexpr std::uint32_t kCodePageLatin1 = 28591;
    static constexpr std::uint32_t kCodePageUtf8 = 65001;

    virtual ~IOrnStringUtils() = default;

    // Bytes of the 8-bit form of `text` in `codePage` (no terminator).
    [[nodiscard]] virtual FwCode NarrowSize(std::u16string_view text, std::uint32_t codePage,
                                            std::size_t* size) = 0;
    // Writes the 8-bit form into buffer[0..capacity); 0xE0010044 when it does
    // not fit. `written` receives the bytes written.
    [[nodiscard]] virtual FwCode ToNarrow(std::u16string_view text, std::uint32_t codePage, char* buffer,
                                          std::size_t capacity, std::size_t* written) = 0;
    // printf-style formatting of UTF-16 text: %d %i %u %x %X %c %s (UTF-16
    // text) %S (8-bit text) %% with flags "-+ 0#", width, precision, "*" and
    // the size prefixes h, l, ll, I64, z. The result and its terminator go
    // into buffer[0..capacity); 0xE0010044 when they do not fit.
    [[nodiscard]] virtual FwCode FormatV(char16_t* buffer, std::size_t capacity, const char16_t* format,
                                         va_list args) = 0;
    // Integer of `width` bytes (1, 4 or 8) in `radix` (0, 10 or 16). Radix 0
    // reads a "0x" prefix as hexadecimal and anything else (leading zeros
    // included) as decimal. The whole text must be the number.
    [[nodiscard]] virtual FwCode ParseInteger(std::u16string_view text, std::uint32_t width,
                                              std::uint32_t radix, std::int64_t* value) = 0;
    [[nodiscard]] virtual FwCode ParseUnsigned(std::u16string_view text, std::uint32_t width,
                                               std::uint32_t radix, std::uint64_t* value) = 0;
    // A decimal floating-point number (an optional sign, digits with an
    // optional fraction and exponent); the whole text must be the number.
    // A value too large for a double, and the texts of an infinity or NaN,
    // give 0xE0010045: the result is always finite. A value too small for a
    // double reads as a zero of its sign, the nearest one. On failure *value
    // is left alone.
    [[nodiscard]] virtual FwCode ParseDouble(std::u16string_view text, double* value) = 0;
    // Decimal text of a number of `width` bytes (2, 4 or 8).
    [[nodiscard]] virtual FwCode FormatInteger(std::int64_t value, std::uint32_t width,
                                               std::u16string* text) = 0;
    [[nodiscard]] virtual FwCode FormatUnsigned(std::uint64_t value, std::uint32_t width,
                                                std::u16string* text) = 0;
    // Folder part of a path ("C:\a\b.dll" gives "C:\a", "C:\b" gives "C:\").
    [[nodiscard]] virtual FwCode FolderOfPath(std::u16string_view path, std::u16string* folder) = 0;
    // `second` below `first`; an absolute `second` stands alone.
    [[nodiscard]] virtual FwCode CombinePaths(std::u16string_view first, std::u16string_view second,
                                              std::u16string* combined) = 0;
};
