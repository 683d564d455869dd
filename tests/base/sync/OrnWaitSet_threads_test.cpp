// Waits on more than 64 handles, spread over relay threads.
#include "base/sync/OrnWaitSet.h"
#include "platform/nt/KernelObject.h"
#include "platform/sys/OrnBasEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kSafetyMs = 10000;

std::vector<std::unique_ptr<OrnBasEvent>> MakeEvents(int n)
{
    std::vector<std::unique_ptr<OrnBasEvent>> events;
    for (int i = 0; i < n; ++i) {
        events.push_back(std::make_unique<OrnBasEvent>());
        EXPECT_EQ(events.back()->Create(OrnBasEvent::AutoReset, false), 0);
    }
    return events;
}

// Adds every event; beyond the limit the set keeps the waitable and says so.
void AddEvents(OrnWaitSet& set, const std::vector<std::unique_ptr<OrnBasEvent>>& events)
{
    // With 200 events, indices 64 to 199 must return the limit code and still stay in the set,
    // because the relayed waits below depend on them.
    for (std::size_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(set.AddHandle(events[i].get()), i < OrnWaitSet::kMaxHandles ? rc::Ok : rc::TooManyWaitablesAdded)
            << i;
    }
}

// Records the size of every first-pass wait (the ones with the caller's
// time-out), one per level of the relay chain.
class CountingSet : public OrnWaitSet {
public:
    // Must equal the time-out the test passes, or nothing is counted; the default is -1 as an
    // unsigned value. Waits with any other time-out go through unrecorded.
    std::uint32_t callerMs = 0xFFFFFFFFu;
    std::uint32_t WaitPrimitive(std::uint32_t count, const HANDLE* handles, bool any, std::uint32_t ms,
                                std::uint32_t mask, std::uint32_t flags) override
    {
        if (ms == callerMs) {
            // Held only while the count is stored. If it were held during the real wait, one
            // blocked level would keep the other levels from recording theirs.
            std::lock_guard<std::mutex> hold(m_lock);
            m_levels.push_back(count);
        }
        return OrnWaitSet::WaitPrimitive(count, handles, any, ms, mask, flags);
    }
    std::vector<std::uint32_t> Levels()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto copy = m_levels;
        // The relay threads reach the primitive in no fixed order, so the sizes are sorted to make
        // them comparable.
        std::sort(copy.begin(), copy.end());
        return copy;
    }

private:
    std::mutex m_lock;
    std::vector<std::uint32_t> m_levels;
};

TEST(OrnWaitSetRelay, TwoHundredEventsReportExactlyTheSignalledOnesInListOrder)
{
    auto events = MakeEvents(200);
    CountingSet set;
    ASSERT_NO_FATAL_FAILURE(AddEvents(set, events));
    // Signalled out of order, and spread so that the first, second and last levels of the chain
    // each have one to report.
    for (int i : {199, 5, 70}) {
        EXPECT_EQ(events[i]->Set(), 0);
    }
    OrnVector<OrnWaitRecord> records;
    ASSERT_EQ(set.WaitForSignalled(-1, &records), rc::Ok);
    ASSERT_EQ(records.Size(), 3u);
    EXPECT_EQ(records[0].object, events[5].get());
    EXPECT_EQ(records[1].object, events[70].get());
    EXPECT_EQ(records[2].object, events[199].get());
    for (const auto& r : records) {
        EXPECT_EQ(r.tag, OrnWaitSet::kTagWaitable);
    }
    // 63 + relay; 62 + stop + relay twice; 13 + stop.
    EXPECT_EQ(set.Levels(), (std::vector<std::uint32_t>{14, 64, 64, 64}));
    // The collecting wait consumed the auto-reset signals.
    EXPECT_EQ(set.WaitForSignalled(0, &records), rc::TimeOut);

    void* objects[2] = {};
    // Goes in as the room in objects and comes out as the number written. Three events are set, so
    // the two lowest in list order fill the array and events[160] is not reported.
    std::uint32_t count = 2;
    EXPECT_EQ(events[3]->Set(), 0);
    EXPECT_EQ(events[150]->Set(), 0);
    EXPECT_EQ(events[160]->Set(), 0);
    EXPECT_EQ(set.WaitForSignalled(0, objects, &count), rc::Ok);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(objects[0], events[3].get());
    EXPECT_EQ(objects[1], events[150].get());
}

