/*
 * Runs OrnBaseSubscriptionList under real threads to pin down what a release promises: it waits
 * for a callback in flight on another thread, does not wait for itself, and lets no callback run
 * once it has returned. Most tests hold a callback at a gate, release its subscription from
 * elsewhere and watch the order of events through Flag objects. Another runs many short
 * subscriptions against a constant stream of notifications. Callbacks given to Add are driven by
 * Notify, and plain targets given to AddTarget by CallEach.
 */
#include "platform/framework/base/OrnBaseSubscriptionList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A flag that threads wait for with a deadline.
class Flag {
public:
    void Set()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_set = true;
        // Notifying under the lock keeps a woken waiter from returning, and perhaps destroying the
        // Flag, before this call is over.
        m_cv.notify_all();
    }
    bool Wait(std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate covers a Set that came before the wait as well as spurious wakeups. The
        // result is false only if the flag is still unset at the deadline.
        return m_cv.wait_for(lock, limit, [this] { return m_set; });
    }
    bool IsSet()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_set;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_set = false;
};

TEST(OrnBaseSubscriptionListThreads, ReleaseWaitsForTheCallbackInFlight)
{
    auto list = OrnBaseSubscriptionList::Create();
    Flag entered;
    Flag gate;
    Flag released;
    std::atomic<bool> releasedWhileRunning{false};
    IFwRefCounted* sub = nullptr;
    ASSERT_EQ(list->Add(
                  [&] {
                      entered.Set();
                      gate.Wait();
                      // Read after the gate opens but still inside the callback: a release that
                      // came back too early would have set the flag by now.
                      releasedWhileRunning = released.IsSet();
                  },
                  &sub),
              fwrc::Ok);
    // Notify has to return while the callback is still held, because this same thread opens the
    // gate further down.
    list->Notify();
    ASSERT_TRUE(entered.Wait());
    std::thread releaser([&] {
        sub->Release();
        released.Set();
    });
    // The release has unlinked the entry; it must now be waiting.
    while (list->Count() != 0) {
        std::this_thread::yield();
    }
    // A slow machine can let an early return slip past these 200 ms, but it cannot make a correct
    // release fail here.
    EXPECT_FALSE(released.Wait(200ms)) << "release returned while its callback was running";
    gate.Set();
    releaser.join();
    EXPECT_TRUE(released.IsSet());
    EXPECT_FALSE(releasedWhileRunning.load());
}

TEST(OrnBaseSubscriptionListThreads, ReleaseWaitsForACallEachInFlightOnAnotherThread)
{
    auto list = OrnBaseSubscriptionList::Create();
    int target = 0;
    IFwRefCounted* sub = nullptr;
    ASSERT_EQ(list->AddTarget(&target, &sub), fwrc::Ok);
    Flag entered;
    Flag gate;
    Flag released;
    std::atomic<bool> releasedWhileRunning{false};
    std::atomic<int> calls{0};
    // CallEach gets a thread of its own, since its callback blocks at the gate and the main thread
    // must stay free to open it.
    std::thread caller([&] {
        list->CallEach([&](void* t) {
            EXPECT_EQ(t, &target);
            ++calls;
            entered.Set();
            gate.Wait();
            releasedWhileRunning = released.IsSet();
        });
    });
    ASSERT_TRUE(entered.Wait());
    std::thread releaser([&] {
        sub->Release();
        released.Set();
    });
    while (list->Count() != 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(released.Wait(200ms)) << "release returned while a call was in flight";
    gate.Set();
    releaser.join();
    caller.join();
    EXPECT_FALSE(releasedWhileRunning.load());
    // Unsubscribed targets are not called again.
    list->CallEach([&](void*) { ++calls; });
    // The one call is the gated one; the CallEach after the release found no target.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(list->AddTarget(nullptr, &sub), fwrc::BadArgument);
}

TEST(OrnBaseSubscriptionListThreads, ReleaseFromInsideTheCallbackIsDeferredAndFinal)
{
    auto list = OrnBaseSubscriptionList::Create();
    std::atomic<int> calls{0};
    Flag done;
    IFwRefCounted* sub = nullptr;
    ASSERT_EQ(list->Add(
                  [&] {
                      ++calls;
                      // Add has filled in sub before the first Notify, so the callback can use it.
                      // A release that waited for running callbacks here would wait for its own
                      // caller and never end.
                      sub->Release(); // must not wait for itself
                      done.Set();
                  },
                  &sub),
              fwrc::Ok);
    // A second subscriber shows when later deliveries have run.
    Flag later;
    std::atomic<int> laterCalls{0};
    IFwRefCounted* witness = nullptr;
    ASSERT_EQ(list->Add(
                  [&] {
                      if (++laterCalls == 2) {
                          later.Set();
                      }
                  },
                  &witness),
              fwrc::Ok);
    list->Notify();
    ASSERT_TRUE(done.Wait());
    list->Notify();
    ASSERT_TRUE(later.Wait());
    // The second Notify reached the witness, whose count went from 1 to 2, but not the released
    // callback, which stays at 1.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(list->Count(), 1u);
    witness->Release();
    EXPECT_EQ(list->Count(), 0u);
}

TEST(OrnBaseSubscriptionListThreads, NoCallbackRunsAfterReleaseReturns)
{
    // Sinks are freed right after their release: ASan reports any late call.
    struct Sink {
        std::atomic<int> calls{0};
    };
    auto list = OrnBaseSubscriptionList::Create();
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
        while (!stop) {
            list->Notify();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto sink = std::make_unique<Sink>();
                IFwRefCounted* sub = nullptr;
                Sink* raw = sink.get();
                // The callback holds a bare pointer, so the subscription does not keep the sink
                // alive.
                ASSERT_EQ(list->Add([raw] { ++raw->calls; }, &sub), fwrc::Ok);
                list->Notify();
                // This release is the only thing between a running callback and the freed sink,
                // while the notifier and three other workers keep notifying.
                sub->Release();
                sink.reset();
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    // Stopped only after the workers have joined, so that notifications overlap their releases to
    // the end.
    stop = true;
    notifier.join();
    EXPECT_EQ(list->Count(), 0u);
}

TEST(OrnBaseSubscriptionListThreads, EverySubscriberHearsANotificationMadeAfterItSubscribed)
{
    auto list = OrnBaseSubscriptionList::Create();
    constexpr int kSubscribers = 8;
    // Sized once and never grown: a Flag holds a mutex and can be neither copied nor moved.
    std::vector<Flag> heard(kSubscribers);
    std::vector<IFwRefCounted*> subs(kSubscribers, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSubscribers; ++i) {
        threads.emplace_back([&, i] {
            ASSERT_EQ(list->Add([&heard, i] { heard[i].Set(); }, &subs[i]), fwrc::Ok);
            // Each thread notifies after its own Add, so even the last subscriber has at least one
            // notification that follows its subscription.
            list->Notify();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < kSubscribers; ++i) {
        EXPECT_TRUE(heard[i].Wait()) << i;
        subs[i]->Release();
    }
    IFwRefCounted* none = nullptr;
    EXPECT_EQ(list->Add({}, &none), fwrc::BadArgument);
    EXPECT_EQ(none, nullptr);
}

} // namespace
