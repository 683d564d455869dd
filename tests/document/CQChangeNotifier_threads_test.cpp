#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/log/OrnLog.h"
#include "DocTestUtil.h"
#include "document/CQChangeNotifier.h"
#include "document/CQDocStore.h"
#include "tests/common/CapturingLogger.h"

using doctest::N;
using doctest::S;
using doctest::U8;

namespace {

using Names = std::multiset<std::string>;

// Records each delivery as the names of the nodes it holds.
class Recorder : public IQChangeListener {
public:
    explicit Recorder(CQDocStore& store) : m_store(store) {}

    OrnCode OnChanges(const CQPendingNodes& nodes) override
    {
        Names names;
        {
            doctest::StoreLock lock(m_store);
            for (const auto& entry : nodes) {
                names.insert(U8(entry.second->name));
            }
        }
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_deliveries.push_back(names);
            m_changed.notify_all();
            // A test may hold the delivery thread inside this call.
            m_changed.wait(lock, [this] { return !m_hold; });
        }
        return rc::Ok;
    }

    // Waits (bounded, as a safety net) until `count` deliveries arrived.
    std::vector<Names> WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_deliveries.size() >= count; });
        return m_deliveries;
    }

    void Hold(bool hold)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = hold;
        m_changed.notify_all();
    }

private:
    CQDocStore& m_store;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Names> m_deliveries;
    bool m_hold = false;
};

class ChangeNotifier : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(store.Status(), rc::Ok);
        ASSERT_EQ(notifier.Status(), rc::Ok);
    }
    void TearDown() override { EXPECT_EQ(notifier.Stop(), rc::Ok); }

    // Applies one change set the way the storage operations do: under the
    // store's section, bracketed by Suspend and Resume.
    template <class F>
    void Apply(F&& change)
    {
        doctest::StoreLock lock(store);
        ASSERT_EQ(notifier.Suspend(), rc::Ok);
        change();
        ASSERT_EQ(notifier.Resume(), rc::Ok);
    }

    // Puts a detached subtree at a path of keys below the root.
    void Put(std::initializer_list<const char16_t*> path, const CQDataNode& value)
    {
        doctest::StoreLock lock(store);
        CQDocNodeRef node = store.root;
        std::vector<const char16_t*> keys(path);
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            auto found = node->children.find(keys[i]);
            if (found == node->children.end()) {
                CQDocNodeRef empty;
                ASSERT_EQ(CQDocNode::Create(empty), rc::Ok);
                ASSERT_EQ(CQDocNode::SetChild(node, keys[i], empty, &found), rc::Ok);
            }
            node = found->second;
        }
        CQDocNodeRef source;
        ASSERT_EQ(CQDocNode::Create(source), rc::Ok);
        ASSERT_EQ(CQDocNode::CopyChildrenFromDataNode(source, value), rc::Ok);
        ASSERT_EQ(CQDocNode::SetChild(node, keys.back(), source), rc::Ok);
    }

    void Remove(std::initializer_list<const char16_t*> path)
    {
        doctest::StoreLock lock(store);
        CQDocNodeRef node = store.root;
        std::vector<const char16_t*> keys(path);
        for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
            node = node->children.at(keys[i]);
        }
        ASSERT_EQ(CQDocNode::RemoveChild(node, node->children.find(keys.back())), rc::Ok);
    }

    CQDocStore store;
    CQChangeNotifier notifier{&store};
    Recorder recorder{store};
};

} // namespace

