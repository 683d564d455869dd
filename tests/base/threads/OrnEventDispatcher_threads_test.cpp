// The dispatcher's registration interfaces as a standalone object:
// waitable registrations, timer entries and their cancellation, posted
// calls with a work tracker.
#include "base/threads/OrnEventDispatcher.h"
#include "platform/nt/KernelObject.h"
#include "tests/common/FakeClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSafetyMs = 10000;

// Turns three kinds of callback into text lines in one list, so a test can check their order
// across kinds. A context must point to a zero-terminated string that is still alive when the
// callback runs.
class Log : public IOrnWaitableCallback, public IOrnTimerTarget, public IOrnCallable {
public:
    void OnSignalled(OrnBasWaitable*, std::uint32_t flags, void* context, OrnCode result) override
    {
        Add("wait flags=" + std::to_string(flags) + " ctx=" + static_cast<const char*>(context) + " " +
            Hex(result));
    }
    void OnDue(std::uint64_t*, void* context, OrnCode result) override
    {
        Add(std::string("due ") + static_cast<const char*>(context) + " " + Hex(result));
    }
    void Call(void* argument) override { Add(std::string("call ") + static_cast<const char*>(argument)); }

    // Waits for at least n lines and gives false after the safety time. Surplus lines don't show
    // here, so tests compare the full list or its size afterwards.
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(kSafetyMs),
                                  [&] { return m_lines.size() >= n; });
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }

private:
    static std::string Hex(OrnCode c)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(c));
        return buf;
    }
    void Add(std::string line)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(std::move(line));
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

class DispatcherFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(d.WakeEvent().Create(OrnBasEvent::ManualReset, false), 0);
        ASSERT_EQ(d.WaitSet().AddHandle(&d.WakeEvent()), rc::Ok);
        ASSERT_EQ(d.Lock().Initialize(), rc::Ok);
        // The thread starts last, when the wake event exists and is in the wait set and the lock
        // is initialised; it would otherwise run on a half-prepared dispatcher.
        ASSERT_EQ(d.StartThread(), rc::Ok);
    }
    // Once the dispatcher thread is blocked again, its current pass is over, so a line missing
    // from the log is not merely late.
    void Settle() { ASSERT_TRUE(nt::WaitForBlockedWaitersForTesting(1, kSafetyMs)); }

    // Members are destroyed in reverse order, so clock and log outlive the dispatcher that uses
    // them.
    FakeClock clock;
    Log log;
    OrnEventDispatcher d;
    // Arrays rather than literals, because a context is a plain void* and a string literal would
    // not convert to it.
    char a[2] = "a";
    char b[2] = "b";
    char p[2] = "p";
};

TEST_F(DispatcherFixture, WaitableRegistrationFiresOnceUntilAddedAgain)
{
    OrnBasEvent event;
    ASSERT_EQ(event.Create(OrnBasEvent::ManualReset, false), 0);
    ASSERT_EQ(d.AddLocked(&event, 5, &log, a), rc::Ok);
    EXPECT_EQ(event.Set(), 0);
    ASSERT_TRUE(log.WaitFor(1));
    // Still set, but the registration is used up: a posted call comes next.
    ASSERT_EQ(d.PostLocked(&log, p, nullptr), rc::Ok);
    ASSERT_TRUE(log.WaitFor(2));
    Settle();
    // The manual-reset event was never reset, so the new registration fires without another Set.
    // The callback gets 1 here, not the registered 5, whereas the removal below hands back the
    // full 7.
    ASSERT_EQ(d.AddLocked(&event, 5, &log, b), rc::Ok);
    ASSERT_TRUE(log.WaitFor(3));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"wait flags=1 ctx=a 00000000", "call p",
                                                     "wait flags=1 ctx=b 00000000"}));

    OrnBasEvent other;
    ASSERT_EQ(other.Create(OrnBasEvent::ManualReset, false), 0);
    ASSERT_EQ(d.AddLocked(&other, 7, &log, a), rc::Ok);
    // Starts at 9 so that a call that leaves it unwritten would show: 1 after the removal, 0 when
    // nothing matches.
    std::uint32_t removed = 9;
    // Removal is not silent: the callback still runs once, with the code A0010087 in place of
    // success.
    EXPECT_EQ(d.RemoveLocked(&other, 7, &log, &removed), rc::Ok);
    EXPECT_EQ(removed, 1u);
    ASSERT_TRUE(log.WaitFor(4));
    EXPECT_EQ(log.Lines().back(), "wait flags=7 ctx=a A0010087");
    EXPECT_EQ(d.RemoveLocked(&other, 7, &log, &removed), rc::RegistrationNotFound);
    EXPECT_EQ(removed, 0u);
    // A signal after the removal reaches nobody.
    EXPECT_EQ(other.Set(), 0);
    ASSERT_EQ(d.PostLocked(&log, p, nullptr), rc::Ok);
    ASSERT_TRUE(log.WaitFor(5));
    Settle();
    EXPECT_EQ(log.Lines().size(), 5u);
}

