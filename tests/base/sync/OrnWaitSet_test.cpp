/*
 * Exercises the wait set and its wait-source adapter on a single thread: what a wait writes to its
 * record, which additions and waits are refused, how raw wait statuses turn into codes, and which
 * waitables yield a kind and a handle. Tests put real events into a set and wait, either with a
 * signal already given or with time-out 0, so nothing blocks. Statuses that events can't provoke
 * come from a subclass that overrides the wait primitive and plays back a script. Sets take raw
 * pointers, so the events are kept alive beside them.
 */
#include "base/sync/OrnWaitableRef.h"
#include "base/sync/OrnWaitSet.h"
#include "platform/nt/NtWait.h"
#include "platform/sys/OrnBasEvent.h"
#include "platform/sys/OrnSysErrors.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Each event sits behind its own unique_ptr, so the addresses given to a set stay valid when the
// vector grows or is moved. ASSERT_EQ needs a void function, so a failed Create is recorded here
// and the loop goes on.
std::vector<std::unique_ptr<OrnBasEvent>> MakeEvents(int n, std::uint32_t reset = OrnBasEvent::AutoReset)
{
    std::vector<std::unique_ptr<OrnBasEvent>> events;
    for (int i = 0; i < n; ++i) {
        events.push_back(std::make_unique<OrnBasEvent>());
        EXPECT_EQ(events.back()->Create(reset, false), 0);
    }
    return events;
}

// Adds every event; beyond the limit the set keeps the waitable and says so.
void AddEvents(OrnWaitSet& set, const std::vector<std::unique_ptr<OrnBasEvent>>& events)
{
    // A fatal failure only leaves this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    for (std::size_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(set.AddHandle(events[i].get()), i < OrnWaitSet::kMaxHandles ? rc::Ok : rc::TooManyWaitablesAdded)
            << i;
    }
}

TEST(OrnWaitSet, AutoResetEventIsReportedOnceWithItsTag)
{
    auto events = MakeEvents(1);
    OrnWaitSet set;
    ASSERT_EQ(set.AddHandle(events[0].get()), rc::Ok);
    EXPECT_EQ(events[0]->Set(), 0);
    OrnWaitRecord record;
    // The event is already set, so the unlimited wait can't block. It also consumes the auto-reset
    // signal, which is why the next wait times out.
    EXPECT_EQ(set.Wait(-1, &record), rc::Ok);
    EXPECT_EQ(record.object, events[0].get());
    EXPECT_EQ(record.tag, OrnWaitSet::kTagWaitable);
    // Without this reset the first wait's object would still be in the record and the null check
    // below would fail.
    record = {};
    EXPECT_EQ(set.Wait(0, &record), rc::TimeOut);
    EXPECT_EQ(record.object, nullptr); // written only on success
}

TEST(OrnWaitSet, RefusalsAndLimits)
{
    OrnWaitSet empty;
    OrnWaitRecord record;
    EXPECT_EQ(empty.Wait(0, &record), rc::WaitSetEmpty);
    EXPECT_EQ(empty.WaitForSignalled(0, static_cast<OrnVector<OrnWaitRecord>*>(nullptr)), rc::WaitSetEmpty);

    auto events = MakeEvents(65);
    OrnWaitSet set;
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(set.AddHandle(events[i].get()), rc::Ok) << i;
    }
    // The set is full, yet the answer is the duplicate code and not the limit code: a repeated
    // waitable is recognised first, and the count stays 64.
    EXPECT_EQ(set.AddHandle(events[3].get()), rc::WaitableAddedTwice);
    EXPECT_EQ(set.EntryCount(), 64u);
    EXPECT_EQ(set.Wait(0, &record), rc::TimeOut);
    // The code reports the limit, but the 65th event is kept: the count rises to 65. From then on
    // Wait refuses outright, even though events[64] is signalled.
    EXPECT_EQ(set.AddHandle(events[64].get()), rc::TooManyWaitablesAdded);
    EXPECT_EQ(set.EntryCount(), 65u);
    EXPECT_EQ(events[64]->Set(), 0);
    EXPECT_EQ(set.Wait(0, &record), rc::TooManyWaitables);

    // A waitable without a handle cannot join a wait.
    OrnBasEvent never;
    OrnWaitSet bad;
    ASSERT_EQ(bad.AddHandle(events[0].get()), rc::Ok);
    // Adding a waitable that was never created succeeds; the missing handle only shows in Wait,
    // which then fails for the whole set although events[0] is usable.
    ASSERT_EQ(bad.AddHandle(&never), rc::Ok);
    EXPECT_EQ(bad.Wait(0, &record), rc::BadArgument);
}

