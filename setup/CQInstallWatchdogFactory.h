// The factory kind of the install watchdog: makes its periodic timer.
// Tests derive from it to hand the watchdog timers they drive by hand.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "base/threads/OrnPeriodicTimer.h"

#include <memory>

class CQInstallWatchdogFactory : public CQComponentFactory {
public:
    // A running timer that calls `callback` every periodMs; its construction
    // status, or 0xE0010001 when memory runs out.
    [[nodiscard]] virtual OrnCode CreateTimer(IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs,
                                              std::unique_ptr<OrnPeriodicTimer>& out);

    // After the operations, so that they keep their places; a derived
    // factory is destroyed whole.
    virtual ~CQInstallWatchdogFactory() = default;
};

CQ_FACTORY_RAW_GETTER(InstallWatchdogFactory)
