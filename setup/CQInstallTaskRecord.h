// The program's copy of one install task of the framework's install task
// source: filled from the task object once, then read without the source.
//
// A plain value: no lock, any thread that owns it. Moved by exchange when a
// vector of records grows.
#pragma once

#include "base/containers/OrnVector.h"
#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"
#include "platform/framework/base/IOrnBaseInstall.h"

#include <cstdint>

struct CQInstallTaskRecord {
    OrnWideString name;
    std::uint32_t mode = 0; // 0 to 4; 0: none
    OrnVector<OrnWideString> items;
    std::uint32_t percent = 0;
    std::uint32_t auxValue = 0; // carried, never interpreted
    std::uint32_t state = 0xFFFFFFFFu; // 0xFFFFFFFF not started, 0 to 5 (3: finished)
    std::uint8_t cancellable = 0;

    // Reads every field from the task object in the order of the fields; the
    // first failing read ends the fill with its code.
    OrnCode Fill(IOrnBaseInstallTask* task);
    // A task counts as active when it has a name, is neither finished (3)
    // nor unstarted, and has a mode.
    bool IsActive() const;

    // Exchange for the containers (never fails).
    static void Swap(CQInstallTaskRecord& a, CQInstallTaskRecord& b) noexcept;
    // Copy for the containers: 0 or the failure of a string or list copy.
    static OrnCode Assign(CQInstallTaskRecord& target, const CQInstallTaskRecord& source) noexcept;
};