TEST_F(ChangeNotifier, DeviceSubscriptionSeesDevicesNotTheirValues)
{
    Put({u"qev", u"devices", u"d1"}, N({{u"id", S(u"d1")}, {u"name", S(u"n1")}}));
    ASSERT_EQ(notifier.SubscribeUpdates(N({{u"qev", N({{u"devices", N({{u"*", N()}})}})}}), &recorder),
              rc::Ok);
    ASSERT_EQ(notifier.Start(), rc::Ok);

    Apply([&] { Put({u"qev", u"devices", u"d1", u"name"}, S(u"n2")); }); // a value inside: not told
    Apply([&] { Put({u"qev", u"devices", u"d2"}, N({{u"id", S(u"d2")}})); });
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<Names>{{"d2"}}));
    Apply([&] { Put({u"qev", u"devices", u"d1"}, N({{u"id", S(u"d1")}})); });
    EXPECT_EQ(recorder.WaitFor(2), (std::vector<Names>{{"d2"}, {"d1"}}));
}

TEST_F(ChangeNotifier, SubscriptionBeforePathExistsIsToldLater)
{
    ASSERT_EQ(notifier.SubscribeUpdates(N({{u"qev", N({{u"a", N({{u"b", N()}})}})}}), &recorder), rc::Ok);
    ASSERT_EQ(notifier.Start(), rc::Ok);
    Apply([&] { Put({u"qev", u"a", u"b"}, S(u"x")); });
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<Names>{{"b"}}));
}

TEST_F(ChangeNotifier, NodeChangedTwiceInOneBracketIsDeliveredOnce)
{
    ASSERT_EQ(notifier.SubscribeUpdates(N({{u"qev", N({{u"*", N()}})}}), &recorder), rc::Ok);
    ASSERT_EQ(notifier.Start(), rc::Ok);
    Apply([&] {
        Put({u"qev", u"k"}, S(u"1"));
        Put({u"qev", u"k"}, S(u"2"));
    });
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<Names>{{"k"}}));
}

TEST_F(ChangeNotifier, ChangeOutsideBracketWaitsForNextBracket)
{
    ASSERT_EQ(notifier.SubscribeUpdates(N({{u"qev", N({{u"*", N()}})}}), &recorder), rc::Ok);
    ASSERT_EQ(notifier.Start(), rc::Ok);
    Put({u"qev", u"early"}, N());
    Apply([&] { Put({u"qev", u"late"}, N()); });
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<Names>{{"early", "late"}}));
}

TEST_F(ChangeNotifier, FlushDuringPassRunsOneMorePassUnlessSuspended)
{
    ASSERT_EQ(notifier.SubscribeUpdates(N({{u"qev", N({{u"*", N()}})}}), &recorder), rc::Ok);
    ASSERT_EQ(notifier.Start(), rc::Ok);
    recorder.Hold(true);
    Apply([&] { Put({u"qev", u"a"}, N()); });
    recorder.WaitFor(1); // the delivery thread is now inside the pass
    Apply([&] { Put({u"qev", u"b"}, N()); });
    recorder.Hold(false);
    EXPECT_EQ(recorder.WaitFor(2), (std::vector<Names>{{"a"}, {"b"}}));

    // Same again, but a new suspension begins before the pass ends: the
    // flushed nodes wait for the end of that suspension and go out with it.
    recorder.Hold(true);
    Apply([&] { Put({u"qev", u"c"}, N()); });
    recorder.WaitFor(3);
    Apply([&] { Put({u"qev", u"d"}, N()); });
    {
        doctest::StoreLock lock(store);
        ASSERT_EQ(notifier.Suspend(), rc::Ok);
        Put({u"qev", u"e"}, N());
    }
    recorder.Hold(false);
    {
        doctest::StoreLock lock(store);
        ASSERT_EQ(notifier.Resume(), rc::Ok);
    }
    EXPECT_EQ(recorder.WaitFor(4), (std::vector<Names>{{"a"}, {"b"}, {"c"}, {"d", "e"}}));
}

