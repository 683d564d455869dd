// The reader-writer lock driven step by step from several threads: each step
// either completes with a code or blocks, and may let blocked threads in.
#include "base/sync/OrnRecursiveRwLock.h"
#include "platform/nt/KernelObject.h"
#include "tests/common/ThreadActor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Bounds waits that should end quickly; running into it fails the assertion instead of hanging the
// test.
constexpr std::uint32_t kSafetyMs = 10000;
constexpr OrnCode kBlocks = 1; // not a code the lock returns
constexpr OrnCode kNotHeldShared = OrnCodeFromHex(0xE0010010);

// One call made by one actor. An actor whose step blocks has its call still pending, so it can
// take no further step until a later step lists it in letsIn.
struct Step {
    int actor;
    char op; // S shared, X exclusive, R release
    OrnCode expected;
    std::vector<std::pair<int, OrnCode>> letsIn; // blocked actors that finish with a code
};

struct Scenario {
    const char* name;
    // Actor numbers in the steps index a vector of this size without a check, so they must stay
    // below it.
    int actors;
    std::vector<Step> steps;
};

// Plays the steps strictly in order: each call has either returned or been seen blocked before the
// next one is posted, so the outcome does not depend on thread timing.
void RunScenario(const Scenario& s)
{
    SCOPED_TRACE(s.name);
    OrnRecursiveRwLock lock;
    ASSERT_EQ(lock.Initialize(), rc::Ok);
    // Declared after the lock, so the actors are destroyed before the lock their posted calls
    // refer to.
    std::vector<std::unique_ptr<ThreadActor>> actors;
    for (int i = 0; i < s.actors; ++i) {
        actors.push_back(std::make_unique<ThreadActor>());
    }
    std::vector<bool> blocked(s.actors, false);
    // Number of true entries in blocked; the two must change together, as the waits below compare
    // this number with the threads really waiting.
    std::size_t blockedCount = 0;
    int index = 0;
    for (const Step& step : s.steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++ << ": actor " << step.actor << " " << step.op);
        ThreadActor& actor = *actors[step.actor];
        actor.Post([&lock, op = step.op] {
            switch (op) {
            case 'S':
                return lock.AcquireShared();
            case 'X':
                return lock.AcquireExclusive();
            // Takes 'R' and any other letter, so a mistyped op would run as a release.
            default:
                return lock.Release();
            }
        });
        if (step.expected == kBlocks) {
            blocked[step.actor] = true;
            ++blockedCount;
            // The wait must come before the Peek: right after Post, a missing result could just
            // mean that the call has not started yet.
            ASSERT_TRUE(nt::WaitForBlockedWaitersForTesting(blockedCount, kSafetyMs));
            EXPECT_FALSE(actor.Peek().has_value());
        } else {
            const auto result = actor.Result(kSafetyMs);
            ASSERT_TRUE(result.has_value()) << "blocked unexpectedly";
            EXPECT_EQ(*result, step.expected);
        }
        for (const auto& [other, code] : step.letsIn) {
            // Takes the result of the call posted in an earlier step, which this step's release
            // has let finish.
            const auto result = actors[other]->Result(kSafetyMs);
            ASSERT_TRUE(result.has_value()) << "actor " << other << " was not let in";
            EXPECT_EQ(*result, code);
            blocked[other] = false;
            --blockedCount;
        }
        // Everybody else who waits stays blocked: a wrong wake-up would leave
        // fewer blocked threads than expected.
        if (blockedCount > 0) {
            ASSERT_TRUE(nt::WaitForBlockedWaitersForTesting(blockedCount, kSafetyMs));
        }
        // The count does not tell who is waiting, so each actor marked as blocked is checked for a
        // result by itself.
        for (int i = 0; i < s.actors; ++i) {
            if (blocked[i]) {
                EXPECT_FALSE(actors[i]->Peek().has_value()) << "actor " << i << " got in";
            }
        }
    }
}

