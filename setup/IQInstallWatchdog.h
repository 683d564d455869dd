// The install watchdog as the parts that drive it see it: started once by
// the install executor, touched for every install event, stopped when an
// install reports its end. The watchdog itself marks a setup as ended or
// stalled in the document when no install task is active any more.
//
// Any thread may call; the owner (the executor) keeps it alive for as long
// as the parts that hold this view.
#pragma once

#include "base/core/ResultCodes.h"

class IQInstallWatchdog {
public:
    virtual ~IQInstallWatchdog() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Moves the stall clock: 0, or the failure to arm the watch timer.
    [[nodiscard]] virtual OrnCode Touch() = 0;
};
