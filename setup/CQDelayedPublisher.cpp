/*
 * Watches a setup that runs outside the framework and, if it is still active after a time limit,
 * patches the local state to "setup failed" and wakes the executor. Trigger starts or restarts the
 * watch, periodic ticks reach OnTimer through a relay, and Stop or the end of the setup tears it
 * down. Separately, a host service monitor made in Start has its on/off state written as the
 * internet state. The watch fields are guarded by m_lock, which must be re-entrant because Start
 * and OnTimer call Trigger and Stop while holding it.
 */
#include "setup/CQDelayedPublisher.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"

#include <new>

static constexpr char16_t kOrnLogFileId[] = u"99556834-B5F9-4F2C-B230-8B78C4DC90E9";

// Tells the publisher which timer ticked, so that a tick of a timer that a
// Stop already detached is recognised.
class CQDelayedPublisher::TimerRelay final : public IOrnPeriodicTimerCallback {
public:
    TimerRelay(CQDelayedPublisher* owner, std::uint64_t generation) : m_owner(owner), m_generation(generation) {}
    // A Stop made inside this call deletes the relay itself, so nothing here may touch a member
    // once the owner's OnTimer returns.
    void OnTimer(OrnCode, bool& released) override { m_owner->OnTimer(m_generation, released); }

private:
    CQDelayedPublisher* m_owner;
    std::uint64_t m_generation;
};

namespace {

struct ReaderHolder {
    CQDataTreeReader* p = nullptr;
    ~ReaderHolder()
    {
        if (p != nullptr) {
            p->Release();
        }
    }
};

} // namespace

