// One worker thread that waits on its wake event and on registered
// waitables, keeps timer entries ordered by due time on a clock that never
// runs backwards, and runs every callback on its own thread, one at a time
// and with its lock released, through a queue of completion records that
// are reserved when work enters (so completing never allocates).
#pragma once

#include "base/core/ResultCodes.h"
#include "base/sync/OrnCriticalSection.h"
#include "base/sync/OrnWaitSet.h"
#include "base/sync/OrnWorkTracker.h"
#include "base/threads/IOrnEventDispatcher.h"
#include "platform/sys/OrnBasEvent.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

class OrnBasThread;

// Receives the failure code of the worker loop.
class IOrnDispatcherErrorSink {
public:
    virtual ~IOrnDispatcherErrorSink() = default;
    virtual void OnLoopFailed(OrnCode code) = 0;
};

class OrnEventDispatcher : public IOrnWaitableDispatcher,
                           public IOrnTimerDispatcher,
                           public IOrnCallDispatcher {
public:
    OrnEventDispatcher() = default;
    // Stops the thread and waits for it, then frees everything without
    // delivering.
    ~OrnEventDispatcher() override;

    // The owner prepares these before StartThread: create the wake event
    // (manual reset), add it to the wait set, initialise the lock.
    OrnBasEvent& WakeEvent() { return m_wakeEvent; }
    OrnWaitSet& WaitSet() { return m_waitSet; }
    OrnCriticalSection& Lock() { return m_lock; }
    void SetErrorSink(IOrnDispatcherErrorSink* sink) { m_errorSink = sink; }

    [[nodiscard]] OrnCode StartThread();
    // Asks the loop to end; pending work stays where it is.
    void Stop();
    // After the thread ended: drops everything without delivering.
    void Clear();
    // Whether the calling thread is the dispatcher's worker.
    bool IsWorkerThread() const;
    // The worker thread object (null before StartThread); the owner may take
    // it over to wait for it elsewhere.
    OrnBasThread* DetachThread();

    [[nodiscard]] OrnCode Status() const { return m_status; }
    [[nodiscard]] OrnCode LoopFailureCode() const { return static_cast<OrnCode>(m_failure); }

    // IOrnWaitableDispatcher
    [[nodiscard]] OrnCode AddLocked(OrnBasWaitable* waitable, std::uint32_t flags,
                                    IOrnWaitableCallback* callback, void* context) override;
    [[nodiscard]] OrnCode Add(OrnBasWaitable* waitable, std::uint32_t flags, IOrnWaitableCallback* callback,
                              void* context) override;
    [[nodiscard]] OrnCode RemoveLocked(OrnBasWaitable* waitable, std::uint32_t flags,
                                       IOrnWaitableCallback* callback, std::uint32_t* removed) override;
    [[nodiscard]] OrnCode Remove(OrnBasWaitable* waitable, std::uint32_t flags,
                                 IOrnWaitableCallback* callback, std::uint32_t* removed) override;
    OrnCriticalSection& GetLock() override { return m_lock; }

    // IOrnTimerDispatcher
    [[nodiscard]] OrnCode ScheduleLocked(std::uint64_t* registration, IOrnTimerTarget* target,
                                         void* context) override;
    [[nodiscard]] OrnCode Schedule(std::uint64_t* registration, IOrnTimerTarget* target,
                                   void* context) override;
    [[nodiscard]] OrnCode CancelLocked(std::uint64_t* registration, std::uint32_t* cancelled) override;
    [[nodiscard]] OrnCode Cancel(std::uint64_t* registration, std::uint32_t* cancelled) override;
    std::uint64_t GetTimeLocked() override;
    std::uint64_t GetTime() override;

    // IOrnCallDispatcher
    [[nodiscard]] OrnCode PostLocked(IOrnCallable* callable, void* argument,
                                     OrnWorkTracker* tracker) override;
    [[nodiscard]] OrnCode Post(IOrnCallable* callable, void* argument, OrnWorkTracker* tracker) override;

    // The worker thread's body: the loop, then the shutdown when it failed.
    [[nodiscard]] OrnCode RunThreadBody();

private:
    struct Record {
        Record* next = nullptr;
        std::uint32_t kind = 0;
        void* w1 = nullptr;
        void* w2 = nullptr;
        void* w3 = nullptr;
        std::uint32_t result = 0;
        std::uint32_t flags = 0;
        void* context = nullptr;
    };
    struct TimerItem {
        std::uint64_t* registration;
        IOrnTimerTarget* target;
        void* context;
    };
    struct TimerEntry {
        TimerItem first;
        std::vector<TimerItem> more;
    };
    struct WaitItem {
        std::uint32_t flags;
        IOrnWaitableCallback* callback;
        void* context;
    };
    struct PendingChange {
        OrnBasWaitable* waitable;
        std::uint32_t kind; // 0 remove, other add
    };

    [[nodiscard]] OrnCode ReserveRecord();
    void GiveBackRecord();
    void FillRecord(std::uint32_t kind, void* w1, void* w2, void* w3, std::uint32_t result,
                    std::uint32_t flags, void* context);
    bool DeliverRecords(bool honourStop);
    void Wake();
    std::uint64_t ClockValue();
    std::uint32_t NextTimeout();
    void RunDueTimers();
    [[nodiscard]] OrnCode NoteWaitChange(OrnBasWaitable* waitable, std::uint32_t kind);
    [[nodiscard]] OrnCode RunLoop();
    void ShutDown();
    void FreeRecords();

    // Completion queue: filled records in order, and reserved free ones.
    Record* m_head = nullptr;
    Record* m_tail = nullptr;
    std::size_t m_filled = 0;
    Record* m_free = nullptr;
    std::size_t m_freeCount = 0;

    std::map<OrnBasWaitable*, std::vector<WaitItem>> m_waitables;

    std::uint64_t m_clockOffset = 0;
    std::uint64_t m_lastSystemTime = 0;
    std::uint64_t m_now = 0;
    std::map<std::uint64_t, TimerEntry> m_timers;

    OrnCriticalSection m_lock;
    std::vector<void*> m_signalled;
    std::uint8_t m_stopRequested = 0;
    std::uint8_t m_wakePending = 0;
    OrnBasEvent m_wakeEvent;
    std::vector<PendingChange> m_pendingChanges;
    OrnWaitSet m_waitSet;
    std::set<OrnBasWaitable*> m_removed;
    std::uint8_t m_running = 0;
    OrnCode m_status = rc::Ok;
    IOrnDispatcherErrorSink* m_errorSink = nullptr;
    OrnBasThread* m_thread = nullptr;
    std::uint32_t m_failure = 0;
};