TEST(OrnRecursiveRwLock, Scenarios)
{
    // In the first scenario three exclusive and two shared holds add up to five, so four releases
    // let nobody in and the fifth admits actor 1. In the third, actor 2 queues behind writer 1,
    // yet reader 0 may enter again: if it had to wait too, it and the writer would wait for each
    // other. Reader 0 then holds twice, so only its second release hands over to the writer.
    const Scenario scenarios[] = {
        {"a writer re-enters three times exclusively and twice shared; five releases free it",
         2,
         {{0, 'X', rc::Ok, {}},
          {0, 'X', rc::Ok, {}},
          {0, 'X', rc::Ok, {}},
          {0, 'S', rc::Ok, {}},
          {0, 'S', rc::Ok, {}},
          {1, 'S', kBlocks, {}},
          {0, 'R', rc::Ok, {}},
          {0, 'R', rc::Ok, {}},
          {0, 'R', rc::Ok, {}},
          {0, 'R', rc::Ok, {}},
          {0, 'R', rc::Ok, {{1, rc::Ok}}},
          {1, 'R', rc::Ok, {}}}},
        {"a reader asking for exclusive is refused and keeps its shared hold",
         2,
         {{0, 'S', rc::Ok, {}},
          {0, 'X', rc::AlreadyOpened, {}},
          {1, 'X', kBlocks, {}},
          {0, 'R', rc::Ok, {{1, rc::Ok}}},
          {1, 'R', rc::Ok, {}}}},
        {"a waiting writer blocks new readers but not a reader's re-entry; the last release hands over",
         3,
         {{0, 'S', rc::Ok, {}},
          {1, 'X', kBlocks, {}},
          {2, 'S', kBlocks, {}},
          {0, 'S', rc::Ok, {}},
          {0, 'R', rc::Ok, {}},
          {0, 'R', rc::Ok, {{1, rc::Ok}}},
          {1, 'R', rc::Ok, {{2, rc::Ok}}},
          {2, 'R', rc::Ok, {}}}},
        {"a writer's release lets all waiting readers in together, before the next writer",
         4,
         {{0, 'X', rc::Ok, {}},
          {1, 'S', kBlocks, {}},
          {2, 'S', kBlocks, {}},
          {3, 'X', kBlocks, {}},
          {0, 'R', rc::Ok, {{1, rc::Ok}, {2, rc::Ok}}},
          {1, 'R', rc::Ok, {}},
          {2, 'R', rc::Ok, {{3, rc::Ok}}},
          {3, 'R', rc::Ok, {}}}},
        {"a release without a hold is refused and changes nothing",
         2,
         {{1, 'R', kNotHeldShared, {}},
          {0, 'S', rc::Ok, {}},
          {1, 'R', kNotHeldShared, {}},
          {1, 'S', rc::Ok, {}},
          {1, 'R', rc::Ok, {}},
          {1, 'R', kNotHeldShared, {}},
          {0, 'R', rc::Ok, {}},
          {1, 'X', rc::Ok, {}},
          {1, 'R', rc::Ok, {}}}},
    };
    for (const Scenario& s : scenarios) {
        // A failed ASSERT returns only from RunScenario, so the loop goes on to the next scenario.
        RunScenario(s);
    }
}

