// Thread of the system library. A subclass supplies Run (its result becomes
// the exit code; an exception escaping it ends the thread with 0xE0010001,
// out of memory); the object's handle is signalled when Run has returned.
// Each thread has a stop-request event (its own, manual reset, or one given
// to Initialize) that the owner sets to ask the body to end.
#pragma once

#include "platform/sys/OrnBasEvent.h"
#include "platform/sys/OrnBasWaitable.h"

#include <atomic>
#include <cstdint>

class OrnBasThread : public OrnBasWaitable {
public:
    enum ThreadState : std::uint32_t { NotStarted = 0, Running = 2, Ended = 3 };

    OrnBasThread() = default;
    // Frees the stop-request event, then the thread's handle. It does not stop
    // a running thread: the owner stops it first.
    ~OrnBasThread() override;

    // The thread body.
    [[nodiscard]] virtual std::int32_t Run() = 0;
    // Runs on the thread after Run.
    virtual void Cleanup() {}

    // Prepares the stop-request event: the external one when given, else an
    // own manual-reset event. StartThread does this when it was not done.
    [[nodiscard]] std::int32_t Initialize(OrnBasEvent* externalStopEvent);
    // Priority, security context, flags and name are accepted for the
    // callers' sake; the stand-in runs every thread alike. 0xE0010058 while
    // the thread runs.
    [[nodiscard]] std::int32_t StartThread(std::int32_t priority, void* securityContext, std::uint32_t flags,
                                           const char16_t* name);
    // Sets the stop-request event.
    [[nodiscard]] std::int32_t RequestThreadStop();
    // Waits for the body to end: 0, or 0xA0010004 when ms (-1: no limit) ran
    // out. A thread that never started counts as stopped.
    [[nodiscard]] std::int32_t WaitForThreadToStop(std::int32_t ms);
    // Requests the stop and waits.
    [[nodiscard]] std::int32_t StopThread(std::int32_t ms);

    OrnBasEvent* GetThreadStopRequestEvent() { return m_stopEvent; }
    bool IsStopRequested() const;
    std::uint32_t GetThreadState() const { return m_state.load(std::memory_order_acquire); }
    // 0xE0010078 before the thread was started; STILL_ACTIVE (259) while it runs.
    [[nodiscard]] std::int32_t GetThreadExitCode(std::uint32_t* exitCode) const;
    // The thread's id, 0 before it was started.
    std::uint32_t GetThreadId() const { return m_threadId.load(std::memory_order_acquire); }

    static void Sleep(std::uint32_t ms);

private:
    static std::uint32_t Trampoline(void* self);

    OrnBasEvent m_ownStopEvent;
    OrnBasEvent* m_stopEvent = nullptr;
    std::atomic<std::uint32_t> m_state{NotStarted};
    std::atomic<std::uint32_t> m_threadId{0};
};