TEST(OrnWaitSet, WaitablesComeBeforeWaitSourcesAndTheLowestSignalledWins)
{
    // Manual-reset events stay signalled through the repeated waits below, so each result depends
    // on the order in the set and not on what an earlier wait consumed.
    auto events = MakeEvents(3, OrnBasEvent::ManualReset);
    OrnWaitableRef source;
    ASSERT_EQ(source.Assign(events[2].get()), rc::Ok);
    OrnWaitSet set;
    // Added before both events on purpose: its later place in the results can't come from the
    // order of adding.
    ASSERT_EQ(set.AddWaitSource(&source), rc::Ok);
    ASSERT_EQ(set.AddHandle(events[0].get()), rc::Ok);
    ASSERT_EQ(set.AddHandle(events[1].get()), rc::Ok);
    EXPECT_EQ(set.AddWaitSource(&source), rc::WaitableAddedTwice);
    OrnWaitRecord record;
    EXPECT_EQ(events[2]->Set(), 0);
    EXPECT_EQ(set.Wait(0, &record), rc::Ok);
    // The record holds the address of the IOrnWaitSource base, which need not equal that of the
    // whole object, so the cast to the base must come before the one to void*.
    EXPECT_EQ(record.object, static_cast<void*>(static_cast<IOrnWaitSource*>(&source)));
    EXPECT_EQ(record.tag, OrnWaitSet::kTagWaitSource);
    // Now the source and events[1] are both signalled, and the event wins. Once it is removed, the
    // source is reported again.
    EXPECT_EQ(events[1]->Set(), 0);
    EXPECT_EQ(set.Wait(0, &record), rc::Ok);
    EXPECT_EQ(record.object, events[1].get());
    EXPECT_EQ(record.tag, OrnWaitSet::kTagWaitable);
    EXPECT_TRUE(set.RemoveHandle(events[1].get()));
    EXPECT_FALSE(set.RemoveHandle(events[1].get()));
    EXPECT_EQ(set.Wait(0, &record), rc::Ok);
    EXPECT_EQ(record.tag, OrnWaitSet::kTagWaitSource);
}

// A primitive that answers with a given status, to reach the answers the
// kernel stand-in never gives (abandoned, I/O completion, failure).
class ScriptedSet : public OrnWaitSet {
public:
    // Played back in order, with the last one repeated for further calls. It must not be empty,
    // since size() - 1 would wrap round.
    std::vector<std::uint32_t> statuses;
    std::size_t calls = 0;
    int hooks = 0;
    std::uint32_t WaitPrimitive(std::uint32_t, const HANDLE*, bool, std::uint32_t, std::uint32_t,
                                std::uint32_t) override
    {
        const std::uint32_t s = statuses[calls < statuses.size() ? calls : statuses.size() - 1];
        ++calls;
        if (s == WAIT_FAILED) {
            SetLastError(5);
        }
        return s;
    }
    // Counts the call and keeps the base class's answer, so the wait continues as it would without
    // the script.
    OrnCode OnMessageInput() override
    {
        ++hooks;
        return OrnWaitSet::OnMessageInput();
    }
};

TEST(OrnWaitSet, WaitStatusesBecomeCodes)
{
    auto events = MakeEvents(3);
    const struct {
        std::uint32_t status;
        OrnCode expected;
        int recordIndex; // -1: record untouched
    } cases[] = {
        {0, rc::Ok, 0},
        {2, rc::Ok, 2},
        {WAIT_ABANDONED_0 + 1, OrnCodeFromHex(0x60010003), 1},
        {WAIT_TIMEOUT, rc::TimeOut, -1},
        {WAIT_IO_COMPLETION, OrnCodeFromHex(0x60010083), -1},
        {WAIT_FAILED, OrnCreateErrorCodeFromWin32(5), -1},
        {WAIT_ABANDONED_0 + 3, OrnCreateErrorCodeFromWin32(0), -1}, // beyond the count: a failure
    };
    // Each set holds three handles, so valid indices are 0 to 2. WAIT_ABANDONED_0 + 1 therefore
    // names events[1] and fills the record, while WAIT_ABANDONED_0 + 3 names no handle.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        ScriptedSet set;
        set.statuses = {c.status};
        ASSERT_NO_FATAL_FAILURE(AddEvents(set, events));
        OrnWaitRecord record;
        // The script sets an error only for WAIT_FAILED. Clearing it here makes the out-of-range
        // status yield the code for error 0 and not one left by the previous case.
        SetLastError(0);
        EXPECT_EQ(set.Wait(0, &record), c.expected);
        EXPECT_EQ(record.object, c.recordIndex < 0 ? nullptr : events[c.recordIndex].get());
    }
}

