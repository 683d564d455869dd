// The program's copy of one install task of the framework base module, and
// the rule that decides whether a task is still active. A plain value:
// moved when its vector grows, never shared between threads.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/framework/base/IOrnBaseInstall.h"

#include <cstdint>
#include <string>
#include <vector>

struct CQInstallTaskRecord {
    std::u16string name;
    std::uint32_t mode = 0; // 0 to 4
    std::vector<std::u16string> items;
    std::uint32_t percent = 0;
    std::uint32_t auxValue = 0; // carried, not interpreted
    std::uint32_t state = 0xFFFFFFFF;
    std::uint8_t cancellable = 0;

    // Reads the task's fields in the order above; the first failing read
    // ends the fill with its code (the record is then partly filled). The
    // items end when taking the current item fails; a failing advance is
    // returned.
    [[nodiscard]] OrnCode Fill(IOrnBaseInstallTask* task);
    // A name, a state other than 3 (finished) and 0xFFFFFFFF (not started),
    // and a mode other than 0.
    bool IsActive() const;
};

using CQInstallTaskRecordVector = std::vector<CQInstallTaskRecord>;