CQDelayedPublisher::CQDelayedPublisher(CQDocStore* docStore, IQSetupCallbacks* callbacks, OrnLogger* logger,
                                       CQDelayedPublisherFactory* factory)
    : m_factory(factory), m_callbacks(callbacks), m_docStore(docStore), m_logger(logger)
{
    // The failure is kept in m_status; m_lock then stays uninitialised, which makes the destructor
    // skip Stop.
    if (docStore == nullptr || callbacks == nullptr || factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    m_status = m_lock.Initialize();
}

CQDelayedPublisher::~CQDelayedPublisher()
{
    if (m_lock.IsInitialized()) {
        (void)Stop(); // a destructor has no one to tell
    }
    // Ends the notices before the members that MirrorState uses are destroyed.
    m_stateMonitor.reset();
}

OrnCode CQDelayedPublisher::Start()
{
    {
        ReaderHolder reader;
        if (OrnSucceeded(m_factory->CreateTreeReader(m_docStore, &reader.p)) &&
            reader.p->IsSetupActiveOutsideFramework()) {
            ORN_LOG_INFO(m_logger);
            OrnCriticalSectionLock lock;
            if (OrnSucceeded(lock.Acquire(m_lock))) {
                // Set under the same lock hold as Trigger, so no tick can measure this watch
                // against the short limit.
                m_longWait = true;
                Trigger();
            }
        }
    }
    // The monitor it replaces is released first: its registration ends and
    // waits for a notice in flight, which takes no lock of ours.
    m_stateMonitor.reset();
    std::unique_ptr<IQHostServiceState> monitor;
    ORN_RETURN_IF_FAILED_LOG(
        m_logger, m_factory->CreateStateMonitor(this, m_logger, m_callbacks->GetHostContext(), monitor));
    m_stateMonitor = std::move(monitor);
    // Writes the current state once now, without waiting for a notice.
    if (m_stateMonitor->IsOn()) {
        OnServiceOn();
    } else {
        OnServiceOff();
    }
    return rc::Ok;
}

OrnCode CQDelayedPublisher::Stop()
{
    std::unique_ptr<OrnPeriodicTimer> timer;
    std::unique_ptr<TimerRelay> relay;
    {
        OrnCriticalSectionLock lock;
        if (OrnFailed(lock.Acquire(m_lock))) {
            return rc::Ok;
        }
        timer = std::move(m_timer);
        relay = std::move(m_relay);
        m_armed = false;
        m_longWait = false; // a later Trigger watches with the short limit
    }
    // Outside the lock: this waits for a tick in progress (unless called
    // from that tick, where it waits for nothing).
    timer.reset();
    // The relay goes after its timer, because the timer calls it.
    relay.reset();
    return rc::Ok;
}

OrnCode CQDelayedPublisher::Trigger()
{
    OrnCriticalSectionLock lock;
    if (const OrnCode code = lock.Acquire(m_lock); OrnFailed(code)) {
        return code;
    }
    if (m_timer == nullptr) {
        // The relay gets the number that m_generation takes only after the timer exists: with 4
        // now, the relay holds 5 and the count then becomes 5. If creation fails, the members stay
        // unchanged. An early tick waits for the lock until all three are set.
        std::unique_ptr<TimerRelay> relay(new (std::nothrow) TimerRelay(this, m_generation + 1));
        if (relay == nullptr) {
            return rc::OutOfMemory;
        }
        std::unique_ptr<OrnPeriodicTimer> timer;
        ORN_RETURN_IF_FAILED_LOG(m_logger, m_factory->CreateTimer(relay.get(), kTickMs, timer));
        ++m_generation;
        m_relay = std::move(relay);
        m_timer = std::move(timer);
    }
    // Restarts the count on an existing timer too; m_longWait is left alone, so a long watch stays
    // long until Stop.
    m_armed = false;
    m_elapsed = 0;
    ORN_LOG_TRACE(m_logger, m_longWait);
    return rc::Ok;
}

void CQDelayedPublisher::OnTimer(std::uint64_t generation, bool& released)
{
    OrnCriticalSectionLock lock;
    if (OrnFailed(lock.Acquire(m_lock))) {
        return;
    }
    if (m_timer == nullptr || generation != m_generation) {
        return; // a Stop detached this timer and waits for this tick to end
    }
    // The first tick after Trigger only arms, since it may come less than a full period later. If
    // the limit were three kTickMs, tick 1 would arm, ticks 2 and 3 would count one and two
    // periods, and tick 4 would reach the limit.
    if (m_armed) {
        ReaderHolder reader;
        // A reader that cannot be created counts as a setup still active, so the time runs on.
        if (OrnSucceeded(m_factory->CreateTreeReader(m_docStore, &reader.p)) &&
            !reader.p->IsSetupActiveOutsideFramework()) {
            Stop();
            // Set only after Stop has destroyed the timer within its own tick.
            released = true;
            return;
        }
        m_elapsed += kTickMs;
    }
    if (m_elapsed < (m_longWait ? kLongLimitMs : kLimitMs)) {
        m_armed = true;
        return;
    }
    ORN_LOG_ERROR(m_logger, m_longWait);
    std::unique_ptr<CQLocalStatePatchBuilder> builder;
    OrnCode code = m_factory->CreatePatchBuilder(m_logger, builder);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return;
    }
    CQDataNode patch;
    code = builder->SetSetupFailed(patch);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return;
    }
    // Runs with m_lock held, as does WakeExecutor below, so neither callback may wait for a thread
    // that needs this lock.
    code = m_callbacks->ApplyPatch(patch);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        // The elapsed time is kept, so the next tick that still finds the setup active tries the
        // patch again.
        m_armed = true;
        return;
    }
    Stop();
    released = true;
    m_callbacks->WakeExecutor();
}

OrnCode CQDelayedPublisher::OnStateOn()
{
    OnServiceOn();
    return rc::Ok;
}

OrnCode CQDelayedPublisher::OnStateOff()
{
    OnServiceOff();
    return rc::Ok;
}

void CQDelayedPublisher::OnServiceOn() { MirrorState(true); }

void CQDelayedPublisher::OnServiceOff() { MirrorState(false); }

// Failures are logged and dropped, which is why OnStateOn and OnStateOff answer Ok regardless.
void CQDelayedPublisher::MirrorState(bool on)
{
    ORN_LOG_TRACE(m_logger, on);
    std::unique_ptr<CQLocalStatePatchBuilder> builder;
    OrnCode code = m_factory->CreatePatchBuilder(m_logger, builder);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return;
    }
    CQDataNode patch;
    code = builder->SetInternetState(patch, on);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return;
    }
    code = m_callbacks->ApplyPatch(patch);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
}

CQDelayedPublisher::WatchState CQDelayedPublisher::WatchStateForTesting()
{
    OrnCriticalSectionLock lock;
    (void)lock.Acquire(m_lock);
    // Copied under the lock so that the four values belong to one moment.
    return {m_timer != nullptr, m_armed, m_longWait, m_elapsed};
}
