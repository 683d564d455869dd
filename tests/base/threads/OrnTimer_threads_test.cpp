// Timers on a fake clock (the service thread only runs when the clock moves
// or work arrives), plus one smoke test on the real clock.
#include "base/threads/OrnPeriodicTimer.h"
#include "base/threads/OrnTimer.h"
#include "base/threads/OrnTimerService.h"
#include "platform/nt/HandleTable.h"
#include "platform/nt/KernelObject.h"
#include "tests/common/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kSafetyMs = 10000;
constexpr std::int64_t kHour = 36000000000ll; // in 100-ns units

// What the callbacks saw, in order; synchronised with std primitives only.
class Journal {
public:
    void Add(const std::string& who, OrnCode result)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_entries.push_back(who + ":" + std::to_string(static_cast<std::uint32_t>(result)));
        m_changed.notify_all();
    }
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(kSafetyMs),
                                  [&] { return m_entries.size() >= n; });
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_entries;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

std::string Ok(const std::string& who)
{
    return who + ":0";
}
std::string Code(const std::string& who, OrnCode code)
{
    return who + ":" + std::to_string(static_cast<std::uint32_t>(code));
}

class Recorder : public IOrnTimerCallback {
public:
    Recorder(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    void OnTimer(OrnCode result) override { m_journal.Add(m_name, result); }

private:
    Journal& m_journal;
    std::string m_name;
};

// Waits until no service is published any more and every teardown on a
// worker thread has finished (bounded as a safety net).
bool ServiceGoneAndTornDown()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSafetyMs);
    while (OrnTimerService::CurrentForTesting() != nullptr) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    OrnTimerService::WaitForTeardowns();
    return true;
}

// Lets the service thread finish the pass it is in and block again.
void Settle()
{
    ASSERT_TRUE(nt::WaitForBlockedWaitersForTesting(1, kSafetyMs));
}

TEST(OrnTimerFake, EqualDueTimesRunInArmingOrderAndNeverEarly)
{
    FakeClock clock;
    Journal journal;
    Recorder a(journal, "a"), b(journal, "b"), c(journal, "c");
    OrnTimer ta(&a), tb(&b), tc(&c);
    ASSERT_EQ(ta.ConstructionStatus(), rc::Ok);
    // The fake clock stands still: b and a share one due time.
    ASSERT_EQ(tb.Arm(100), rc::Ok);
    ASSERT_EQ(ta.Arm(100), rc::Ok);
    ASSERT_EQ(tc.Arm(50), rc::Ok);
    Settle();
    clock.Advance(49);
    Settle();
    EXPECT_TRUE(journal.Entries().empty());
    clock.Advance(1);
    ASSERT_TRUE(journal.WaitFor(1));
    Settle();
    clock.Advance(49);
    Settle();
    EXPECT_EQ(journal.Entries().size(), 1u);
    clock.Advance(1);
    ASSERT_TRUE(journal.WaitFor(3));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{Ok("c"), Ok("b"), Ok("a")}));
}

TEST(OrnTimerFake, ThreeArmingsGiveOneCallbackAfterTheLastDelay)
{
    FakeClock clock;
    Journal journal;
    Recorder r(journal, "t");
    Recorder p(journal, "probe");
    OrnTimer timer(&r);
    OrnTimer probe(&p);
    ASSERT_EQ(timer.Arm(1000), rc::Ok);
    ASSERT_EQ(timer.Arm(1000), rc::Ok);
    ASSERT_EQ(timer.Arm(2000), rc::Ok);
    Settle();
    clock.Advance(1999);
    Settle();
    EXPECT_TRUE(journal.Entries().empty()); // the replaced armings called nobody
    clock.Advance(1);
    ASSERT_TRUE(journal.WaitFor(1));
    clock.Advance(60000);
    ASSERT_EQ(probe.Arm(0), rc::Ok);
    ASSERT_TRUE(journal.WaitFor(2));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{Ok("t"), Ok("probe")}));
}

TEST(OrnTimerFake, ZeroDelayCallsBackWithoutTimePassing)
{
    FakeClock clock;
    Journal journal;
    Recorder r(journal, "t");
    OrnTimer timer(&r);
    ASSERT_EQ(timer.Arm(0), rc::Ok);
    ASSERT_TRUE(journal.WaitFor(1));
    // A callback may arm its own timer again.
    ASSERT_EQ(timer.Arm(0), rc::Ok);
    ASSERT_TRUE(journal.WaitFor(2));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{Ok("t"), Ok("t")}));
}

