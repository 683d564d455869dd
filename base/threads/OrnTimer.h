// One-shot timer of the process-wide timer service. Arm schedules one call of
// the owner's callback on the service's thread, replacing an arming that is
// still pending; destroying the timer cancels what is pending, after which
// no callback runs.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>

class IOrnTimerCallback {
public:
    // 0 when the time came; 0xE0010095 when the service shut down;
    // 0xA0010087 when the last arming was cancelled without a replacement.
    virtual void OnTimer(OrnCode result) = 0;
    // Last: OnTimer is the interface's first and only operation slot.
    virtual ~IOrnTimerCallback() = default;
};

class OrnTimer {
public:
    // A null callback gives the status 0xE0010002.
    explicit OrnTimer(IOrnTimerCallback* callback);
    // May run on the service's thread, inside the timer's own callback or
    // inside another timer's: it then waits for nothing (only that thread
    // could deliver what is owed), no callback of this timer runs any more,
    // and the timer's remaining state goes once nothing refers to it. From
    // any other thread it waits for a callback in progress.
    virtual ~OrnTimer();
    OrnTimer(const OrnTimer&) = delete;
    OrnTimer& operator=(const OrnTimer&) = delete;

    // Negative for a timer that must be destroyed (the creating factory reads it).
    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // ms negative: 0xE0010002; while being destroyed: 0xA0010089; after the
    // service shut down: 0xE0010095.
    [[nodiscard]] virtual OrnCode Arm(std::int32_t ms);

    class Core;

private:
    Core* m_core = nullptr;
    OrnCode m_status = rc::Ok;
};