TEST_F(ChangeNotifier, IdIsIgnoredOnlyBesideOtherPatternChildren)
{
    Recorder idOnly(store);
    ASSERT_EQ(notifier.SubscribeUpdates(
                  N({{u"qev", N({{u"e", N({{u"id", N({{u"*", N()}})}, {u"name", N({{u"*", N()}})}})}})}}),
                  &recorder),
              rc::Ok);
    ASSERT_EQ(notifier.SubscribeUpdates(N({{u"qev", N({{u"e", N({{u"id", N({{u"*", N()}})}})}})}}), &idOnly),
              rc::Ok);
    ASSERT_EQ(notifier.Start(), rc::Ok);
    Apply([&] { Put({u"qev", u"e"}, N({{u"id", S(u"idvalue")}, {u"name", S(u"namevalue")}})); });
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<Names>{{"namevalue"}}));
    EXPECT_EQ(idOnly.WaitFor(1), (std::vector<Names>{{"idvalue"}}));
}

TEST_F(ChangeNotifier, ListenerSubscribedTwiceGetsEachNodeOnce)
{
    const CQDataNode pattern = N({{u"qev", N({{u"*", N()}})}});
    ASSERT_EQ(notifier.SubscribeUpdates(pattern, &recorder), rc::Ok);
    ASSERT_EQ(notifier.SubscribeUpdates(pattern, &recorder), rc::Ok);
    ASSERT_EQ(notifier.Start(), rc::Ok);
    Apply([&] { Put({u"qev", u"x"}, N()); });
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<Names>{{"x"}}));
}

TEST_F(ChangeNotifier, RemovalsAreToldForEveryMatchingExistingNode)
{
    // Existing devices, subscribed afterwards: each device's name node gets
    // the position, not only the first device's.
    Put({u"qev", u"devices", u"d1"}, N({{u"name", S(u"n1")}}));
    Put({u"qev", u"devices", u"d2"}, N({{u"name", S(u"n2")}}));
    ASSERT_EQ(notifier.SubscribeRemovals(N({{u"qev", N({{u"devices", N({{u"*", N({{u"name", N()}})}})}})}}),
                                         &recorder),
              rc::Ok);
    ASSERT_EQ(notifier.Start(), rc::Ok);
    Apply([&] {
        Remove({u"qev", u"devices", u"d1"});
        Remove({u"qev", u"devices", u"d2"});
    });
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<Names>{{"name", "name"}}));
}

TEST_F(ChangeNotifier, BatchesFlushedBeforeStartAreAllDelivered)
{
    ASSERT_EQ(notifier.SubscribeUpdates(N({{u"qev", N({{u"*", N()}})}}), &recorder), rc::Ok);
    Apply([&] { Put({u"qev", u"first"}, N()); });
    Apply([&] { Put({u"qev", u"second"}, N()); });
    ASSERT_EQ(notifier.Start(), rc::Ok);
    EXPECT_EQ(recorder.WaitFor(1), (std::vector<Names>{{"first", "second"}}));
}

TEST_F(ChangeNotifier, BatchHookBracketsEachPass)
{
    struct Hook : IQChangeBatchHook {
        std::atomic<int> begins{0};
        std::atomic<int> ends{0};
        void OnBatchBegin() override { ++begins; }
        void OnBatchEnd() override { ++ends; }
    } hook;
    ASSERT_EQ(notifier.SetBatchHook(&hook), rc::Ok);
    ASSERT_EQ(notifier.SubscribeUpdates(N({{u"qev", N({{u"*", N()}})}}), &recorder), rc::Ok);
    ASSERT_EQ(notifier.Start(), rc::Ok);
    Apply([&] { Put({u"qev", u"x"}, N()); });
    recorder.WaitFor(1);
    ASSERT_EQ(notifier.Stop(), rc::Ok);
    EXPECT_EQ(hook.begins.load(), 1);
    EXPECT_EQ(hook.ends.load(), 1);
    ASSERT_EQ(notifier.SetBatchHook(nullptr), rc::Ok);
}