// Two writers wait; each release lets exactly one of them in.
TEST(OrnRecursiveRwLock, WaitingWritersEnterOnePerRelease)
{
    OrnRecursiveRwLock lock;
    ASSERT_EQ(lock.Initialize(), rc::Ok);
    ThreadActor owner, w1, w2;
    // Which writer got in: the one let in may still be on its way out of
    // AcquireExclusive when the other is blocked again, so its result alone
    // does not tell.
    std::mutex enteredLock;
    std::condition_variable enteredChanged;
    std::vector<ThreadActor*> entered;
    // Builds the call for one writer. self is captured by value because the parameter is gone by
    // the time the actor runs the returned lambda.
    const auto enterAs = [&](ThreadActor* self) {
        return [&, self] {
            const OrnCode code = lock.AcquireExclusive();
            // Taken only after the lock is acquired. A writer blocked while holding this mutex
            // would keep the other from recording its entry.
            std::lock_guard<std::mutex> hold(enteredLock);
            entered.push_back(self);
            enteredChanged.notify_all();
            return code;
        };
    };
    owner.Post([&] { return lock.AcquireExclusive(); });
    ASSERT_EQ(owner.Result(kSafetyMs), rc::Ok);
    w1.Post(enterAs(&w1));
    ASSERT_TRUE(nt::WaitForBlockedWaitersForTesting(1, kSafetyMs));
    w2.Post(enterAs(&w2));
    // Both writers must be waiting before the owner releases; a late one would not test what a
    // release does with two waiters.
    ASSERT_TRUE(nt::WaitForBlockedWaitersForTesting(2, kSafetyMs));
    owner.Post([&] { return lock.Release(); });
    ASSERT_EQ(owner.Result(kSafetyMs), rc::Ok);
    ThreadActor* first = nullptr;
    {
        std::unique_lock<std::mutex> hold(enteredLock);
        // The predicate also covers a writer that recorded itself before this wait began, when the
        // notification has already passed.
        ASSERT_TRUE(enteredChanged.wait_for(hold, std::chrono::milliseconds(kSafetyMs),
                                            [&] { return !entered.empty(); }));
        // One entry is enough: the other writer cannot add itself until this one releases.
        first = entered.front();
    }
    ThreadActor* second = first == &w1 ? &w2 : &w1;
    ASSERT_EQ(first->Result(kSafetyMs), rc::Ok);
    // The other writer is blocked again, and stays out while the first holds it.
    ASSERT_TRUE(nt::WaitForBlockedWaitersForTesting(1, kSafetyMs));
    EXPECT_FALSE(second->Peek().has_value());
    first->Post([&] { return lock.Release(); });
    ASSERT_EQ(first->Result(kSafetyMs), rc::Ok);
    // This is the result of the call posted before the owner's release; it can finish only now
    // that the first writer has left.
    ASSERT_EQ(second->Result(kSafetyMs), rc::Ok);
    second->Post([&] { return lock.Release(); });
    ASSERT_EQ(second->Result(kSafetyMs), rc::Ok);
}

// Twenty concurrent readers: the record array grows to 3 and then by 4.
TEST(OrnRecursiveRwLock, ReaderRecordsGrowForTwentyReaders)
{
    OrnRecursiveRwLock lock;
    ASSERT_EQ(lock.Initialize(), rc::Ok);
    std::vector<std::unique_ptr<ThreadActor>> readers;
    // Capacity after each reader enters, with none released in between. The first reader needs no
    // array; the second makes it 3, which lasts up to i = 3. At i = 4 it becomes 7, at i = 8 it is
    // 11, and i = 16 brings 19, enough for the last reader.
    const std::uint32_t expected[20] = {0,  3,  3,  3,  7,  7,  7,  7,  11, 11,
                                        11, 11, 15, 15, 15, 15, 19, 19, 19, 19};
    for (int i = 0; i < 20; ++i) {
        readers.push_back(std::make_unique<ThreadActor>());
        readers.back()->Post([&] { return lock.AcquireShared(); });
        // Waiting for the result first means the reader has finished entering, so no call is
        // changing the array while its capacity is read.
        ASSERT_EQ(readers.back()->Result(kSafetyMs), rc::Ok) << "reader " << i;
        EXPECT_EQ(lock.ReaderRecordCapacityForTesting(), expected[i]) << "reader " << i;
    }
    ThreadActor writer;
    writer.Post([&] { return lock.AcquireExclusive(); });
    ASSERT_TRUE(nt::WaitForBlockedWaitersForTesting(1, kSafetyMs));
    for (int i = 0; i < 20; ++i) {
        // Checked before each release, so the last check runs with one reader still inside: the
        // writer must wait for all twenty.
        EXPECT_FALSE(writer.Peek().has_value());
        readers[i]->Post([&] { return lock.Release(); });
        ASSERT_EQ(readers[i]->Result(kSafetyMs), rc::Ok);
    }
    ASSERT_EQ(writer.Result(kSafetyMs), rc::Ok);
    writer.Post([&] { return lock.Release(); });
    ASSERT_EQ(writer.Result(kSafetyMs), rc::Ok);
}

} // namespace
