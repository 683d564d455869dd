// The string utilities of "orncmla".
#pragma once

#include "platform/framework/cmla/IOrnStringUtils.h"

class StringUtils final : public IOrnStringUtils {
public:
    FwCode NarrowSize(std::u16string_view text, std::uint32_t codePage, std::size_t* size) override;
    FwCode ToNarrow(std::u16string_view text, std::uint32_t codePage, char* buffer, std::size_t capacity,
                    std::size_t* written) override;
    FwCode FormatV(char16_t* buffer, std::size_t capacity, const char16_t* format, va_list args) override;
    FwCode ParseInteger(std::u16string_view text, std::uint32_t width, std::uint32_t radix,
                        std::int64_t* value) override;
    FwCode ParseUnsigned(std::u16string_view text, std::uint32_t width, std::uint32_t radix,
                         std::uint64_t* value) override;
    FwCode ParseDouble(std::u16string_view text, double* value) override;
    FwCode FormatInteger(std::int64_t value, std::uint32_t width, std::u16string* text) override;
    FwCode FormatUnsigned(std::uint64_t value, std::uint32_t width, std::u16string* text) override;
    FwCode FolderOfPath(std::u16string_view path, std::u16string* folder) override;
    FwCode CombinePaths(std::u16string_view first, std::u16string_view second,
                        std::u16string* combined) override;
};
