/*
 * Runs waitable registrations, timers and posted calls through one worker thread. Taking in work
 * reserves a completion record; when the work is signalled, due, cancelled or posted, FillRecord
 * moves a reserved record to the queue, and DeliverRecords makes the callbacks on the worker with
 * the lock released. m_lock guards the maps, the queue and m_pendingChanges. The worker waits on
 * m_waitSet without the lock, so other threads only queue changes to it, and Wake ends the wait so
 * that the loop picks them up.
 */
#include "base/threads/OrnEventDispatcher.h"

#include "platform/nt/NtThread.h"
#include "platform/sys/OrnBasThread.h"
#include "platform/sys/OrnSysTime.h"

#include <new>

namespace {

// The kind tells DeliverRecords what w1 to w3 hold. Waitable: the waitable, nothing, the callback.
// Timer: the due time's address and the target. Call: the callable and the tracker, with the
// argument in context. They pass through void*, so a cast back must name the exact pointer type
// that FillRecord was given.
constexpr std::uint32_t kKindWaitable = 0;
constexpr std::uint32_t kKindTimer = 1;
constexpr std::uint32_t kKindCall = 2;

class DispatcherThread final : public OrnBasThread {
public:
    explicit DispatcherThread(OrnEventDispatcher* dispatcher) : m_dispatcher(dispatcher) {}
    std::int32_t Run() override { return m_dispatcher->RunThreadBody(); }

private:
    OrnEventDispatcher* m_dispatcher;
    std::uint8_t m_shutDownOnFailure = 1;
};

} // namespace

OrnEventDispatcher::~OrnEventDispatcher()
{
    // The thread must have ended before the maps and records go, since its loop works on them.
    if (m_thread != nullptr) {
        Stop();
        (void)m_thread->WaitForThreadToStop(-1); // unbounded: ends when the thread does
        std::uint32_t exitCode = 0;
        (void)m_thread->GetThreadExitCode(&exitCode); // the loop reports nothing through it
        delete m_thread;
        m_thread = nullptr;
    }
    Clear();
    m_wakeEvent.Destroy();
}

OrnCode OrnEventDispatcher::StartThread()
{
    if (m_thread == nullptr) {
        m_thread = new (std::nothrow) DispatcherThread(this);
        if (m_thread == nullptr) {
            return rc::OutOfMemory;
        }
    }
    return m_thread->StartThread(0, nullptr, 0, nullptr);
}

bool OrnEventDispatcher::IsWorkerThread() const
{
    return m_thread != nullptr && m_thread->GetThreadId() == GetCurrentThreadId();
}

// The caller takes over the thread object: the destructor then neither stops nor deletes it, and
// IsWorkerThread gives false.
OrnBasThread* OrnEventDispatcher::DetachThread()
{
    OrnBasThread* thread = m_thread;
    m_thread = nullptr;
    return thread;
}

// Only asks: the loop sees the flag after its wait or between two records. A second call does
// nothing.
void OrnEventDispatcher::Stop()
{
    OrnCriticalSectionLock hold;
    (void)hold.Acquire(m_lock);
    if (m_stopRequested == 0) {
        (void)m_wakeEvent.Set();
        m_stopRequested = 1;
        m_wakePending = 1;
    }
}

// Drops registrations and records without calling their callbacks, so the worker must not be
// running.
void OrnEventDispatcher::Clear()
{
    m_waitSet.Clear();
    m_removed.clear();
    m_waitables.clear();
    m_timers.clear();
    m_pendingChanges.clear();
    FreeRecords();
}

void OrnEventDispatcher::FreeRecords()
{
    while (m_head != nullptr) {
        Record* r = m_head;
        m_head = r->next;
        delete r;
    }
    m_tail = nullptr;
    m_filled = 0;
    while (m_free != nullptr) {
        Record* r = m_free;
        m_free = r->next;
        delete r;
    }
    m_freeCount = 0;
}

// --- completion records ------------------------------------------------------

OrnCode OrnEventDispatcher::ReserveRecord()
{
    // Allocates while the work is being taken in, where a failure can still be returned;
    // signalling and cancelling then need no memory for their record.
    auto* r = new (std::nothrow) Record;
    if (r == nullptr) {
        return rc::OutOfMemory;
    }
    r->next = m_free;
    m_free = r;
    ++m_freeCount;
    return rc::Ok;
}

void OrnEventDispatcher::GiveBackRecord()
{
    if (m_free != nullptr) {
        Record* r = m_free;
        m_free = r->next;
        --m_freeCount;
        delete r;
    }
}

