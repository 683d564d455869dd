// Kernel objects across threads: waitable threads, waits ended by another
// thread or by the (fake) clock, critical-section ownership, the system
// library's thread class.
#include "platform/nt/HandleTable.h"
#include "platform/nt/KernelObject.h"
#include "platform/nt/NtCriticalSection.h"
#include "platform/nt/NtEvent.h"
#include "platform/nt/NtThread.h"
#include "platform/nt/NtWait.h"
#include "platform/sys/OrnBasEvent.h"
#include "platform/sys/OrnBasSemaphore.h"
#include "platform/sys/OrnBasThread.h"
#include "tests/common/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

constexpr std::uint32_t kSafetyMs = 20000; // a bound for waits that must end
// With its top bit set the code turns negative, so it fits the convention that the checks for
// values below 0 rely on.
constexpr std::int32_t kTimeOut = static_cast<std::int32_t>(0xA0010004u);

// Shared by a test and its thread without a lock: the thread writes seenId before it blocks, and
// the test reads it only after waiting for the thread to end.
struct Gate {
    HANDLE release = nullptr;
    std::uint32_t seenId = 0;
};

// Stays blocked until the test sets the release event, so the test can look at a thread that is
// certainly running. The 42 must come back as the exit code.
std::uint32_t GatedBody(void* p)
{
    auto* g = static_cast<Gate*>(p);
    g->seenId = GetCurrentThreadId();
    EXPECT_EQ(NtWaitForSingleObject(g->release, false, nullptr), nt::STATUS_SUCCESS);
    return 42;
}

TEST(KernelThreads, ThreadHandleIsSignalledWhenTheRoutineReturns)
{
    Gate gate;
    ASSERT_EQ(NtCreateEvent(&gate.release, 0, nullptr, NotificationEvent, false), nt::STATUS_SUCCESS);
    HANDLE thread = nullptr;
    std::uint32_t id = 0;
    ASSERT_EQ(NtCreateThread(&thread, &GatedBody, &gate, &id), nt::STATUS_SUCCESS);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());

    std::uint32_t code = 0;
    // The gate is still closed, so the thread cannot have ended and these checks do not race with
    // it.
    EXPECT_EQ(NtQueryThreadExitCode(thread, &code), nt::STATUS_SUCCESS);
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

    EXPECT_EQ(NtSetEvent(gate.release, nullptr), nt::STATUS_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(thread, kSafetyMs), WAIT_OBJECT_0);
    EXPECT_EQ(gate.seenId, id);
    EXPECT_EQ(NtQueryThreadExitCode(thread, &code), nt::STATUS_SUCCESS);
    EXPECT_EQ(code, 42u);
    // A thread stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_EQ(NtClose(thread), nt::STATUS_SUCCESS);
    // The body waits on this handle, so it may be closed only after the thread has ended.
    EXPECT_EQ(NtClose(gate.release), nt::STATUS_SUCCESS);
}

// A time-limited wait measures its limit on the clock in force: one
// millisecond short, a signal still wins; at the limit the wait times out.
TEST(KernelThreads, FakeClockEndsTimedWaitsExactlyAtTheirLimit)
{
    struct Case {
        std::uint64_t advanceMs;
        bool thenSignal;
        NTSTATUS expected;
    };
    const Case cases[] = {
        {4999, true, nt::STATUS_WAIT_0},
        {5000, false, nt::STATUS_TIMEOUT},
        {7000, false, nt::STATUS_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.advanceMs);
        // Each row gets a fresh clock, in place before the waiter starts so that the wait is
        // measured on it.
        FakeClock clock;
        HANDLE event = nullptr;
        ASSERT_EQ(NtCreateEvent(&event, 0, nullptr, SynchronizationEvent, false), nt::STATUS_SUCCESS);
        std::atomic<NTSTATUS> result{-1};
        std::thread waiter([&] {
            // Negative means relative, in units of 100 ns: 5000 ms times 10000 is five seconds of
            // fake time.
            const std::int64_t limit = -5000 * 10000ll;
            result = NtWaitForSingleObject(event, false, &limit);
        });
        // Move the clock only once the waiter has taken its start time and blocked.
        ASSERT_TRUE(nt::WaitForBlockedWaitersForTesting(1, kSafetyMs));
        // Moved earlier, the clock would give the waiter a later start time; in the rows without a
        // signal nothing would then reach its limit and the join would hang.
        clock.Advance(c.advanceMs);
        if (c.thenSignal) {
            EXPECT_EQ(NtSetEvent(event, nullptr), nt::STATUS_SUCCESS);
        }
        waiter.join();
        EXPECT_EQ(result.load(), c.expected);
        EXPECT_EQ(NtClose(event), nt::STATUS_SUCCESS);
    }
}

