// The factory kind of the campaign wake-up timer: the one-shot timer of
// the shared timer service and the system clock. A derived factory stands
// in for it in tests (a scripted clock, a recording timer).
//
// Stateless; any thread. Failures: 0xE0010001, or the created object's
// construction status.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "base/threads/OrnSystemClock.h"
#include "base/threads/OrnTimer.h"

class CQCampaignTimerFactory : public CQComponentFactory {
public:
    // slot 0: a timer that calls the callback; owned by the caller.
    [[nodiscard]] virtual OrnCode CreateTimer(OrnTimer** out, IOrnTimerCallback* callback);
    // slot 1: a clock owned by the caller.
    [[nodiscard]] virtual OrnCode CreateClock(OrnSystemClock** out);
    virtual ~CQCampaignTimerFactory() = default;
};

CQ_FACTORY_RAW_GETTER(CampaignTimerFactory)
