#include "base/threads/OrnTimer.h"

#include "base/sync/OrnCriticalSection.h"
#include "base/sync/OrnWorkTracker.h"
#include "base/threads/OrnTimerRegistration.h"
#include "base/threads/OrnTimerService.h"
#include "platform/sys/OrnBasEvent.h"

#include <new>

// Everything the dispatcher's completions reach. It lives apart from the
// timer so that a timer destroyed inside its own callback can leave it to
// free itself once its last completion has been delivered.
class OrnTimer::Core final : public IOrnTimerFireSink {
public:
    explicit Core(IOrnTimerCallback* callback) : m_callback(callback) {}

    OrnCode Initialize()
    {
        OrnCode code = GetTimerService(&m_service);
        if (OrnSucceeded(code)) {
            code = m_lock.Initialize();
        }
        if (OrnSucceeded(code)) {
            code = m_idle.Create(OrnBasEvent::ManualReset, false);
        }
        if (OrnSucceeded(code)) {
            m_tracker.SetDispatcherLock(&m_service->Dispatcher().GetLock());
            code = m_tracker.Initialize();
        }
        if (OrnSucceeded(code)) {
            m_registration.Bind(&m_service->Dispatcher(), &m_tracker);
        }
        return code;
    }

    ~Core() override
    {
        m_idle.Destroy();
        (void)m_lock.Delete();
        if (m_service != nullptr) {
            m_service->Release();
        }
    }

    OrnCode Arm(std::int32_t ms)
    {
        OrnCriticalSectionLock hold;
        OrnCode code = hold.Acquire(m_lock);
        if (OrnFailed(code)) {
            return code;
        }
        if (m_stopping != 0) {
            return rc::TimerStopping;
        }
        code = m_registration.ScheduleAfter(ms, this);
        if (OrnSucceeded(code)) {
            ++m_pending;
        }
        return code;
    }

    bool OnFire(OrnTimerRegistration*, OrnCode result) override
    {
        // Once the idle event is set a waiting destructor may free the core:
        // everything needed afterwards is read before.
        (void)m_lock.Enter();
        --m_pending;
        bool setIdle = false;
        if (m_pending == 0) {
            if (m_stopping == 0) {
                m_inCallback = 1;
                (void)m_lock.Leave();
                m_callback->OnTimer(result);
                (void)m_lock.Enter();
                m_inCallback = 0;
                setIdle = m_stopping != 0 && m_pending == 0;
            } else {
                setIdle = true;
            }
        }
        const bool orphaned = m_orphaned != 0;
        (void)m_lock.Leave();
        if (setIdle) {
            (void)m_idle.Set();
        }
        if (!orphaned) {
            return false;
        }
        // The timer is gone: end this completion here and free the rest once
        // nothing more is owed.
        bool drained;
        {
            OrnCriticalSectionLock hold;
            (void)hold.Acquire(m_service->Dispatcher().GetLock());
            m_tracker.End();
            drained = m_tracker.Outstanding() == 0;
        }
        if (drained) {
            delete this;
        }
        return true;
    }

    void Destroy()
    {
        if (m_service->Dispatcher().IsWorkerThread()) {
            DestroyOnWorker();
            return;
        }
        (void)m_lock.Enter();
        bool wait = false;
        if (m_pending > 0 || m_inCallback != 0) {
            m_stopping = 1;
            wait = true;
            if (m_pending > 0) {
                m_registration.CancelPending();
            }
        }
        (void)m_lock.Leave();
        if (wait) {
            (void)m_idle.Wait(-1); // unbounded: ends when the event is set
        }
        (void)m_tracker.Close();
        (void)m_tracker.Drained().Wait(-1); // unbounded: ends when the tracker drains
        delete this;
    }

    // Used before Initialize succeeded: nothing is scheduled yet.
    void Discard() { delete this; }

private:
    // Destroyed on the service's own thread: inside this timer's callback or
    // inside another timer's. The completions still owed to this timer can
    // only be delivered by this very thread, so waiting for them would never
    // end; no callback runs from now on, and the last owed completion frees
    // the core (OnFire). Nothing of this timer runs meanwhile: its callback,
    // if any, is further up this thread's stack.
    void DestroyOnWorker()
    {
        (void)m_lock.Enter();
        m_stopping = 1;
        m_orphaned = 1;
        if (m_pending > 0) {
            m_registration.CancelPending();
        }
        (void)m_lock.Leave();
        if (m_tracker.Close() == rc::TrackerDrained) {
            delete this; // nothing was owed
        }
    }

    OrnTimerService* m_service = nullptr;
    OrnCriticalSection m_lock;
    std::uint64_t m_pending = 0;
    std::uint8_t m_inCallback = 0;
    std::uint8_t m_stopping = 0;
    std::uint8_t m_orphaned = 0;
    OrnBasEvent m_idle;
    OrnWorkTracker m_tracker;
    OrnTimerRegistration m_registration;
    IOrnTimerCallback* m_callback;
};

OrnTimer::OrnTimer(IOrnTimerCallback* callback)
{
    if (callback == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    m_core = new (std::nothrow) Core(callback);
    if (m_core == nullptr) {
        m_status = rc::OutOfMemory;
        return;
    }
    m_status = m_core->Initialize();
    if (OrnFailed(m_status)) {
        m_core->Discard();
        m_core = nullptr;
    }
}

OrnTimer::~OrnTimer()
{
    if (m_core != nullptr) {
        m_core->Destroy();
    }
}

OrnCode OrnTimer::Arm(std::int32_t ms)
{
    if (m_core == nullptr) {
        return OrnFailed(m_status) ? m_status : rc::NotOpened;
    }
    return m_core->Arm(ms);
}