TEST(KernelThreads, CriticalSectionIsRecursiveAndOnlyItsOwnerLeaves)
{
    RTL_CRITICAL_SECTION cs;
    ASSERT_EQ(RtlInitializeCriticalSection(&cs), nt::STATUS_SUCCESS);
    EXPECT_EQ(RtlEnterCriticalSection(&cs), nt::STATUS_SUCCESS);
    EXPECT_EQ(RtlEnterCriticalSection(&cs), nt::STATUS_SUCCESS);
    NTSTATUS otherLeave = 0;
    // Joined at once, so the result is written before it is read. The refused leave must not lower
    // the count: the owner entered twice and still needs two leaves of its own.
    std::thread([&] { otherLeave = RtlLeaveCriticalSection(&cs); }).join();
    EXPECT_EQ(otherLeave, nt::STATUS_RESOURCE_NOT_OWNED);
    EXPECT_EQ(RtlLeaveCriticalSection(&cs), nt::STATUS_SUCCESS);
    EXPECT_TRUE(RtlIsCriticalSectionLockedByThread(&cs));
    EXPECT_EQ(RtlLeaveCriticalSection(&cs), nt::STATUS_SUCCESS);
    EXPECT_FALSE(RtlIsCriticalSectionLockedByThread(&cs));
    EXPECT_EQ(RtlLeaveCriticalSection(&cs), nt::STATUS_RESOURCE_NOT_OWNED);
    // Free again: another thread can take it.
    NTSTATUS otherEnter = -1;
    std::thread([&] {
        // The same thread must also leave, since no other one may; the section is then free when
        // it is deleted.
        otherEnter = RtlEnterCriticalSection(&cs);
        EXPECT_EQ(RtlLeaveCriticalSection(&cs), nt::STATUS_SUCCESS);
    }).join();
    EXPECT_EQ(otherEnter, nt::STATUS_SUCCESS);
    EXPECT_EQ(RtlDeleteCriticalSection(&cs), nt::STATUS_SUCCESS);
}

// A body with two behaviours. Normally it waits for the stop request and returns 5, or 6 if the
// event fired without the flag being set; with ignoreStop it listens only to done and returns 7.
// Both waits have no limit, so a test must end them.
class StopAwareThread : public OrnBasThread {
public:
    // Has to be set before StartThread, because the body reads it without a lock.
    bool ignoreStop = false;
    OrnBasEvent done;
    std::int32_t Run() override
    {
        if (ignoreStop) {
            EXPECT_EQ(done.Wait(-1), 0);
            return 7;
        }
        EXPECT_EQ(GetThreadStopRequestEvent()->Wait(-1), 0);
        return IsStopRequested() ? 5 : 6;
    }
};