TEST_F(ChangeNotifier, UnbalancedResumeAndBadArgumentsAreRefused)
{
    EXPECT_EQ(notifier.Resume(), rc::WrongState);
    EXPECT_EQ(notifier.SubscribeUpdates(N({{u"qev", N()}}), nullptr), rc::BadArgument);
    CQChangeNotifier orphan(nullptr);
    EXPECT_EQ(orphan.Status(), rc::BadArgument);
    EXPECT_EQ(orphan.Start(), rc::BadArgument);
    ASSERT_EQ(notifier.Start(), rc::Ok);
    EXPECT_EQ(notifier.Start(), rc::AlreadyOpened);
    EXPECT_EQ(notifier.Stop(), rc::Ok);
    EXPECT_EQ(notifier.Stop(), rc::Ok);
}

// Start and Stop at info level, subscriptions and brackets at verbose level,
// failures at error level with their code.
TEST(ChangeNotifierLogging, StartStopBracketsAndFailuresAreLogged)
{
    CapturingLogger logger(kOrnLogLevelVerbose);
    CQDocStore store;
    Recorder recorder(store);
    CQChangeNotifier notifier(&store, &logger);
    EXPECT_EQ(notifier.SubscribeUpdates(N({{u"qev", N()}}), nullptr), rc::BadArgument);
    EXPECT_EQ(notifier.SubscribeUpdates(N({{u"qev", N()}}), &recorder), rc::Ok);
    EXPECT_EQ(notifier.Resume(), rc::WrongState);
    ASSERT_EQ(notifier.Suspend(), rc::Ok);
    ASSERT_EQ(notifier.Resume(), rc::Ok);
    ASSERT_EQ(notifier.Start(), rc::Ok);
    EXPECT_EQ(notifier.Start(), rc::AlreadyOpened);
    ASSERT_EQ(notifier.Stop(), rc::Ok);

    std::vector<std::pair<std::int32_t, OrnCode>> got;
    for (const CapturingLogger::Record& r : logger.Records()) {
        OrnCode code = 0;
        for (const OrnLogArg& item : r.items) {
            if (item.type == kOrnLogArgResult) {
                code = item.i32;
            }
        }
        got.emplace_back(r.level, code);
    }
    const std::vector<std::pair<std::int32_t, OrnCode>> expected = {
        {kOrnLogLevelVerbose, 0}, {kOrnLogLevelError, rc::BadArgument},   // refused subscription
        {kOrnLogLevelVerbose, 0},                                         // subscription
        {kOrnLogLevelVerbose, 0}, {kOrnLogLevelError, rc::WrongState},    // unbalanced Resume
        {kOrnLogLevelVerbose, 0}, {kOrnLogLevelVerbose, 0},               // Suspend, Resume
        {kOrnLogLevelInfo, 0},                                            // Start
        {kOrnLogLevelInfo, 0},    {kOrnLogLevelError, rc::AlreadyOpened}, // second Start
        {kOrnLogLevelInfo, 0},                                            // Stop
    };
    EXPECT_EQ(got, expected);
}

// Counts, per listener, the deliveries of each node name ("<writer>.<n>":
// the n-th change set of a writer), in delivery order, and notes at once when
// a delivery carries a change set older than one delivered before it.
class SequenceListener : public IQChangeListener {
public:
    explicit SequenceListener(CQDocStore& store) : m_store(store) {}

    OrnCode OnChanges(const CQPendingNodes& nodes) override
    {
        std::vector<std::string> names;
        {
            doctest::StoreLock lock(m_store);
            for (const auto& entry : nodes) {
                names.push_back(U8(entry.second->name));
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<std::string, int> newest;
        for (const std::string& name : names) {
            m_delivered.emplace_back(name, m_deliveries);
            const std::size_t dot = name.find('.');
            const std::string writer = name.substr(0, dot);
            const int n = std::stoi(name.substr(dot + 1));
            const auto before = m_newestBefore.find(writer);
            if (before != m_newestBefore.end() && n <= before->second) {
                m_overtaken = true;
            }
            int& top = newest.try_emplace(writer, n).first->second;
            top = std::max(top, n);
        }
        for (const auto& [writer, n] : newest) {
            int& top = m_newestBefore.try_emplace(writer, n).first->second;
            top = std::max(top, n);
        }
        ++m_deliveries;
        m_changed.notify_all();
        return rc::Ok;
    }

    // Waits (bounded, as a safety net) until `count` nodes were delivered;
    // false at once when a change set was overtaken, since waiting longer
    // cannot mend that.
    bool WaitForNodes(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return m_overtaken || m_delivered.size() >= count; }) &&
               !m_overtaken;
    }

