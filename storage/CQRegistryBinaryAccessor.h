// Raw REG_BINARY values of one registry key, in the machine hive or the
// current user's, through the 64-bit view where the system offers views.
// Each call opens its own handle and closes it before it returns; no state,
// any thread. Failures are the registry layer's codes (0xE001003D for a
// missing value); reads and deletes do not create the key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ResultCodes.h"

class CQRegistryBinaryAccessor {
public:
    virtual ~CQRegistryBinaryAccessor() = default;
    [[nodiscard]] virtual OrnCode SetBinaryValue(bool machineWide, std::u16string_view keyPath, std::u16string_view name,
                                   const std::vector<std::uint8_t>& bytes);
    // out is replaced only on success.
    [[nodiscard]] virtual OrnCode GetBinaryValue(bool machineWide, std::u16string_view keyPath, std::u16string_view name,
                                   std::vector<std::uint8_t>& out);
    // names is replaced only on success.
    [[nodiscard]] virtual OrnCode EnumValues(bool machineWide, std::u16string_view keyPath, std::vector<std::u16string>& names);
    [[nodiscard]] virtual OrnCode DeleteValue(bool machineWide, std::u16string_view keyPath, std::u16string_view name);
};
