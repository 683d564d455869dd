#include "base/threads/OrnPeriodicTimer.h"

#include "base/sync/OrnCriticalSection.h"
#include "base/threads/OrnTimerRegistration.h"
#include "base/threads/OrnTimerService.h"
#include "platform/nt/NtThread.h"
#include "platform/sys/OrnBasEvent.h"

#include <atomic>
#include <new>

namespace {
constexpr std::uint32_t kNoThread = 0xFFFFFFFFu;
} // namespace

// Everything the dispatcher's completions reach. It lives apart from the
// timer so that a timer destroyed on the service's thread can leave it to
// free itself when the completion still owed to it arrives.
class OrnPeriodicTimer::Core final : public IOrnTimerFireSink {
public:
    Core(IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs) : m_callback(callback), m_period(periodMs)
    {
    }

    ~Core() override
    {
        m_stopEvent.Destroy();
        (void)m_lock.Delete();
        if (m_service != nullptr) {
            m_service->Release();
        }
    }

    OrnCode Start()
    {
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
            (void)hold.Acquire(m_lock);
            code = m_registration.ScheduleAfter(static_cast<std::int32_t>(m_period), this);
            if (OrnSucceeded(code)) {
                m_armed.store(1, std::memory_order_release);
            }
        }
        return code;
    }

    bool IsArmed() const { return m_armed.load(std::memory_order_acquire) != 0; }

    bool OnFire(OrnTimerRegistration*, OrnCode result) override
    {
        (void)m_lock.Enter();
        if (m_stopping != 0) {
            return Stopped();
        }
        m_callbackThread = GetCurrentThreadId();
        (void)m_lock.Leave();
        bool released = false;
        m_callback->OnTimer(result, released);
        (void)m_lock.Enter();
        m_callbackThread = kNoThread;
        if (m_stopping != 0) {
            return Stopped();
        }
        if (released) {
            // The owner says the timer is gone without having destroyed it:
            // take it at its word and tick no more.
            m_armed.store(0, std::memory_order_release);
            (void)m_lock.Leave();
            return true;
        }
        // The period runs from the end of this callback.
        if (OrnFailed(m_registration.ScheduleAfter(static_cast<std::int32_t>(m_period), this))) {
            m_armed.store(0, std::memory_order_release);
        }
        (void)m_lock.Leave();
        return false;
    }

    // Ends the timer; frees the core now or leaves that to the completion
    // still owed to it.
    void Destroy()
    {
        (void)m_lock.Enter();
        const bool owed = IsArmed() || m_callbackThread != kNoThread;
        if (m_service->Dispatcher().IsWorkerThread()) {
            // Inside this timer's callback or another timer's: the owed
            // completion can only be delivered by this very thread, so it
            // frees the core instead of being waited for.
            m_stopping = 1;
            m_orphaned = 1;
            if (owed) {
                m_registration.CancelPending();
            }
            (void)m_lock.Leave();
            if (!owed) {
                delete this;
            }
            return;
        }
        if (owed) {
            m_stopping = 1;
            m_registration.CancelPending();
        }
        (void)m_lock.Leave();
        if (owed) {
            // Set by the cancelled entry's completion, or by the callback in
            // progress when it returns.
            (void)m_stopEvent.Wait(-1); // unbounded: ends when the event is set
        }
        delete this;
    }

    // Used before Start succeeded or when it failed before scheduling.
    void Discard() { delete this; }

private:
    // Called with the lock held by a completion that finds the timer
    // stopping; touches nothing of the core after the event is set.
    bool Stopped()
    {
        const bool orphaned = m_orphaned != 0;
        (void)m_lock.Leave();
        if (orphaned) {
            delete this;
        } else {
            (void)m_stopEvent.Set();
        }
        return true;
    }

    OrnTimerService* m_service = nullptr;
    OrnCriticalSection m_lock;
    std::atomic<std::uint8_t> m_armed{0};
    std::uint8_t m_stopping = 0;
    std::uint8_t m_orphaned = 0;
    OrnBasEvent m_stopEvent;
    OrnTimerRegistration m_registration;
    IOrnPeriodicTimerCallback* m_callback;
    std::uint32_t m_period;
    std::uint32_t m_callbackThread = kNoThread;
};

OrnPeriodicTimer::OrnPeriodicTimer(IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs)
{
    if (callback == nullptr || periodMs > 0x7FFFFFFFu) {
        m_status = rc::BadArgument;
        return;
    }
    m_core = new (std::nothrow) Core(callback, periodMs);
    if (m_core == nullptr) {
        m_status = rc::OutOfMemory;
        return;
    }
    m_status = m_core->Start();
    if (OrnFailed(m_status)) {
        m_core->Discard(); // nothing was scheduled
        m_core = nullptr;
    }
}

OrnPeriodicTimer::~OrnPeriodicTimer()
{
    if (m_core != nullptr) {
        m_core->Destroy();
    }
}

bool OrnPeriodicTimer::IsArmed() const
{
    return m_core != nullptr && m_core->IsArmed();
}
