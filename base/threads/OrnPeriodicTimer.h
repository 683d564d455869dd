// Periodic timer of the process-wide timer service: armed at construction and
// re-armed after every callback, so that the period runs from the end of one
// callback to the start of the next. Destroying it stops it; the owner may
// destroy it from inside its own callback or from inside another timer's
// callback (both on the service's thread): it then waits for nothing, and
// its remaining state goes once the service no longer refers to it. From any
// other thread the destructor waits for a callback in progress.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>

class IOrnPeriodicTimerCallback {
public:
    virtual ~IOrnPeriodicTimerCallback() = default;
    // released: set by the owner when it destroyed the timer in the callback;
    // no further tick comes then.
    virtual void OnTimer(OrnCode result, bool& released) = 0;
};

class OrnPeriodicTimer {
public:
    // A null callback or a period above 0x7FFFFFFF gives the status 0xE0010002.
    OrnPeriodicTimer(IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs);
    virtual ~OrnPeriodicTimer();
    OrnPeriodicTimer(const OrnPeriodicTimer&) = delete;
    OrnPeriodicTimer& operator=(const OrnPeriodicTimer&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }
    // False once a re-arm failed: no further ticks.
    bool IsArmed() const;

    class Core;

private:
    Core* m_core = nullptr;
    OrnCode m_status = rc::Ok;
};