    // (name, index of the delivery that carried it), in delivery order.
    std::vector<std::pair<std::string, std::size_t>> Delivered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delivered;
    }

private:
    CQDocStore& m_store;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, std::size_t>> m_delivered;
    std::size_t m_deliveries = 0;
    // Per writer, the newest change set of the deliveries so far.
    std::map<std::string, int> m_newestBefore;
    bool m_overtaken = false;
};

std::u16string SequenceName(int writer, int n)
{
    const std::string text = std::to_string(writer) + "." + std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

// Checks that each writer's change sets 0 .. count-1 arrived exactly once and
// that none arrived in an earlier delivery than a change set made before it.
void ExpectEachOnceInOrder(const std::vector<std::pair<std::string, std::size_t>>& delivered,
                           const std::vector<int>& counts)
{
    std::map<std::string, std::size_t> deliveryOf;
    for (const auto& [name, delivery] : delivered) {
        EXPECT_TRUE(deliveryOf.emplace(name, delivery).second) << name << " delivered twice";
    }
    for (std::size_t w = 0; w < counts.size(); ++w) {
        std::size_t previous = 0;
        for (int n = 0; n < counts[w]; ++n) {
            const std::u16string wide = SequenceName(static_cast<int>(w), n);
            const auto found = deliveryOf.find(std::string(wide.begin(), wide.end()));
            ASSERT_NE(found, deliveryOf.end()) << "change set " << w << "." << n << " never delivered";
            ASSERT_GE(found->second, previous) << "change set " << w << "." << n << " overtaken";
            previous = found->second;
        }
    }
}

// Writers apply bursts of uneven size at once, then all fall silent
// until everything went out. The change sets are numbered in the order they
// are applied (under the store's section), so each delivery must carry newer
// sets than every delivery before it. A flush that lands between the delivery
// thread's wake-up and the start of its pass sends the batch just handed over
// after a newer one, or leaves it waiting through the silence for a change
// that never comes; uneven bursts from two threads open that gap often.
TEST_F(ChangeNotifier, BurstsThenSilenceDeliverEveryBatchInOrder)
{
    // Two writers open the gap more often per round than three, whose
    // bursts mostly queue on the store's section.
    constexpr int kWriters = 2;
    constexpr int kRounds = 400;
    constexpr unsigned kLongestBurst = 13;
    SequenceListener listener(store);
    ASSERT_EQ(notifier.SubscribeUpdates(N({{u"qev", N({{u"*", N()}})}}), &listener), rc::Ok);
    ASSERT_EQ(notifier.Start(), rc::Ok);

    int applied = 0; // changed under the store's section only
    std::atomic<bool> failed{false};
    int failedRound = -1;
    int round = 0;
    // Runs once all writers ended their burst and before any goes on.
    auto silence = [&]() noexcept {
        if (!failed && !listener.WaitForNodes(static_cast<std::size_t>(applied))) {
            failed = true;
            failedRound = round;
        }
        ++round;
    };
    std::barrier pause(kWriters, silence);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            std::uint32_t seed = 0x9E3779B9u * static_cast<std::uint32_t>(w + 1);
            for (int r = 0; r < kRounds && !failed; ++r) {
                seed = seed * 1664525u + 1013904223u;
                const unsigned burst = 1 + (seed >> 16) % kLongestBurst;
                for (unsigned i = 0; i < burst; ++i) {
                    Apply([&] { Put({u"qev", SequenceName(0, applied++).c_str()}, N()); });
                }
                pause.arrive_and_wait();
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    ASSERT_EQ(notifier.Stop(), rc::Ok);
    EXPECT_FALSE(failed) << "round " << failedRound << ": a batch was overtaken or waits for a later change";
    ExpectEachOnceInOrder(listener.Delivered(), {applied});
}

// Subscribing, applying and delivering at once, with removed nodes freed on
// the delivery thread while other threads change the tree: every change set
// reaches every listener subscribed before it began, once and in each
// writer's order.
TEST_F(ChangeNotifier, StressSubscribeApplyDeliver)
{
    constexpr int kWriters = 3;
    constexpr int kSets = 200;
    constexpr std::size_t kListeners = 6;
    std::vector<std::unique_ptr<SequenceListener>> listeners;
    for (std::size_t i = 0; i < kListeners; ++i) {
        listeners.push_back(std::make_unique<SequenceListener>(store));
    }
    const CQDataNode pattern = N({{u"qev", N({{u"*", N()}})}});
    // The first listener is there from the start and must see everything.
    ASSERT_EQ(notifier.SubscribeUpdates(pattern, listeners[0].get()), rc::Ok);
    ASSERT_EQ(notifier.Start(), rc::Ok);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int n = 0; n < kSets; ++n) {
                Apply([&] {
                    // Each set adds its own node and removes the one made two
                    // sets before, whose last reference may then go on the
                    // delivery thread.
                    Put({u"qev", SequenceName(w, n).c_str()}, N({{u"v", S(u"x")}}));
                    if (n >= 2) {
                        Remove({u"qev", SequenceName(w, n - 2).c_str()});
                    }
                });
            }
        });
    }
    std::thread subscriber([&] {
        for (std::size_t i = 1; i < listeners.size(); ++i) {
            EXPECT_EQ(i % 2 ? notifier.SubscribeUpdates(pattern, listeners[i].get())
                            : notifier.SubscribeRemovals(pattern, listeners[i].get()),
                      rc::Ok);
            std::this_thread::yield();
        }
    });
    for (auto& t : writers) {
        t.join();
    }
    subscriber.join();
    ASSERT_TRUE(listeners[0]->WaitForNodes(static_cast<std::size_t>(kWriters * kSets)));
    ASSERT_EQ(notifier.Stop(), rc::Ok);
    ExpectEachOnceInOrder(listeners[0]->Delivered(), std::vector<int>(kWriters, kSets));
    // The late listeners see each node at most once, in delivery order too.
    for (std::size_t i = 1; i < listeners.size(); ++i) {
        SCOPED_TRACE(i);
        std::map<std::string, int> seen;
        for (const auto& entry : listeners[i]->Delivered()) {
            EXPECT_EQ(++seen[entry.first], 1) << entry.first;
        }
    }
}

TEST(ChangeNotifierLifetime, TreeChangesAfterTheNotifierIsGoneTellNobody)
{
    CQDocStore store;
    Recorder recorder(store);
    {
        CQChangeNotifier notifier(&store);
        ASSERT_EQ(notifier.SubscribeUpdates(N({{u"qev", N({{u"*", N()}})}}), &recorder), rc::Ok);
        ASSERT_EQ(notifier.SubscribeRemovals(N({{u"qev", N({{u"*", N()}})}}), &recorder), rc::Ok);
        ASSERT_EQ(notifier.Start(), rc::Ok);
        // Destroyed while its thread runs: the destructor stops it.
    }
    doctest::StoreLock lock(store);
    CQDocNodeRef empty;
    ASSERT_EQ(CQDocNode::Create(empty), rc::Ok);
    CQDocNodeMap::iterator qev;
    ASSERT_EQ(CQDocNode::SetChild(store.root, u"qev", empty, &qev), rc::Ok);
    ASSERT_EQ(CQDocNode::SetChild(qev->second, u"x", empty), rc::Ok);
    ASSERT_EQ(CQDocNode::RemoveChild(qev->second, qev->second->children.find(u"x")), rc::Ok);
}