TEST(OrnTimerFake, RefusalsAndConstructionStatus)
{
    FakeClock clock;
    OrnTimer none(nullptr);
    EXPECT_EQ(none.ConstructionStatus(), rc::BadArgument);
    struct Periodic : IOrnPeriodicTimerCallback {
        void OnTimer(OrnCode, bool&) override {}
    } periodic;
    OrnPeriodicTimer nullCallback(nullptr, 1000);
    EXPECT_EQ(nullCallback.ConstructionStatus(), rc::BadArgument);
    OrnPeriodicTimer tooLong(&periodic, 0x80000000u);
    EXPECT_EQ(tooLong.ConstructionStatus(), rc::BadArgument);
    Journal journal;
    Recorder r(journal, "t");
    OrnTimer timer(&r);
    EXPECT_EQ(timer.Arm(-1), rc::BadArgument);
}

TEST(OrnTimerFake, DestroyingATimerWithAPendingArmingCallsNothing)
{
    FakeClock clock;
    Journal journal;
    Recorder r(journal, "t"), p(journal, "probe");
    OrnTimer probe(&p);
    {
        OrnTimer timer(&r);
        ASSERT_EQ(timer.Arm(100), rc::Ok);
    }
    clock.Advance(200);
    ASSERT_EQ(probe.Arm(0), rc::Ok);
    ASSERT_TRUE(journal.WaitFor(1));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{Ok("probe")}));
}

TEST(OrnTimerFake, ClockSetBackNeitherFiresNorDelays)
{
    FakeClock clock;
    Journal journal;
    Recorder r(journal, "t"), p(journal, "probe");
    OrnTimer timer(&r), probe(&p);
    ASSERT_EQ(timer.Arm(1000), rc::Ok);
    Settle();
    clock.JumpSystemTime(-kHour);
    ASSERT_EQ(probe.Arm(0), rc::Ok); // the service looks at the clock now
    ASSERT_TRUE(journal.WaitFor(1));
    Settle();
    clock.Advance(999);
    Settle();
    EXPECT_EQ(journal.Entries().size(), 1u);
    clock.Advance(1);
    ASSERT_TRUE(journal.WaitFor(2));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{Ok("probe"), Ok("t")}));
}

class PostedProbe : public IOrnCallable {
public:
    explicit PostedProbe(Journal& journal) : m_journal(journal) {}
    void Call(void*) override { m_journal.Add("post", rc::Ok); }

private:
    Journal& m_journal;
};

TEST(OrnTimerFake, ClockSetForwardFiresWhatIsPassed)
{
    FakeClock clock;
    Journal journal;
    Recorder soon(journal, "soon"), late(journal, "late");
    OrnTimer tSoon(&soon), tLate(&late);
    ASSERT_EQ(tSoon.Arm(1000), rc::Ok);
    ASSERT_EQ(tLate.Arm(2 * 3600 * 1000), rc::Ok);
    Settle();
    clock.JumpSystemTime(kHour);
    // The service notices the jump at its next pass; a posted call makes one.
    PostedProbe probe(journal);
    ASSERT_EQ(OrnTimerService::CurrentForTesting()->Dispatcher().PostLocked(&probe, nullptr, nullptr),
              rc::Ok);
    ASSERT_TRUE(journal.WaitFor(2));
    Settle();
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{Ok("post"), Ok("soon")}));
    clock.Advance(3600 * 1000);
    ASSERT_TRUE(journal.WaitFor(3));
    EXPECT_EQ(journal.Entries().back(), Ok("late"));
}

// The service's loop fails (its wake event is taken away under it): every
// pending timer is called once with 0xE0010095 and later armings are refused.
TEST(OrnTimerFake, ServiceShutdownCompletesPendingTimersWithTheShutdownCode)
{
    FakeClock clock;
    Journal journal;
    Recorder first(journal, "first"), second(journal, "second");
    OrnTimer t1(&first), t2(&second);
    ASSERT_EQ(t1.Arm(100), rc::Ok);
    ASSERT_EQ(t2.Arm(1000), rc::Ok);
    Settle();
    OrnTimerService* service = OrnTimerService::CurrentForTesting();
    ASSERT_NE(service, nullptr);
    service->Dispatcher().WakeEvent().Destroy();
    clock.Advance(100);
    ASSERT_TRUE(journal.WaitFor(2));
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{Ok("first"), Code("second", rc::CancelledAtShutdown)}));
    EXPECT_EQ(t1.Arm(10), rc::CancelledAtShutdown);
    EXPECT_EQ(service->Dispatcher().Status(), rc::CancelledAtShutdown);
}

