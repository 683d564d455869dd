// The process-wide timer service: an event dispatcher with its worker thread
// on which every timer callback runs. The first timer creates it, every
// timer holds one reference, the last release destroys it, and a later
// timer creates a new one. The holder is changed by atomic operations only.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/threads/OrnEventDispatcher.h"

#include <cstdint>

class OrnTimerService {
public:
    std::uint32_t AddRef();
    // At zero the service leaves the holder and is destroyed; when that
    // happens on its own worker thread (inside a timer callback) the thread
    // is not waited for there: a short-lived thread finishes the teardown.
    std::uint32_t Release();

    OrnEventDispatcher& Dispatcher() { return m_dispatcher; }

    // Waits until every service torn down on its own worker thread is freed
    // and its finishing thread has ended. Runs by itself when the process or
    // the module goes; never call it from a timer callback.
    static void WaitForTeardowns();

    // The published service, or null (for tests).
    static OrnTimerService* CurrentForTesting();

private:
    friend OrnCode GetTimerService(OrnTimerService** slot);
    OrnTimerService() = default;
    ~OrnTimerService() = default;
    [[nodiscard]] static OrnCode Create(OrnTimerService** out);
    static void Destroy(OrnTimerService* service);
    static std::uint32_t Reap(void* service);

    OrnCode m_status = rc::Ok;
    OrnEventDispatcher m_dispatcher;
};

// Stores one reference to the (possibly new) service in *slot, releasing a
// reference held there before.
[[nodiscard]] OrnCode GetTimerService(OrnTimerService** slot);
