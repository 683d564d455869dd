// Periodic timer of the process-wide timer service: armed at construction and
// re-armed after every callback, so that the period runs from the end of one
// callback to the start of the next. Destroying it stops it; the owner may
// destroy it from inside its own callback.
#pragma once

#include "base/threads/IOrnEventDispatcher.h"
#include "base/sync/OrnCriticalSection.h"
#include "base/threads/OrnTimerRegistration.h"
#include "base/core/ResultCodes.h"
#include "platform/sys/OrnBasEvent.h"

#include <cstdint>

class OrnTimerService;

class IOrnPeriodicTimerCallback {
public:
    virtual ~IOrnPeriodicTimerCallback() = default;
    // released: set by the owner when it destroyed the timer in the callback.
    virtual void OnTimer(OrnCode result, bool& released) = 0;
};

class OrnPeriodicTimer : private IOrnTimerFireSink {
public:
    // A null callback or a period above 0x7FFFFFFF gives the status 0xE0010002.
    OrnPeriodicTimer(IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs);
    virtual ~OrnPeriodicTimer();
    OrnPeriodicTimer(const OrnPeriodicTimer&) = delete;
    OrnPeriodicTimer& operator=(const OrnPeriodicTimer&) = delete;

    OrnCode ConstructionStatus() const { return m_status; }
    // False once a re-arm failed: no further ticks.
    bool IsArmed() const;

private:
    bool OnFire(OrnTimerRegistration* registration, OrnCode result) override;

    OrnTimerService* m_service = nullptr;
    OrnCriticalSection m_lock;
    std::uint8_t m_armed = 0;
    std::uint8_t m_stopping = 0;
    OrnBasEvent m_stopEvent;
    OrnTimerRegistration m_registration;
    IOrnPeriodicTimerCallback* m_callback;
    std::uint32_t m_period;
    std::uint32_t m_callbackThread = 0xFFFFFFFFu;
    // Set during a callback: lets the destructor tell the callback's frame
    // that the timer is gone, even when the owner did not set released.
    bool* m_goneFlag = nullptr;
    OrnCode m_status = rc::Ok;
};
