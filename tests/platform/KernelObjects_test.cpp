// Contract of the kernel-object stand-in: events, semaphores, multi-object
// waits, handles and clocks, as the base layer's waits rely on them.
#include "platform/nt/HandleTable.h"
#include "platform/nt/NtClock.h"
#include "platform/nt/NtEvent.h"
#include "platform/nt/NtSemaphore.h"
#include "platform/nt/NtWait.h"
#include "platform/sys/OrnSysTime.h"
#include "tests/common/FakeClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <vector>

namespace {

// Uses EXPECT because gtest's ASSERT only works in functions that return void; after a failed
// creation the test goes on with whatever h holds.
HANDLE MakeEvent(EVENT_TYPE type, bool state)
{
    HANDLE h = nullptr;
    EXPECT_EQ(NtCreateEvent(&h, 0, nullptr, type, state), nt::STATUS_SUCCESS);
    return h;
}

// The wait calls take their limit by pointer, so zero needs an object with an address. Zero
// returns at once, a negative value is relative, a positive one is a point in system time, and a
// null pointer means no limit.
const std::int64_t kNoWait = 0;

// This is a real wait, not a mere look: success takes the signal of a synchronization event or one
// count of a semaphore, so two polls in a row can differ.
NTSTATUS Poll(HANDLE h)
{
    return NtWaitForSingleObject(h, false, &kNoWait);
}

TEST(KernelObjects, EventsKeepOrConsumeTheirSignal)
{
    // The first and second fields are the results of two polls in a row; they differ only where
    // the first poll used up the signal.
    struct Case {
        EVENT_TYPE type;
        bool initial;
        NTSTATUS first;
        NTSTATUS second;
    };
    const Case cases[] = {
        {NotificationEvent, true, nt::STATUS_WAIT_0, nt::STATUS_WAIT_0},
        {NotificationEvent, false, nt::STATUS_TIMEOUT, nt::STATUS_TIMEOUT},
        {SynchronizationEvent, true, nt::STATUS_WAIT_0, nt::STATUS_TIMEOUT},
        {SynchronizationEvent, false, nt::STATUS_TIMEOUT, nt::STATUS_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " initial " << c.initial);
        HANDLE h = MakeEvent(c.type, c.initial);
        EXPECT_EQ(Poll(h), c.first);
        EXPECT_EQ(Poll(h), c.second);
        std::int32_t previous = -1;
        EXPECT_EQ(NtSetEvent(h, &previous), nt::STATUS_SUCCESS);
        // The state before the set follows from the second poll: a notification event that began
        // set is still set and gives 1, while a synchronization event that began set was emptied
        // by the first poll and gives 0.
        EXPECT_EQ(previous, c.second == nt::STATUS_WAIT_0 ? 1 : 0);
        // Nothing waited since the set, so the reset reports 1 for both types and the poll after
        // it finds no signal.
        EXPECT_EQ(NtResetEvent(h, &previous), nt::STATUS_SUCCESS);
        EXPECT_EQ(previous, 1);
        EXPECT_EQ(Poll(h), nt::STATUS_TIMEOUT);
        EXPECT_EQ(NtClose(h), nt::STATUS_SUCCESS);
    }
}

TEST(KernelObjects, SemaphoreCountsAndRefusesToPassItsMaximum)
{
    HANDLE h = nullptr;
    ASSERT_EQ(NtCreateSemaphore(&h, 0, nullptr, 2, 3), nt::STATUS_SUCCESS);
    EXPECT_EQ(Poll(h), nt::STATUS_WAIT_0);
    EXPECT_EQ(Poll(h), nt::STATUS_WAIT_0);
    EXPECT_EQ(Poll(h), nt::STATUS_TIMEOUT);

    std::int32_t previous = -1;
    // The reported value is the count before the release, which is 0 because the polls above
    // drained it.
    EXPECT_EQ(NtReleaseSemaphore(h, 2, &previous), nt::STATUS_SUCCESS);
    EXPECT_EQ(previous, 0);
    // 2 + 2 would pass 3: refused and nothing added.
    EXPECT_EQ(NtReleaseSemaphore(h, 2, &previous), nt::STATUS_SEMAPHORE_LIMIT_EXCEEDED);
    // Releasing zero is an error, not a no-op. The two polls that succeed next and the third that
    // times out show that the count stayed at 2 through both refusals.
    EXPECT_EQ(NtReleaseSemaphore(h, 0, nullptr), nt::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Poll(h), nt::STATUS_WAIT_0);
    EXPECT_EQ(Poll(h), nt::STATUS_WAIT_0);
    EXPECT_EQ(Poll(h), nt::STATUS_TIMEOUT);
    EXPECT_EQ(NtClose(h), nt::STATUS_SUCCESS);

    // Pairs of initial count and maximum: below zero, above the maximum, and two maximums that are
    // not positive. A refused creation must leave the handle null.
    const std::int32_t bad[][2] = {{-1, 3}, {4, 3}, {0, 0}, {0, -5}};
    for (const auto& b : bad) {
        HANDLE none = nullptr;
        EXPECT_EQ(NtCreateSemaphore(&none, 0, nullptr, b[0], b[1]), nt::STATUS_INVALID_PARAMETER)
            << b[0] << "/" << b[1];
        EXPECT_EQ(none, nullptr);
    }
}

TEST(KernelObjects, WaitAnyTakesTheLowestSignalledIndexAndConsumesOnlyIt)
{
    // Index 0 starts unset, 1 and 2 start set and 3 becomes a semaphore with one count. Each wait
    // takes a single signal, so the answers run 1, 2, 3 and then time out.
    HANDLE h[4] = {MakeEvent(NotificationEvent, false), MakeEvent(SynchronizationEvent, true),
                   MakeEvent(SynchronizationEvent, true), nullptr};
    ASSERT_EQ(NtCreateSemaphore(&h[3], 0, nullptr, 1, 5), nt::STATUS_SUCCESS);

    EXPECT_EQ(NtWaitForMultipleObjects(4, h, WaitAny, false, &kNoWait), nt::STATUS_WAIT_0 + 1);
    EXPECT_EQ(NtWaitForMultipleObjects(4, h, WaitAny, false, &kNoWait), nt::STATUS_WAIT_0 + 2);
    EXPECT_EQ(NtWaitForMultipleObjects(4, h, WaitAny, false, &kNoWait), nt::STATUS_WAIT_0 + 3);
    EXPECT_EQ(NtWaitForMultipleObjects(4, h, WaitAny, false, &kNoWait), nt::STATUS_TIMEOUT);
    // A manual-reset event keeps winning.
    EXPECT_EQ(NtSetEvent(h[0], nullptr), nt::STATUS_SUCCESS);
    // This signal must survive the next two waits, which index 0 wins; it is found again once h[0]
    // is reset.
    EXPECT_EQ(NtSetEvent(h[2], nullptr), nt::STATUS_SUCCESS);
    // The Win32-style call has to follow the same rules as the native one; its third argument,
    // false, asks for any object instead of all.
    EXPECT_EQ(WaitForMultipleObjectsEx(4, h, false, 0, false), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjectsEx(4, h, false, 0, false), WAIT_OBJECT_0);
    EXPECT_EQ(NtResetEvent(h[0], nullptr), nt::STATUS_SUCCESS);
    EXPECT_EQ(WaitForMultipleObjectsEx(4, h, false, 0, false), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjectsEx(4, h, false, 0, false), WAIT_TIMEOUT);
    for (HANDLE x : h) {
        EXPECT_EQ(NtClose(x), nt::STATUS_SUCCESS);
    }
}

TEST(KernelObjects, WaitAllNeedsEveryObjectAndConsumesThemAll)
{
    HANDLE h[2] = {MakeEvent(SynchronizationEvent, true), MakeEvent(SynchronizationEvent, false)};
    EXPECT_EQ(NtWaitForMultipleObjects(2, h, WaitAll, false, &kNoWait), nt::STATUS_TIMEOUT);
    // The failed wait-all consumed nothing.
    EXPECT_EQ(NtSetEvent(h[1], nullptr), nt::STATUS_SUCCESS);
    EXPECT_EQ(NtWaitForMultipleObjects(2, h, WaitAll, false, &kNoWait), nt::STATUS_WAIT_0);
    // Had the wait-all left either event set, this wait would return its index instead of timing
    // out.
    EXPECT_EQ(NtWaitForMultipleObjects(2, h, WaitAny, false, &kNoWait), nt::STATUS_TIMEOUT);
    EXPECT_EQ(NtClose(h[0]), nt::STATUS_SUCCESS);
    EXPECT_EQ(NtClose(h[1]), nt::STATUS_SUCCESS);
}

TEST(KernelObjects, WaitRefusesBadCountsAndHandles)
{
    std::vector<HANDLE> h;
    // Only the last of the 65 events is set. The first 64 therefore time out, which shows that 64
    // is an accepted count, while 65 is refused although one of its objects is signalled.
    for (int i = 0; i < 65; ++i) {
        h.push_back(MakeEvent(NotificationEvent, i == 64));
    }
    EXPECT_EQ(NtWaitForMultipleObjects(64, h.data(), WaitAny, false, &kNoWait), nt::STATUS_TIMEOUT);
    EXPECT_EQ(NtWaitForMultipleObjects(65, h.data(), WaitAny, false, &kNoWait), nt::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(NtWaitForMultipleObjects(0, h.data(), WaitAny, false, &kNoWait), nt::STATUS_INVALID_PARAMETER);
    // Cleared first so that the code read below must come from this call.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjectsEx(65, h.data(), false, 0, false), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), 87u); // ERROR_INVALID_PARAMETER

    // The vector keeps the stale value, so a wait on the first four handles includes it; the whole
    // wait is then refused, not just that entry.
    HANDLE closed = h[3];
    EXPECT_EQ(NtClose(closed), nt::STATUS_SUCCESS);
    EXPECT_EQ(NtClose(closed), nt::STATUS_INVALID_HANDLE);
    EXPECT_EQ(NtWaitForMultipleObjects(4, h.data(), WaitAny, false, &kNoWait), nt::STATUS_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), 6u); // ERROR_INVALID_HANDLE
    EXPECT_EQ(NtSetEvent(closed, nullptr), nt::STATUS_INVALID_HANDLE);
    for (int i = 0; i < 65; ++i) {
        if (i != 3) {
            EXPECT_EQ(NtClose(h[i]), nt::STATUS_SUCCESS);
        }
    }
}

TEST(KernelObjects, HandlesAreDistinctMultiplesOfFourAndCloseOnce)
{
    // Handles are counted relative to the start, since others may already be open in the process.
    const std::size_t before = nt::OpenHandleCount();
    HANDLE a = MakeEvent(NotificationEvent, false);
    HANDLE b = MakeEvent(NotificationEvent, false);
    HANDLE s = nullptr;
    ASSERT_EQ(NtCreateSemaphore(&s, 0, nullptr, 0, 1), nt::STATUS_SUCCESS);
    // Events and semaphores obey the same rules: not null, and both the lowest two and the highest
    // two bits clear.
    for (HANDLE h : {a, b, s}) {
        const auto v = reinterpret_cast<std::uintptr_t>(h);
        EXPECT_NE(v, 0u);
        EXPECT_EQ(v % 4, 0u);
        EXPECT_EQ(v >> 62, 0u);
    }
    EXPECT_NE(a, b);
    EXPECT_EQ(nt::OpenHandleCount(), before + 3);
    // An event operation on a semaphore is a type mismatch.
    EXPECT_EQ(NtSetEvent(s, nullptr), nt::STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(NtReleaseSemaphore(a, 1, nullptr), nt::STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(NtClose(a), nt::STATUS_SUCCESS);
    EXPECT_EQ(NtClose(b), nt::STATUS_SUCCESS);
    EXPECT_EQ(NtClose(s), nt::STATUS_SUCCESS);
    EXPECT_EQ(nt::OpenHandleCount(), before);
}

TEST(KernelObjects, RealSystemTimeCountsFrom1601)
{
    const std::uint64_t unixNow = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t t = OrnGetSystemTime();
    // System time counts units of 100 ns, so one second is 10000000 of them. std::time drops the
    // fraction of a second, which the tolerance below absorbs.
    const std::uint64_t expected = nt::kUnixEpochIn1601Units + unixNow * 10000000ull;
    // The values are unsigned, so the smaller is taken from the larger; the other way round would
    // wrap to a huge number.
    EXPECT_LT(t > expected ? t - expected : expected - t, 50000000ull); // within 5 s
}

TEST(KernelObjects, FakeClockDrivesSystemTimeTimestampsAndTimedWaits)
{
    // The tick count starts 16 ms before the 32-bit wrap. Advancing by 32 takes the stamp from
    // 0xFFFFFFF0 to 0x10, which is smaller, yet the unsigned difference is still 32.
    FakeClock clock(FakeClock::kDefaultSystemTime, 0xFFFFFFF0ull);
    EXPECT_EQ(OrnGetSystemTime(), FakeClock::kDefaultSystemTime);
    const std::uint32_t stamp = OrnGetTimestamp();
    clock.Advance(32);
    // The 32-bit stamp wraps; callers subtract.
    EXPECT_EQ(static_cast<std::uint32_t>(OrnGetTimestamp() - stamp), 32u);
    EXPECT_LT(OrnGetTimestamp(), stamp);
    // 32 ms at 10000 units each make 320000.
    EXPECT_EQ(OrnGetSystemTime(), FakeClock::kDefaultSystemTime + 320000);
    // Sets the system time back by one hour; the timestamp must not follow, so intervals measured
    // with it stay right.
    clock.JumpSystemTime(-36000000000ll);
    EXPECT_EQ(OrnGetSystemTime(), FakeClock::kDefaultSystemTime + 320000 - 36000000000ull);
    EXPECT_EQ(static_cast<std::uint32_t>(OrnGetTimestamp() - stamp), 32u);

    // An absolute time-out already passed on the (fake) system clock ends at once.
    HANDLE h = MakeEvent(NotificationEvent, false);
    // One unit before now is the latest moment that has already passed.
    const std::int64_t past = static_cast<std::int64_t>(OrnGetSystemTime() - 1);
    EXPECT_EQ(NtWaitForSingleObject(h, false, &past), nt::STATUS_TIMEOUT);
    EXPECT_EQ(NtClose(h), nt::STATUS_SUCCESS);
}

} // namespace