TEST_F(DispatcherFixture, CancelDeliversOnceAndThenFindsNothing)
{
    std::uint64_t zero = 0;
    EXPECT_EQ(d.ScheduleLocked(&zero, &log, a), rc::BadArgument);
    // One hour in 100-ns units: 3600 * 10,000,000 = 36,000,000,000. The clock is later advanced in
    // milliseconds, 3,600,000 for the same hour.
    std::uint64_t due = d.GetTimeLocked() + 3600ull * 10000000ull;
    // Equal in value but a separate variable: entries are told apart by address, so cancelling
    // &due leaves this one alone. The variables must therefore stay in place while scheduled.
    std::uint64_t sameDue = due;
    ASSERT_EQ(d.ScheduleLocked(&due, &log, a), rc::Ok);
    ASSERT_EQ(d.ScheduleLocked(&sameDue, &log, b), rc::Ok);
    std::uint32_t cancelled = 9;
    EXPECT_EQ(d.CancelLocked(&due, &cancelled), rc::Ok);
    EXPECT_EQ(cancelled, 1u);
    ASSERT_TRUE(log.WaitFor(1));
    // A second cancel still returns Ok and only the count of 0 tells that nothing was found,
    // unlike RemoveLocked, which has a code for it.
    EXPECT_EQ(d.CancelLocked(&due, &cancelled), rc::Ok);
    EXPECT_EQ(cancelled, 0u);
    // The other registration of the same due time stays and fires.
    Settle();
    clock.Advance(3600ull * 1000);
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"due a A0010087", "due b 00000000"}));
}

TEST_F(DispatcherFixture, PostedCallsAreTrackedUntilDrained)
{
    OrnWorkTracker tracker(&d.Lock());
    ASSERT_EQ(tracker.Initialize(), 0);
    ASSERT_EQ(d.PostLocked(&log, a, &tracker), rc::Ok);
    ASSERT_EQ(d.PostLocked(&log, b, &tracker), rc::Ok);
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"call a", "call b"}));
    const OrnCode closed = tracker.Close();
    // The log line is added inside the call, so the second call may not have returned yet. Close
    // may thus find work outstanding (Ok, then wait for Drained) or none left (TrackerDrained);
    // both are correct.
    if (closed == rc::Ok) {
        EXPECT_EQ(tracker.Drained().Wait(static_cast<std::int32_t>(kSafetyMs)), 0);
    } else {
        EXPECT_EQ(closed, rc::TrackerDrained);
    }
    // Holds on both paths: Drained stays signalled, even after the wait above has already seen it.
    EXPECT_EQ(tracker.Drained().Wait(0), 0);
    // A closed tracker makes the post fail, so p is not queued.
    EXPECT_EQ(d.PostLocked(&log, p, &tracker), rc::TimerStopping);
}

} // namespace