class PeriodicRecorder : public IOrnPeriodicTimerCallback {
public:
    PeriodicRecorder(Journal& journal, FakeClock* clock, std::uint64_t runMs)
        : m_journal(journal), m_clock(clock), m_runMs(runMs)
    {
    }
    void OnTimer(OrnCode result, bool& released) override
    {
        if (destroyInside != nullptr) {
            // Before the journal entry, so that a test that waits for the
            // entry also sees the timer gone.
            delete *destroyInside;
            *destroyInside = nullptr;
            released = true;
            m_journal.Add("tick", result);
            return;
        }
        m_journal.Add("tick", result);
        if (m_clock != nullptr && m_runMs != 0) {
            m_clock->Advance(m_runMs); // the callback "runs" this long
        }
    }
    OrnPeriodicTimer** destroyInside = nullptr;

private:
    Journal& m_journal;
    FakeClock* m_clock;
    std::uint64_t m_runMs;
};

TEST(OrnPeriodicTimerFake, PeriodRunsFromTheEndOfEachCallback)
{
    FakeClock clock;
    Journal journal;
    PeriodicRecorder recorder(journal, &clock, 300);
    OrnPeriodicTimer timer(&recorder, 1000);
    ASSERT_EQ(timer.ConstructionStatus(), rc::Ok);
    Settle();
    clock.Advance(1000);
    ASSERT_TRUE(journal.WaitFor(1));
    Settle();
    clock.Advance(999); // 1300 after the first tick began
    Settle();
    EXPECT_EQ(journal.Entries().size(), 1u);
    clock.Advance(1);
    ASSERT_TRUE(journal.WaitFor(2));
    EXPECT_TRUE(timer.IsArmed());
}

TEST(OrnPeriodicTimerFake, DestroyedInsideItsCallbackAsTheLastTimer)
{
    FakeClock clock;
    Journal journal;
    PeriodicRecorder recorder(journal, nullptr, 0);
    auto* timer = new OrnPeriodicTimer(&recorder, 500);
    recorder.destroyInside = &timer;
    Settle();
    clock.Advance(500);
    ASSERT_TRUE(journal.WaitFor(1));
    // The service went with its last timer, from its own thread, without
    // waiting for itself; a new timer brings up a new service.
    Recorder r(journal, "after");
    OrnTimer next(&r);
    ASSERT_EQ(next.Arm(0), rc::Ok);
    ASSERT_TRUE(journal.WaitFor(2));
    clock.Advance(5000);
    ASSERT_EQ(next.Arm(0), rc::Ok);
    ASSERT_TRUE(journal.WaitFor(3));
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{Ok("tick"), Ok("after"), Ok("after")}));
    EXPECT_EQ(timer, nullptr);
}

class SelfDestroying : public IOrnTimerCallback {
public:
    explicit SelfDestroying(Journal& journal) : m_journal(journal) {}
    void OnTimer(OrnCode result) override
    {
        m_journal.Add("self", result);
        if (rearmFirst) {
            timer->Arm(1000); // owed a cancelled completion after the destruction
        }
        delete timer;
        timer = nullptr;
    }
    OrnTimer* timer = nullptr;
    bool rearmFirst = false;

private:
    Journal& m_journal;
};

