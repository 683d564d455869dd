// The framework base module's settings store: named sections of 64-bit
// numbers that persist in the machine's framework data. Counted; callable
// on any thread. Section and value names follow the value stores' rules
// (IOrnBaseStores.h); a missing value answers 0xE001F910, a missing section
// opened with mode 1 answers 0xE001F911.
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"

#include <cstdint>
#include <string_view>

class IOrnBaseSettingsSection : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode GetNumber(std::u16string_view name, std::int64_t* value) = 0;
    [[nodiscard]] virtual FwCode SetNumber(std::u16string_view name, std::int64_t value) = 0;
    // 0xE001F910 when there was no such value.
    [[nodiscard]] virtual FwCode DeleteValue(std::u16string_view name) = 0;
};

class IOrnBaseSettingsStore : public IFwRefCounted {
public:
    // Mode 1 opens an existing section, mode 2 creates it when absent.
    [[nodiscard]] virtual FwCode OpenSection(std::u16string_view name, std::uint32_t mode,
                                             IOrnBaseSettingsSection** section) = 0;
};
