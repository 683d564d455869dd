// The string utilities of "orncmla".
#pragma once

#include "platform/framework/cmla/IOrnStringUtils.h"

// Exposes text conversion, number parsing and formatting, and path handling through
// IOrnStringUtils, and declares no data fields of its own. Results go back through the caller's
// pointers or buffers, so the returned FwCode is the only sign of whether an output may be used,
// and [[nodiscard]] makes the compiler warn when it is dropped. Input given as a string view
// carries its own length and need not end in a zero.
class StringUtils final : public IOrnStringUtils {
public:
    [[nodiscard]] FwCode NarrowSize(std::u16string_view text, std::uint32_t codePage,
                                    std::size_t* size) override;
    [[nodiscard]] FwCode ToNarrow(std::u16string_view text, std::uint32_t codePage, char* buffer,
                                  std::size_t capacity, std::size_t* written) override;
    // The argument list is consumed by the call: a caller that needs it again must take a va_copy
    // first and call va_end on both.
    [[nodiscard]] FwCode FormatV(char16_t* buffer, std::size_t capacity, const char16_t* format,
                                 va_list args) override;
    [[nodiscard]] FwCode ParseInteger(std::u16string_view text, std::uint32_t width, std::uint32_t radix,
                                      std::int64_t* value) override;
    [[nodiscard]] FwCode ParseUnsigned(std::u16string_view text, std::uint32_t width, std::uint32_t radix,
                                       std::uint64_t* value) override;
    [[nodiscard]] FwCode ParseDouble(std::u16string_view text, double* value) override;
    [[nodiscard]] FwCode FormatInteger(std::int64_t value, std::uint32_t width,
                                       std::u16string* text) override;
    [[nodiscard]] FwCode FormatUnsigned(std::uint64_t value, std::uint32_t width,
                                        std::u16string* text) override;
    [[nodiscard]] FwCode FolderOfPath(std::u16string_view path, std::u16string* folder) override;
    [[nodiscard]] FwCode CombinePaths(std::u16string_view first, std::u16string_view second,
                                      std::u16string* combined) override;
};
