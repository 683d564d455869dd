/*
 * Queues a due time with the dispatcher and keeps the optional work tracker in step with it.
 * ScheduleAfter enters the tracker before queuing; OnDue leaves it, passes the result to the sink
 * and then calls End. Both methods take the dispatcher's lock for their tracker calls.
 */
#include "base/threads/OrnTimerRegistration.h"

#include "base/threads/OrnEventDispatcher.h"

OrnCode OrnTimerRegistration::ScheduleAfter(std::int32_t ms, IOrnTimerFireSink* sink)
{
    if (ms < 0) {
        return rc::BadArgument;
    }
    OrnCriticalSectionLock hold;
    OrnCode code = hold.Acquire(m_dispatcher->GetLock());
    if (OrnFailed(code)) {
        return code;
    }
    const std::uint64_t now = m_dispatcher->GetTime();
    std::uint32_t cancelled = 0;
    m_dispatcher->Cancel(&m_dueTime, &cancelled);
    // Widened before multiplying: 300,000 ms gives 3,000,000,000, beyond a signed 32-bit value. A
    // failure after this point does not bring back the entry cancelled above.
    m_dueTime = now + static_cast<std::uint64_t>(ms) * 10000;
    if (m_dueTime == 0) {
        return rc::DueTimeZero;
    }
    if (m_tracker != nullptr) {
        code = m_tracker->Enter(this);
        if (OrnFailed(code)) {
            return code;
        }
    }
    code = m_dispatcher->Schedule(&m_dueTime, this, sink);
    // Takes back the Enter above, as nothing was queued.
    if (OrnFailed(code) && m_tracker != nullptr) {
        m_tracker->Leave(this, true);
    }
    return code;
}

void OrnTimerRegistration::CancelPending()
{
    std::uint32_t cancelled = 0;
    m_dispatcher->CancelLocked(&m_dueTime, &cancelled);
}

void OrnTimerRegistration::Cancel()
{
    std::uint32_t cancelled = 0;
    m_dispatcher->Cancel(&m_dueTime, &cancelled);
}

void OrnTimerRegistration::OnDue(std::uint64_t*, void* context, OrnCode result)
{
    OrnWorkTracker* tracker = m_tracker;
    OrnEventDispatcher* dispatcher = m_dispatcher;
    if (tracker != nullptr) {
        OrnCriticalSectionLock hold;
        (void)hold.Acquire(dispatcher->GetLock());
        tracker->Leave(this, false);
    }
    // The lock's scope has ended, so OnFire runs without this method's hold on it.
    if (static_cast<IOrnTimerFireSink*>(context)->OnFire(this, result)) {
        return; // the owner is gone and settled its own accounts
    }
    if (tracker != nullptr) {
        OrnCriticalSectionLock hold;
        (void)hold.Acquire(dispatcher->GetLock());
        tracker->End();
    }
}