TEST(OrnTimerFake, OneShotDestroyedInsideItsCallbackDoesNotWaitForItself)
{
    for (bool rearm : {false, true}) {
        SCOPED_TRACE(rearm);
        FakeClock clock;
        Journal journal;
        SelfDestroying self(journal);
        self.rearmFirst = rearm;
        self.timer = new OrnTimer(&self);
        ASSERT_EQ(self.timer->Arm(10), rc::Ok);
        Settle();
        clock.Advance(10);
        ASSERT_TRUE(journal.WaitFor(1));
        Recorder r(journal, "after");
        OrnTimer next(&r);
        ASSERT_EQ(next.Arm(0), rc::Ok);
        ASSERT_TRUE(journal.WaitFor(2));
        clock.Advance(5000);
        ASSERT_EQ(next.Arm(0), rc::Ok);
        ASSERT_TRUE(journal.WaitFor(3));
        EXPECT_EQ(journal.Entries(), (std::vector<std::string>{Ok("self"), Ok("after"), Ok("after")}));
    }
    // The destroyed timer's last reference goes after its callback returned,
    // possibly taking the service along on its own thread: the test ends once
    // that teardown is over, as the process would at its exit.
    EXPECT_TRUE(ServiceGoneAndTornDown());
}

class Blocking : public IOrnPeriodicTimerCallback {
public:
    void OnTimer(OrnCode, bool&) override
    {
        std::unique_lock<std::mutex> hold(lock);
        ++calls;
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
    }
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    bool release = false;
};

TEST(OrnPeriodicTimerFake, DestroyWaitsForTheRunningCallbackAndEndsTheTicks)
{
    FakeClock clock;
    Journal journal;
    Recorder p(journal, "probe");
    OrnTimer probe(&p); // keeps the service alive
    Blocking blocking;
    auto* timer = new OrnPeriodicTimer(&blocking, 100);
    Settle();
    clock.Advance(100);
    {
        std::unique_lock<std::mutex> hold(blocking.lock);
        ASSERT_TRUE(blocking.changed.wait_for(hold, std::chrono::milliseconds(kSafetyMs),
                                              [&] { return blocking.calls == 1; }));
    }
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        delete timer;
        destroyed = true;
    });
    Settle(); // the destroyer waits for the callback
    EXPECT_FALSE(destroyed.load());
    {
        std::lock_guard<std::mutex> hold(blocking.lock);
        blocking.release = true;
    }
    blocking.changed.notify_all();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    clock.Advance(1000);
    ASSERT_EQ(probe.Arm(0), rc::Ok);
    ASSERT_TRUE(journal.WaitFor(1));
    std::lock_guard<std::mutex> hold(blocking.lock);
    EXPECT_EQ(blocking.calls, 1);
}

// A timer thread that hangs can neither be stopped nor waited for, and every
// later timer of the process would hang with it: the test ends the process
// with its failure instead of hanging.
void WaitOrEndTheProcess(Journal& journal, std::size_t n, const char* what)
{
    if (!journal.WaitFor(n)) {
        ADD_FAILURE() << what;
        std::fflush(stdout);
        std::_Exit(1);
    }
}

// Destroys other timers from inside its own callback.
class Destroyer : public IOrnTimerCallback {
public:
    explicit Destroyer(Journal& journal) : m_journal(journal) {}
    void OnTimer(OrnCode result) override
    {
        for (OrnTimer*& t : oneShots) {
            delete t;
            t = nullptr;
        }
        for (OrnPeriodicTimer*& t : periodics) {
            delete t;
            t = nullptr;
        }
        m_journal.Add("destroyer", result);
    }
    std::vector<OrnTimer*> oneShots;
    std::vector<OrnPeriodicTimer*> periodics;

private:
    Journal& m_journal;
};