void OrnEventDispatcher::FillRecord(std::uint32_t kind, void* w1, void* w2, void* w3, std::uint32_t result,
                                    std::uint32_t flags, void* context)
{
    // Every piece of work reserved its record when it entered.
    Record* r = m_free;
    // m_free is not checked: a caller without a reservation would use up another's record or meet
    // a null pointer.
    m_free = r->next;
    --m_freeCount;
    *r = Record{nullptr, kind, w1, w2, w3, result, flags, context};
    if (m_tail != nullptr) {
        m_tail->next = r;
    } else {
        m_head = r;
    }
    m_tail = r;
    ++m_filled;
    Wake();
}

// Expects the lock held once, releases it around each callback and holds it again on return. Takes
// at most the number of records present at entry, so callbacks that keep posting cannot hold up
// waits and timers; the return value tells whether records are left.
bool OrnEventDispatcher::DeliverRecords(bool honourStop)
{
    std::size_t n = m_filled;
    while (n-- > 0 && m_head != nullptr) {
        if (honourStop && m_stopRequested != 0) {
            break;
        }
        // Copied and unlinked before the lock is released, because the callback may queue further
        // records.
        Record r = *m_head;
        Record* node = m_head;
        m_head = node->next;
        if (m_head == nullptr) {
            m_tail = nullptr;
        }
        --m_filled;
        delete node;
        (void)m_lock.Leave();
        switch (r.kind) {
        case kKindWaitable:
            static_cast<IOrnWaitableCallback*>(r.w3)->OnSignalled(static_cast<OrnBasWaitable*>(r.w1), r.flags,
                                                                  r.context, static_cast<OrnCode>(r.result));
            break;
        case kKindTimer:
            static_cast<IOrnTimerTarget*>(r.w2)->OnDue(static_cast<std::uint64_t*>(r.w1), r.context,
                                                       static_cast<OrnCode>(r.result));
            break;
        default: {
            static_cast<IOrnCallable*>(r.w1)->Call(r.context);
            auto* tracker = static_cast<OrnWorkTracker*>(r.w2);
            // Ends after the call, so the tracker's drained event is not set while the call is
            // still running.
            if (tracker != nullptr) {
                OrnCriticalSectionLock hold;
                (void)hold.Acquire(m_lock);
                tracker->End();
            }
            break;
        }
        }
        (void)m_lock.Enter();
    }
    return m_filled != 0;
}

void OrnEventDispatcher::Wake()
{
    // One Set serves many changes, until the loop resets the event and the flag together.
    if (m_wakePending == 0) {
        (void)m_wakeEvent.Set();
    }
    m_wakePending = 1;
}

// --- clock and timers ----------------------------------------------------------

std::uint64_t OrnEventDispatcher::ClockValue()
{
    const std::uint64_t system = OrnGetSystemTime();
    // Keeps the clock from going back when the system time does: from 1000 to 900 the offset grows
    // by 100 and the result stays 1000; at 950 it is 1050. This changes fields, so the lock must
    // be held.
    if (system < m_lastSystemTime) {
        m_clockOffset += m_lastSystemTime - system;
    }
    m_lastSystemTime = system;
    return system + m_clockOffset;
}

std::uint32_t OrnEventDispatcher::NextTimeout()
{
    const std::uint64_t clock = ClockValue();
    if (m_timers.empty()) {
        return 0xFFFFFFFFu;
    }
    const std::uint64_t due = m_timers.begin()->first;
    if (due < clock) {
        return 0;
    }
    // 10000 units of 100 ns make a millisecond. The division rounds down: 25000 units give 2 ms,
    // and the loop then comes round with 0 until the timer is due.
    return static_cast<std::uint32_t>((due - clock) / 10000);
}

void OrnEventDispatcher::RunDueTimers()
{
    // m_now is the clock read after the wait, and a timer due at exactly that time fires. Entries
    // with the same due time share a bucket; a first entry that was cancelled has a null
    // registration and is passed over.
    while (!m_timers.empty() && m_timers.begin()->first <= m_now) {
        TimerEntry& entry = m_timers.begin()->second;
        if (entry.first.registration != nullptr) {
            FillRecord(kKindTimer, entry.first.registration, entry.first.target, nullptr, rc::Ok, 0,
                       entry.first.context);
        }
        for (const TimerItem& item : entry.more) {
            FillRecord(kKindTimer, item.registration, item.target, nullptr, rc::Ok, 0, item.context);
        }
        m_timers.erase(m_timers.begin());
    }
}

