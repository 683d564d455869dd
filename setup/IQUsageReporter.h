// A client of the usage-reporting library: initialises it (once per
// process, whichever reporter comes first), sends reports, reads the
// library's machine id and shuts it down (the last reporter of the process
// destroys the library state). Owned by its creator, which deletes it.
// Every operation is serialised with every other reporter of the machine.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"

#include <cstdint>
#include <string_view>

class IQUsageReporter {
public:
    virtual ~IQUsageReporter() = default;
    // 0xE0010021 when already initialised; the loader's or the library's
    // failure.
    [[nodiscard]] virtual OrnCode Initialize() = 0;
    // Both reports: 0xE0010078 before Initialize.
    [[nodiscard]] virtual OrnCode SendRegularReport() = 0;
    [[nodiscard]] virtual OrnCode SendEventReport(std::int32_t id, std::u16string_view text) = 0;
    [[nodiscard]] virtual OrnCode GetMachineId(OrnWideString& out) = 0;
    // 0xE0010078 when not initialised; a failing library destroy keeps the
    // reporter initialised.
    [[nodiscard]] virtual OrnCode Shutdown() = 0;
};