// Components stop each other's timers from timer callbacks: destroying a
// timer from inside another timer's callback must neither wait for the
// service thread (it is the calling thread) nor let the destroyed timer call
// back afterwards. The victims' completions are still scheduled, already
// queued in the same pass as the destroyer's, or not owed at all.
TEST(OrnTimerFake, TimersDestroyedInsideAnotherTimersCallback)
{
    struct Case {
        const char* name;
        std::int32_t victimDelayMs; // -1: the one-shot victim is never armed
        std::uint32_t periodMs;
        std::uint64_t ticksFirst;   // victim ticks to wait for before the destroyer fires
    } cases[] = {
        {"victims armed for later", 1000, 1000, 0},
        {"victims due in the destroyer's pass", 10, 10, 0},
        {"one-shot idle, periodic after a tick", -1, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        Journal journal;
        Destroyer destroyer(journal);
        Recorder victimCallback(journal, "victim");
        PeriodicRecorder periodicCallback(journal, nullptr, 0);
        Recorder p(journal, "probe");
        OrnTimer probe(&p);
        OrnTimer killer(&destroyer);
        // Armed first: at an equal due time the destroyer runs first.
        ASSERT_EQ(killer.Arm(10), rc::Ok);
        auto* victim = new OrnTimer(&victimCallback);
        if (c.victimDelayMs >= 0) {
            ASSERT_EQ(victim->Arm(c.victimDelayMs), rc::Ok);
        }
        auto* periodic = new OrnPeriodicTimer(&periodicCallback, c.periodMs);
        ASSERT_EQ(periodic->ConstructionStatus(), rc::Ok);
        destroyer.oneShots = {victim};
        destroyer.periodics = {periodic};
        Settle();
        if (c.ticksFirst != 0) {
            clock.Advance(c.periodMs);
            ASSERT_TRUE(journal.WaitFor(c.ticksFirst));
            Settle();
        }
        clock.Advance(10);
        WaitOrEndTheProcess(journal, c.ticksFirst + 1, "the timer thread hangs in a destructor");
        EXPECT_EQ(destroyer.oneShots[0], nullptr);
        EXPECT_EQ(destroyer.periodics[0], nullptr);
        // Nothing of the destroyed timers calls back later.
        clock.Advance(5000);
        ASSERT_EQ(probe.Arm(0), rc::Ok);
        WaitOrEndTheProcess(journal, c.ticksFirst + 2, "the timer thread hangs after the destruction");
        std::vector<std::string> expected(c.ticksFirst, Ok("tick"));
        expected.push_back(Ok("destroyer"));
        expected.push_back(Ok("probe"));
        EXPECT_EQ(journal.Entries(), expected);
    }
}

TEST(OrnTimerService, LastTimerTakesTheServiceAndItsThreadAlong)
{
    // An earlier test's service may still be on its way out.
    ASSERT_TRUE(ServiceGoneAndTornDown());
    const std::size_t handles = nt::OpenHandleCount();
    {
        Journal journal;
        Recorder r(journal, "t");
        OrnTimer a(&r), b(&r);
        EXPECT_NE(OrnTimerService::CurrentForTesting(), nullptr);
        ASSERT_EQ(a.Arm(0), rc::Ok);
        ASSERT_TRUE(journal.WaitFor(1));
    }
    EXPECT_EQ(OrnTimerService::CurrentForTesting(), nullptr);
    EXPECT_EQ(nt::OpenHandleCount(), handles); // thread, events: all closed
    Journal journal;
    Recorder r(journal, "again");
    OrnTimer c(&r);
    EXPECT_NE(OrnTimerService::CurrentForTesting(), nullptr);
    ASSERT_EQ(c.Arm(0), rc::Ok);
    ASSERT_TRUE(journal.WaitFor(1));
}

// A service torn down inside its last timer's callback is finished by a
// thread of its own; waiting for the teardowns (as the process does when it
// exits) leaves nothing of it running or open.
TEST(OrnTimerService, TeardownInsideTheLastCallbackCanBeWaitedFor)
{
    // An earlier test's service may still be on its way out.
    ASSERT_TRUE(ServiceGoneAndTornDown());
    const std::size_t handles = nt::OpenHandleCount();
    FakeClock clock;
    Journal journal;
    PeriodicRecorder recorder(journal, nullptr, 0);
    auto* timer = new OrnPeriodicTimer(&recorder, 500);
    recorder.destroyInside = &timer;
    Settle();
    clock.Advance(500);
    ASSERT_TRUE(journal.WaitFor(1));
    // The timer's last reference goes once its callback has returned.
    EXPECT_TRUE(ServiceGoneAndTornDown());
    EXPECT_EQ(nt::OpenHandleCount(), handles); // worker, events, finishing thread: all closed
}

TEST(OrnTimerRealTime, SmokeOnTheRealClock)
{
    Journal journal;
    Recorder r(journal, "once");
    PeriodicRecorder ticks(journal, nullptr, 0);
    const auto start = std::chrono::steady_clock::now();
    OrnTimer once(&r);
    OrnPeriodicTimer periodic(&ticks, 20);
    ASSERT_EQ(once.Arm(30), rc::Ok);
    ASSERT_TRUE(journal.WaitFor(4)); // the one-shot and three ticks
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(50)); // three periods of 20 ms at least
    EXPECT_LT(elapsed, std::chrono::milliseconds(kSafetyMs));
    const auto entries = journal.Entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), Ok("once")), 1);
}

} // namespace