OrnCode OrnEventDispatcher::Schedule(std::uint64_t* registration, IOrnTimerTarget* target, void* context)
{
    if (OrnFailed(m_status)) {
        return m_status;
    }
    if (registration == nullptr || *registration == 0) {
        return rc::BadArgument;
    }
    OrnCode code = ReserveRecord();
    if (OrnFailed(code)) {
        return code;
    }
    // The due time read here becomes the map key, and Cancel looks it up through the same pointer,
    // so the caller must leave the value alone while the timer is pending.
    const std::uint64_t due = *registration;
    const bool earliest = m_timers.empty() || due < m_timers.begin()->first;
    try {
        auto it = m_timers.find(due);
        if (it != m_timers.end()) {
            it->second.more.push_back({registration, target, context});
        } else {
            m_timers.emplace(due, TimerEntry{{registration, target, context}, {}});
        }
    } catch (const std::bad_alloc&) {
        GiveBackRecord();
        return rc::OutOfMemory;
    }
    if (earliest) {
        Wake(); // the thread computes a new, shorter time-out
    }
    return rc::Ok;
}

OrnCode OrnEventDispatcher::ScheduleLocked(std::uint64_t* registration, IOrnTimerTarget* target,
                                           void* context)
{
    OrnCriticalSectionLock hold;
    const OrnCode code = hold.Acquire(m_lock);
    return OrnFailed(code) ? code : Schedule(registration, target, context);
}

OrnCode OrnEventDispatcher::Cancel(std::uint64_t* registration, std::uint32_t* cancelled)
{
    std::uint32_t count = 0;
    auto it = registration != nullptr ? m_timers.find(*registration) : m_timers.end();
    if (it != m_timers.end()) {
        TimerEntry& entry = it->second;
        // The address identifies the entry, as others may share its due time. The callback does
        // not run here; the worker delivers it with TimerCancelled.
        if (entry.first.registration == registration) {
            FillRecord(kKindTimer, registration, entry.first.target, nullptr, rc::TimerCancelled, 0,
                       entry.first.context);
            entry.first.registration = nullptr;
            ++count;
        }
        for (auto item = entry.more.begin(); item != entry.more.end();) {
            if (item->registration == registration) {
                FillRecord(kKindTimer, registration, item->target, nullptr, rc::TimerCancelled, 0,
                           item->context);
                item = entry.more.erase(item);
                ++count;
            } else {
                ++item;
            }
        }
        if (entry.first.registration == nullptr && entry.more.empty()) {
            m_timers.erase(it);
        }
    }
    if (cancelled != nullptr) {
        *cancelled = count;
    }
    return rc::Ok;
}

OrnCode OrnEventDispatcher::CancelLocked(std::uint64_t* registration, std::uint32_t* cancelled)
{
    OrnCriticalSectionLock hold;
    const OrnCode code = hold.Acquire(m_lock);
    return OrnFailed(code) ? code : Cancel(registration, cancelled);
}

std::uint64_t OrnEventDispatcher::GetTime()
{
    return ClockValue();
}

std::uint64_t OrnEventDispatcher::GetTimeLocked()
{
    OrnCriticalSectionLock hold;
    (void)hold.Acquire(m_lock);
    return ClockValue();
}

// --- waitable registrations ------------------------------------------------------

