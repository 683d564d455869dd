// The piece of a timer that the dispatcher sees: the due time (whose address
// identifies the entry), the target that receives each completion and the
// cancel operation that a work tracker calls.
//
// The event dispatcher, the periodic timer and this registration are one unit
// by nature: the dispatcher runs registrations, timers own them and hand them
// to the dispatcher, so the three live in one room and include each other.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/sync/OrnWorkTracker.h"
#include "base/threads/IOrnEventDispatcher.h"

#include <cstdint>

class OrnEventDispatcher;
class OrnTimerRegistration;

// The timer's callback side, the dispatcher's context of its entries.
// Returns true when the timer was destroyed during the call: the caller then
// touches nothing of it.
class IOrnTimerFireSink {
public:
    virtual ~IOrnTimerFireSink() = default;
    virtual bool OnFire(OrnTimerRegistration* registration, OrnCode result) = 0;
};

class OrnTimerRegistration final : public IOrnTimerTarget, public IOrnCancellable {
public:
    void Bind(OrnEventDispatcher* dispatcher, OrnWorkTracker* tracker)
    {
        m_dispatcher = dispatcher;
        m_tracker = tracker;
    }

    // Replaces a pending entry (its completion still comes, with 0xA0010087)
    // with one due ms from now on the dispatcher's clock.
    [[nodiscard]] OrnCode ScheduleAfter(std::int32_t ms, IOrnTimerFireSink* sink);
    // Cancels the pending entry (the dispatcher's locked cancel).
    void CancelPending();

    void OnDue(std::uint64_t* registration, void* context, OrnCode result) override;
    void Cancel() override;

    OrnEventDispatcher* Dispatcher() const { return m_dispatcher; }

private:
    std::uint64_t m_dueTime = 0;
    OrnEventDispatcher* m_dispatcher = nullptr;
    OrnWorkTracker* m_tracker = nullptr;
};