TEST(OrnWaitSet, CollectingWaitGoesOnAfterMessageInputAndKeepsWhatItFound)
{
    auto events = MakeEvents(4);
    ScriptedSet set;
    ASSERT_NO_FATAL_FAILURE(AddEvents(set, events));
    // Pass 1: message input (status = count); pass 2: handle 1; pass 3 over
    // handles 2..3: handle 3 (index 1 of that pass); pass 4: time-out ends
    // the wait with what was found.
    set.statuses = {4, 1, 1, WAIT_TIMEOUT};
    OrnVector<OrnWaitRecord> records;
    EXPECT_EQ(set.WaitForSignalled(-1, &records), rc::Ok);
    EXPECT_EQ(set.hooks, 1);
    ASSERT_EQ(records.Size(), 2u);
    EXPECT_EQ(records[0].object, events[1].get());
    EXPECT_EQ(records[1].object, events[3].get());
}

TEST(OrnWaitableRef, QueriesKindsAndHandles)
{
    OrnWaitableRef ref;
    std::uint32_t known = 9;
    // For 19, a second argument of 0 or 1 is answered and 2 is refused, but known still becomes 1.
    // The unanswered 33 sets it to 0, and a null third argument is allowed.
    EXPECT_EQ(ref.QueryInterface(19, 1, &known), &ref);
    EXPECT_EQ(known, 1u);
    EXPECT_EQ(ref.QueryInterface(19, 2, &known), nullptr);
    EXPECT_EQ(known, 1u);
    EXPECT_EQ(ref.QueryInterface(33, 0, &known), nullptr);
    EXPECT_EQ(known, 0u);
    EXPECT_EQ(ref.QueryInterface(19, 0, nullptr), &ref);

    struct OtherKind : OrnBasWaitable {
        void Make(std::uint8_t type, std::uint8_t sub, HANDLE h) { SetResource(type, sub, h); }
    };
    OrnBasEvent event;
    ASSERT_EQ(event.Create(OrnBasEvent::ManualReset, false), 0);
    OrnBasWaitable forward;
    forward.SetForward(&event);
    OtherKind kind3sub3, kind3sub1, kind6;
    kind3sub3.Make(3, 3, event.GetHandle());
    kind3sub1.Make(3, 1, event.GetHandle());
    kind6.Make(6, 0, event.GetHandle());
    OrnBasWaitable loop;
    // Forwards to itself, so Assign has to give up with a code instead of following the chain for
    // ever.
    loop.SetForward(&loop);

    // The forwarder resolves to the event's own kind and handle. Type 3 gives kind 4 for both
    // sub-values, but only sub-value 3 passes the handle on; with 1 it is null.
    const struct {
        OrnBasWaitable* waitable;
        OrnCode assign;
        std::uint32_t kind;
        HANDLE handle;
    } cases[] = {
        {&event, rc::Ok, 1, event.GetHandle()},       {&forward, rc::Ok, 1, event.GetHandle()},
        {&kind3sub3, rc::Ok, 4, event.GetHandle()},   {&kind3sub1, rc::Ok, 4, nullptr},
        {&kind6, rc::IncompatibleBuffer, 0, nullptr}, {&loop, rc::IncompatibleBuffer, 0, nullptr},
    };
    for (const auto& c : cases) {
        OrnWaitableRef r;
        EXPECT_EQ(r.Assign(c.waitable), c.assign);
        if (OrnSucceeded(c.assign)) {
            EXPECT_EQ(r.GetKind(), c.kind);
            EXPECT_EQ(r.GetHandle(), c.handle);
        }
    }
    // A wait source of another kind cannot join a wait.
    OrnWaitableRef other;
    // This source has kind 4 and a non-null handle, so the refusal in Wait comes from the kind
    // alone.
    ASSERT_EQ(other.Assign(&kind3sub3), rc::Ok);
    OrnWaitSet set;
    ASSERT_EQ(set.AddWaitSource(&other), rc::Ok);
    OrnWaitRecord record;
    EXPECT_EQ(set.Wait(0, &record), rc::BadArgument);
    loop.SetForward(nullptr);
}

} // namespace