OrnCode OrnEventDispatcher::NoteWaitChange(OrnBasWaitable* waitable, std::uint32_t kind)
{
    try {
        // Queued for the worker, because its wait uses m_waitSet without the lock. m_removed makes
        // the loop ignore what the running wait reports for this waitable, even if it is added
        // again meanwhile.
        m_pendingChanges.push_back({waitable, kind});
        if (kind == 0) {
            m_removed.insert(waitable);
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    Wake();
    return rc::Ok;
}

OrnCode OrnEventDispatcher::Add(OrnBasWaitable* waitable, std::uint32_t flags, IOrnWaitableCallback* callback,
                                void* context)
{
    if (OrnFailed(m_status)) {
        return m_status;
    }
    OrnCode code = ReserveRecord();
    if (OrnFailed(code)) {
        return code;
    }
    bool inserted = false;
    try {
        auto [it, fresh] = m_waitables.try_emplace(waitable);
        inserted = fresh;
        it->second.push_back({flags, callback, context});
        // The wait set holds a waitable once, however many registrations it has, so only the first
        // one changes the set.
        if (it->second.size() == 1) {
            code = NoteWaitChange(waitable, 1);
            if (OrnFailed(code)) {
                it->second.pop_back();
                if (inserted) {
                    m_waitables.erase(it);
                }
                GiveBackRecord();
                return code;
            }
        }
    } catch (const std::bad_alloc&) {
        if (inserted) {
            auto it = m_waitables.find(waitable);
            if (it != m_waitables.end() && it->second.empty()) {
                m_waitables.erase(it);
            }
        }
        GiveBackRecord();
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode OrnEventDispatcher::AddLocked(OrnBasWaitable* waitable, std::uint32_t flags,
                                      IOrnWaitableCallback* callback, void* context)
{
    OrnCriticalSectionLock hold;
    const OrnCode code = hold.Acquire(m_lock);
    return OrnFailed(code) ? code : Add(waitable, flags, callback, context);
}

OrnCode OrnEventDispatcher::Remove(OrnBasWaitable* waitable, std::uint32_t flags,
                                   IOrnWaitableCallback* callback, std::uint32_t* removed)
{
    std::uint32_t count = 0;
    if (removed != nullptr) {
        *removed = 0;
    }
    auto it = m_waitables.find(waitable);
    if (it == m_waitables.end()) {
        return rc::RegistrationNotFound;
    }
    auto& items = it->second;
    for (auto item = items.begin(); item != items.end();) {
        // Takes every registration of this callback on the waitable. flags does not select among
        // them; it is only passed on to the callback.
        if (item->callback == callback) {
            FillRecord(kKindWaitable, waitable, nullptr, callback, rc::TimerCancelled, flags, item->context);
            item = items.erase(item);
            ++count;
        } else {
            ++item;
        }
    }
    if (count == 0) {
        return rc::RegistrationNotFound;
    }
    // Registrations of other callbacks still need the handle, so it leaves the wait set only with
    // the last one.
    if (items.empty()) {
        m_waitables.erase(it);
        (void)NoteWaitChange(waitable, 0);
    }
    if (removed != nullptr) {
        *removed = count;
    }
    return rc::Ok;
}

OrnCode OrnEventDispatcher::RemoveLocked(OrnBasWaitable* waitable, std::uint32_t flags,
                                         IOrnWaitableCallback* callback, std::uint32_t* removed)
{
    OrnCriticalSectionLock hold;
    const OrnCode code = hold.Acquire(m_lock);
    return OrnFailed(code) ? code : Remove(waitable, flags, callback, removed);
}

// --- posted calls --------------------------------------------------------------------

OrnCode OrnEventDispatcher::Post(IOrnCallable* callable, void* argument, OrnWorkTracker* tracker)
{
    // Counts the call before it is queued, so a tracker that closes afterwards waits for it; the
    // failures below take the count back.
    if (tracker != nullptr) {
        const OrnCode begun = tracker->Begin();
        if (OrnFailed(begun)) {
            return begun;
        }
    }
    OrnCode code = m_status;
    if (OrnSucceeded(code)) {
        code = ReserveRecord();
    }
    if (OrnFailed(code)) {
        if (tracker != nullptr) {
            tracker->End();
        }
        return code;
    }
    FillRecord(kKindCall, callable, tracker, nullptr, 0, 0, argument);
    return rc::Ok;
}

OrnCode OrnEventDispatcher::PostLocked(IOrnCallable* callable, void* argument, OrnWorkTracker* tracker)
{
    OrnCriticalSectionLock hold;
    const OrnCode code = hold.Acquire(m_lock);
    return OrnFailed(code) ? code : Post(callable, argument, tracker);
}

// --- the worker loop -------------------------------------------------------------------

OrnCode OrnEventDispatcher::RunThreadBody()
{
    const OrnCode code = RunLoop();
    if (OrnFailed(code)) {
        // Called without the lock, which RunLoop does not hold on return, and before ShutDown
        // makes its callbacks.
        if (m_errorSink != nullptr) {
            m_errorSink->OnLoopFailed(code);
        }
        m_failure = static_cast<std::uint32_t>(code);
        ShutDown();
    }
    return code;
}

OrnCode OrnEventDispatcher::RunLoop()
{
    OrnCode code = m_lock.Enter();
    if (OrnFailed(code)) {
        return code;
    }
    m_running = 1;
    bool recordsLeft = false;
    for (;;) {
        try {
            // One slot more than there are waitables, for the wake event, so that the wait has
            // room for the whole set. Sized under the lock, as m_waitables may change once it is
            // released.
            if (m_signalled.size() < m_waitables.size() + 1) {
                m_signalled.resize(m_waitables.size() + 1);
            }
        } catch (const std::bad_alloc&) {
            code = rc::OutOfMemory;
            break;
        }
        if (m_stopRequested != 0) {
            code = rc::Ok;
            break;
        }
        // Applied in order: a removal followed by a new add leaves the handle in the set.
        for (const PendingChange& change : m_pendingChanges) {
            if (change.kind == 0) {
                m_waitSet.RemoveHandle(change.waitable);
            } else {
                code = m_waitSet.AddHandle(change.waitable);
                if (OrnFailed(code)) {
                    break;
                }
            }
        }
        if (OrnFailed(code)) {
            break;
        }
        m_pendingChanges.clear();
        m_removed.clear();
        // Records left over from the last round must not wait for a signal, so the wait then only
        // polls.
        const std::uint32_t timeout = recordsLeft ? 0 : NextTimeout();

        (void)m_lock.Leave();
        std::uint32_t count = static_cast<std::uint32_t>(m_signalled.size());
        code = m_waitSet.WaitForSignalled(static_cast<std::int32_t>(timeout), m_signalled.data(), &count);
        if (code == rc::TimeOut) {
            count = 0; // nothing signalled
            code = rc::Ok;
        } else if (OrnFailed(code)) {
            // The lock is not held here, so this path must not reach the Leave at the end.
            m_running = 0;
            return code;
        }
        (void)m_lock.Enter();
        m_now = ClockValue();
        if (m_stopRequested != 0) {
            code = rc::Ok;
            break;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            auto* waitable = static_cast<OrnBasWaitable*>(m_signalled[i]);
            if (waitable == &m_wakeEvent || m_removed.count(waitable) != 0) {
                continue;
            }
            auto it = m_waitables.find(waitable);
            if (it == m_waitables.end()) {
                continue;
            }
            // A registration fires once; its owner adds it again for the next signal.
            for (const WaitItem& item : it->second) {
                FillRecord(kKindWaitable, waitable, nullptr, item.callback, rc::Ok, 1, item.context);
            }
            m_waitables.erase(it);
            // The handle must leave the wait set before the next wait. An add made by the callback
            // is queued behind this removal and puts it back.
            code = NoteWaitChange(waitable, 0);
            if (OrnFailed(code)) {
                break;
            }
        }
        if (OrnFailed(code)) {
            break;
        }
        code = rc::Ok;
        RunDueTimers();
        recordsLeft = DeliverRecords(true);
        if (m_stopRequested != 0) {
            break;
        }
        // From this reset until the next time-out is computed the lock is not released. A change
        // made by a callback is therefore taken up at the top of the loop, and one made later sets
        // the event again.
        if (m_wakePending != 0) {
            (void)m_wakeEvent.Reset();
            m_wakePending = 0;
        }
    }
    m_running = 0;
    (void)m_lock.Leave();
    return code;
}

void OrnEventDispatcher::ShutDown()
{
    OrnCriticalSectionLock hold;
    (void)hold.Acquire(m_lock);
    // Set first, so that the callbacks below cannot add, schedule or post anything, which also
    // lets the delivery loop end.
    m_status = rc::CancelledAtShutdown;
    m_waitSet.Clear();
    m_removed.clear();
    // Filling records runs no callback, so the maps stay unchanged under these loops; delivery
    // starts only after both are cleared.
    for (auto& [waitable, items] : m_waitables) {
        for (const WaitItem& item : items) {
            FillRecord(kKindWaitable, waitable, nullptr, item.callback, rc::CancelledAtShutdown, item.flags,
                       item.context);
        }
    }
    for (auto& [due, entry] : m_timers) {
        if (entry.first.registration != nullptr) {
            FillRecord(kKindTimer, entry.first.registration, entry.first.target, nullptr,
                       rc::CancelledAtShutdown, 0, entry.first.context);
        }
        for (const TimerItem& item : entry.more) {
            FillRecord(kKindTimer, item.registration, item.target, nullptr, rc::CancelledAtShutdown, 0,
                       item.context);
        }
    }
    m_waitables.clear();
    m_timers.clear();
    // A stop request is ignored here, so that the remaining registrations still get their
    // callbacks.
    while (m_filled != 0) {
        DeliverRecords(false);
    }
}