TEST(SysThread, StopRequestEndsTheBodyAndItsResultIsTheExitCode)
{
    StopAwareThread t;
    std::uint32_t code = 0;
    EXPECT_LT(t.GetThreadExitCode(&code), 0); // never started
    EXPECT_EQ(t.StopThread(0), 0);            // nothing to stop
    ASSERT_EQ(t.StartThread(0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(t.GetThreadState(), OrnBasThread::Running);
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_LT(t.StartThread(0, nullptr, 0, nullptr), 0); // already running
    // Requests the stop and waits without limit for the end, so the state and exit code read next
    // are final.
    EXPECT_EQ(t.StopThread(-1), 0);
    EXPECT_EQ(t.GetThreadState(), OrnBasThread::Ended);
    EXPECT_EQ(t.GetThreadExitCode(&code), 0);
    EXPECT_EQ(code, 5u);
    EXPECT_TRUE(t.IsStopRequested());
}

TEST(SysThread, StopThreadTimesOutOnABodyThatDoesNotListen)
{
    StopAwareThread t;
    t.ignoreStop = true;
    // Must exist before the thread starts, as the body goes straight to waiting on it.
    ASSERT_EQ(t.done.Create(OrnBasEvent::ManualReset, false), 0);
    ASSERT_EQ(t.StartThread(0, nullptr, 0, nullptr), 0);
    // The request is made, but a zero limit leaves no time and the body is not listening; the
    // thread runs on, as STILL_ACTIVE shows.
    EXPECT_EQ(t.StopThread(0), kTimeOut);
    std::uint32_t code = 0;
    EXPECT_EQ(t.GetThreadExitCode(&code), 0);
    EXPECT_EQ(code, STILL_ACTIVE);
    // Lets the body finish before t goes out of scope, since the thread still uses its members.
    EXPECT_EQ(t.done.Set(), 0);
    EXPECT_EQ(t.WaitForThreadToStop(-1), 0);
    EXPECT_EQ(t.GetThreadExitCode(&code), 0);
    EXPECT_EQ(code, 7u);
}

TEST(SysThread, SleepEndsWhenTheFakeClockPassesIt)
{
    FakeClock clock;
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        OrnBasThread::Sleep(60000);
        woke = true;
    });
    ASSERT_TRUE(nt::WaitForBlockedWaitersForTesting(1, kSafetyMs));
    // One millisecond short of the limit. Seeing a blocked waiter again before reading the flag
    // shows that the sleeper is still asleep.
    clock.Advance(59999);
    ASSERT_TRUE(nt::WaitForBlockedWaitersForTesting(1, kSafetyMs));
    EXPECT_FALSE(woke.load());
    clock.Advance(1);
    // The step before reaches 60000 exactly; this one goes far past it, so the join does not
    // depend on waking at the precise millisecond.
    clock.Advance(60000);
    sleeper.join();
    EXPECT_TRUE(woke.load());
}

TEST(SysWaitables, SemaphoreAndEventReportCodes)
{
    OrnBasSemaphore s;
    EXPECT_LT(s.Wait(0), 0); // nothing created
    // Starts with one of at most two counts: one wait succeeds, the next times out, and releasing
    // two fills it so that one more is refused.
    ASSERT_EQ(s.Create(1, 2), 0);
    EXPECT_EQ(s.Wait(0), 0);
    EXPECT_EQ(s.Wait(0), kTimeOut);
    EXPECT_EQ(s.Release(2), 0);
    EXPECT_LT(s.Release(1), 0); // past the maximum
    OrnBasEvent e;
    ASSERT_EQ(e.Create(OrnBasEvent::AutoReset, true), 0);
    // A forward waits on its target.
    OrnBasEvent forward;
    // The forward has no event of its own. Waiting on it takes the auto-reset signal of e, so e
    // then times out, and setting it signals e.
    forward.SetForward(&e);
    EXPECT_EQ(forward.Wait(0), 0);
    EXPECT_EQ(e.Wait(0), kTimeOut);
    EXPECT_EQ(forward.Set(), 0);
    EXPECT_EQ(e.Wait(0), 0);
    EXPECT_LT(e.Create(7, false), 0);
}

} // namespace