TEST(OrnWaitSetRelay, SixtyFifthWaitableIsServedByTheRelayedWait)
{
    auto events = MakeEvents(65);
    OrnWaitSet set;
    ASSERT_NO_FATAL_FAILURE(AddEvents(set, events));
    EXPECT_EQ(events[64]->Set(), 0);
    OrnWaitRecord record;
    // The refused wait must not consume the signal: the event is auto-reset, and the collecting
    // wait below still has to find it.
    EXPECT_EQ(set.Wait(0, &record), rc::TooManyWaitables);
    OrnVector<OrnWaitRecord> records;
    ASSERT_EQ(set.WaitForSignalled(-1, &records), rc::Ok);
    ASSERT_EQ(records.Size(), 1u);
    EXPECT_EQ(records[0].object, events[64].get());
    EXPECT_EQ(set.WaitForSignalled(0, &records), rc::TimeOut);
}

TEST(OrnWaitSetRelay, ASignalDeepInTheRelayChainEndsABlockedWait)
{
    auto events = MakeEvents(200);
    OrnWaitSet set;
    ASSERT_NO_FATAL_FAILURE(AddEvents(set, events));
    // The first three levels cover indices 0 to 186 (63 + 62 + 62), so events[190] belongs to the
    // last one. Setting it only after four waiters are blocked proves that the signal travels back
    // through the whole chain.
    std::thread setter([&] {
        // The caller and three relays are blocked before the signal comes.
        EXPECT_TRUE(nt::WaitForBlockedWaitersForTesting(4, kSafetyMs));
        EXPECT_EQ(events[190]->Set(), 0);
    });
    // Without a list nothing is collected; the wait just ends.
    EXPECT_EQ(set.WaitForSignalled(-1, static_cast<OrnVector<OrnWaitRecord>*>(nullptr)), rc::Ok);
    // The lambda captures events by reference, so the thread has to end before they go.
    setter.join();
    EXPECT_EQ(events[190]->Wait(0), static_cast<std::int32_t>(rc::TimeOut)); // consumed by the relay
    EXPECT_EQ(set.WaitForSignalled(0, static_cast<OrnVector<OrnWaitRecord>*>(nullptr)), rc::TimeOut);
}

TEST(OrnWaitSetRelay, HandlesThatFitNeedNoRelay)
{
    auto events = MakeEvents(65);
    std::vector<HANDLE> handles;
    for (auto& e : events) {
        handles.push_back(e->GetHandle());
    }
    std::uint8_t flags[65] = {};
    struct Case {
        std::uint32_t n;
        bool extra;
        std::vector<std::uint32_t> levels;
    };
    // 64 handles, or 63 and the extra one, fit into one wait. With 65 in total, one of the first
    // wait's 64 slots goes to the relay, which leaves 63; the other two and the stop handle make
    // the 3.
    const Case cases[] = {
        {64, false, {64}},
        {63, true, {64}},
        {64, true, {3, 64}},
        {65, false, {3, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << (c.extra ? " with extra" : ""));
        CountingSet primitive;
        // Matches the time-out 0 passed to WaitForHandles; with the default, Levels would stay
        // empty. Nothing is signalled, so each case ends in a time-out after its waits are
        // recorded.
        primitive.callerMs = 0;
        OrnBasEvent extra;
        ASSERT_EQ(extra.Create(OrnBasEvent::ManualReset, false), 0);
        EXPECT_EQ(OrnWaitSet::WaitForHandles(&primitive, c.n, handles.data(), flags, 0, true,
                                             c.extra ? extra.GetHandle() : nullptr),
                  rc::TimeOut);
        EXPECT_EQ(primitive.Levels(), c.levels);
    }
}

} // namespace
