#include "base/threads/OrnPeriodicTimer.h"

#include "base/threads/OrnTimerService.h"
#include "platform/nt/NtThread.h"

namespace {
constexpr std::uint32_t kNoThread = 0xFFFFFFFFu;
} // namespace

OrnPeriodicTimer::OrnPeriodicTimer(IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs)
    : m_callback(callback), m_period(periodMs)
{
    if (callback == nullptr || periodMs > 0x7FFFFFFFu) {
        m_status = rc::BadArgument;
        return;
    }
    OrnCode code = GetTimerService(&m_service);
    if (OrnSucceeded(code)) {
        code = m_lock.Initialize();
    }
    if (OrnSucceeded(code)) {
        code = m_stopEvent.Create(OrnBasEvent::ManualReset, false);
    }
    if (OrnSucceeded(code)) {
        m_registration.Bind(&m_service->Dispatcher(), nullptr);
        OrnCriticalSectionLock hold;
        hold.Acquire(m_lock);
        code = m_registration.ScheduleAfter(static_cast<std::int32_t>(periodMs), this);
        if (OrnSucceeded(code)) {
            m_armed = 1;
        }
    }
    m_status = code;
}

OrnPeriodicTimer::~OrnPeriodicTimer()
{
    if (m_lock.IsInitialized()) {
        m_lock.Enter();
        if (m_callbackThread == GetCurrentThreadId() || m_armed == 0) {
            // Destroyed from inside its own callback (or never running): no
            // entry is pending, and the callback's frame learns it must not
            // touch the timer again.
            if (m_goneFlag != nullptr) {
                *m_goneFlag = true;
            }
            m_lock.Leave();
        } else {
            m_stopping = 1;
            m_registration.CancelPending();
            m_lock.Leave();
            // Set by the cancelled entry's completion, or by the callback in
            // progress when it returns.
            m_stopEvent.Wait(-1);
        }
    }
    m_stopEvent.Destroy();
    m_lock.Delete();
    if (m_service != nullptr) {
        m_service->Release();
    }
}

bool OrnPeriodicTimer::IsArmed() const
{
    return m_armed != 0;
}

bool OrnPeriodicTimer::OnFire(OrnTimerRegistration*, OrnCode result)
{
    m_lock.Enter();
    if (m_stopping != 0) {
        m_lock.Leave();
        m_stopEvent.Set();
        return true;
    }
    bool gone = false;
    m_goneFlag = &gone;
    m_callbackThread = GetCurrentThreadId();
    m_lock.Leave();
    bool released = false;
    m_callback->OnTimer(result, released);
    if (released || gone) {
        return true; // the timer no longer exists
    }
    m_lock.Enter();
    m_goneFlag = nullptr;
    m_callbackThread = kNoThread;
    if (m_stopping != 0) {
        m_lock.Leave();
        m_stopEvent.Set();
        return true;
    }
    // The period runs from the end of this callback.
    if (OrnFailed(m_registration.ScheduleAfter(static_cast<std::int32_t>(m_period), this))) {
        m_armed = 0;
    }
    m_lock.Leave();
    return false;
}
