// Contract of the message-dispatcher stand-in: a broker in this process,
// clients in this process and in separate peer processes.
#include "platform/framework/msgdisp/OrnMsgAbortFlag.h"
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "platform/framework/msgdisp/OrnMsgConnection.h"
#include "platform/framework/msgdisp/OrnMsgFrame.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"
#include "tests/common/PeerProcess.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ornmsg;

namespace {

// Safety net only: every wait below ends as soon as its condition holds.
constexpr auto kSafety = std::chrono::seconds(10);

template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    ~Ref() { reset(); }
    T** put() { return &p; }
    T* operator->() const { return p; }
    T* get() const { return p; }
    void reset()
    {
        if (p != nullptr) {
            std::exchange(p, nullptr)->Release();
        }
    }
};

std::string Hex(const Guid& g)
{
    std::string s;
    char b[3];
    const auto* p = reinterpret_cast<const std::uint8_t*>(&g);
    for (int i = 0; i < 16; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

struct Message {
    std::uint32_t address;
    Guid sender;
    std::string bytes;
};

class Recorder final : public IOrnMsgReceiver {
public:
    void OnMessage(std::uint32_t address, const Guid* sender, const ConstBytes* bytes) override
    {
        std::lock_guard<std::mutex> g(lock);
        got.push_back({address, *sender, std::string(static_cast<const char*>(bytes->data), bytes->size)});
        cv.notify_all();
    }
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kSafety, [&] { return got.size() >= n; });
    }
    std::vector<Message> Got()
    {
        std::lock_guard<std::mutex> g(lock);
        return got;
    }

private:
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Message> got;
};

struct Event {
    int kind;
    Guid id;
};

class EventRecorder final : public IOrnMsgConnectionSink {
public:
    void OnEvent0(const Guid* id) override { Add(0, *id); }
    void OnConnectionChanged(const Guid* id) override { Add(2, *id); }
    void OnConnectionGone(const Guid* id) override { Add(1, *id); }

    bool WaitFor(int kind, const Guid& id)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kSafety, [&] { return Has(kind, id); });
    }
    bool WaitForCount(int kind, const Guid& id, std::size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kSafety, [&] {
            std::size_t seen = 0;
            for (const auto& e : events) {
                seen += e.kind == kind && e.id == id;
            }
            return seen >= n;
        });
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> g(lock);
        return events;
    }

private:
    void Add(int kind, const Guid& id)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back({kind, id});
        cv.notify_all();
    }
    bool Has(int kind, const Guid& id)
    {
        for (const auto& e : events) {
            if (e.kind == kind && e.id == id) {
                return true;
            }
        }
        return false;
    }
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Event> events;
};

class CloseRecorder final : public IOrnMsgChannelSink {
public:
    void OnChannelClosed() override
    {
        std::lock_guard<std::mutex> g(lock);
        ++closed;
        cv.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kSafety, [&] { return closed > 0; });
    }

    std::mutex lock;
    std::condition_variable cv;
    int closed = 0;
};

class Targets final : public IOrnMsgTargets {
public:
    std::vector<Guid> ids;
    std::vector<AddressPair> pairs;
    std::int32_t GetConnections(std::vector<Guid>& out) override
    {
        out.insert(out.end(), ids.begin(), ids.end());
        return 0;
    }
    std::int32_t GetAddresses(std::vector<AddressPair>& out) override
    {
        out.insert(out.end(), pairs.begin(), pairs.end());
        return 0;
    }
    std::int32_t GetSecondConnections(std::vector<Guid>&) override { return 0; }
};

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        broker = std::make_unique<OrnMsgBroker>(OrnMsgBroker::Options{dir.Path() + "/run/msgdisp", {}});
        ASSERT_EQ(broker->Start(), 0);
        ASSERT_EQ(OrnMsgCreateDispatcher(broker->SocketPath().c_str(), dispatcher.put()), 0);
    }

    void Open(Ref<IOrnMsgChannel>& ch, const char16_t* name = u"Qev")
    {
        std::u16string n(name);
        ASSERT_EQ(dispatcher->OpenChannel(ch.put(), n.data(), n.size(), 300, nullptr, 1), 0);
    }
    void OpenMonitor(Ref<IOrnMsgChannelMonitor>& m)
    {
        ASSERT_EQ(dispatcher->OpenChannelMonitor(m.put(), u"Qev", 3), 0);
    }
    std::int32_t SendFrom(IOrnMsgChannel* ch, std::uint32_t address, const std::string& payload,
                          IOrnMsgTargets* targets, std::vector<Guid>* delivered)
    {
        Ref<IOrnMsgSender> s;
        std::int32_t rc = ch->CreateSender(s.put(), address);
        if (rc >= 0) {
            rc = s->SetPayload({payload.data(), payload.size()});
        }
        return rc < 0 ? rc : s->Send(targets, 5000, delivered, nullptr, 5000);
    }
    std::vector<std::uint32_t> Addresses(IOrnMsgChannelMonitor* m, const Guid& id, std::int32_t* rc = nullptr)
    {
        std::vector<std::uint32_t> out;
        const std::int32_t r = m->GetConnectionAddresses(&id, out, 5000, nullptr);
        if (rc != nullptr) {
            *rc = r;
        }
        return out;
    }

    TempDir dir;
    std::unique_ptr<OrnMsgBroker> broker;
    Ref<IOrnMsgDispatcher> dispatcher;
};

TEST_F(DispatcherTest, ChannelsHaveDistinctIdsAndTheirName)
{
    Ref<IOrnMsgChannel> a, b;
    Open(a);
    Open(b);
    EXPECT_NE(Hex(*a->GetConnectionId()), Hex(*b->GetConnectionId()));
    EXPECT_EQ(std::u16string(a->GetName()), u"Qev");

    // A second dispatcher object in the same process works alongside.
    Ref<IOrnMsgDispatcher> other;
    ASSERT_EQ(OrnMsgCreateDispatcher(broker->SocketPath().c_str(), other.put()), 0);
    Ref<IOrnMsgChannel> c;
    ASSERT_EQ(other->OpenChannel(c.put(), u"Qev", 3, 300, nullptr, 1), 0);
    Recorder rec;
    Ref<IOrnMsgHandle> h;
    ASSERT_EQ(c->Listen(12426, &rec, h.put(), 5000, nullptr), 0);
    std::vector<Guid> delivered;
    ASSERT_EQ(SendFrom(a.get(), 12426, "x", nullptr, &delivered), 0);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], *c->GetConnectionId());
    ASSERT_TRUE(rec.WaitFor(1));
}

TEST_F(DispatcherTest, DeliversToListenersThatMatchTheTargets)
{
    Ref<IOrnMsgChannel> sender, l1, l2, deaf, elsewhere;
    Open(sender);
    Open(l1);
    Open(l2);
    Open(deaf);
    Open(elsewhere, u"Other");
    Recorder r1, r2, rDeaf, rElse;
    Ref<IOrnMsgHandle> h1, h2, hPeer, hDeaf, hElse;
    ASSERT_EQ(l1->Listen(12426, &r1, h1.put(), 5000, nullptr), 0);
    ASSERT_EQ(l2->Listen(12426, &r2, h2.put(), 5000, nullptr), 0);
    ASSERT_EQ(l2->Listen(100, &r2, hPeer.put(), 5000, nullptr), 0);
    ASSERT_EQ(deaf->Listen(7, &rDeaf, hDeaf.put(), 5000, nullptr), 0);
    ASSERT_EQ(elsewhere->Listen(12426, &rElse, hElse.put(), 5000, nullptr), 0);
    const Guid id1 = *l1->GetConnectionId(), id2 = *l2->GetConnectionId();

    Targets byId;
    byId.ids = {id2};
    Targets byPeer;
    byPeer.pairs = {{100, 0xFFFFFFFFu}};
    Targets anyone;
    anyone.pairs = {{0, 0xFFFFFFFFu}};
    Targets nobody;
    struct Case {
        const char* name;
        IOrnMsgTargets* targets;
        std::set<std::string> expected;
    } cases[] = {
        {"no targets", nullptr, {Hex(id1), Hex(id2)}},
        {"by connection id", &byId, {Hex(id2)}},
        {"by peer address", &byPeer, {Hex(id2)}},
        {"pair with address 0", &anyone, {Hex(id1), Hex(id2)}},
        {"empty targets", &nobody, {}},
    };
    std::size_t n1 = 0, n2 = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Guid> delivered;
        ASSERT_EQ(SendFrom(sender.get(), 12426, c.name, c.targets, &delivered), 0);
        std::set<std::string> got;
        for (const auto& g : delivered) {
            got.insert(Hex(g));
        }
        EXPECT_EQ(got, c.expected);
        n1 += c.expected.count(Hex(id1));
        n2 += c.expected.count(Hex(id2));
        ASSERT_TRUE(r1.WaitFor(n1));
        ASSERT_TRUE(r2.WaitFor(n2));
    }
    // What arrived carries the sender's connection id and the bytes.
    auto got = r2.Got();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].bytes, "by connection id");
    EXPECT_EQ(got[1].address, 12426u);
    EXPECT_EQ(got[1].sender, *sender->GetConnectionId());
    EXPECT_EQ(r1.Got().size(), 2u);
    EXPECT_TRUE(rDeaf.Got().empty());
    EXPECT_TRUE(rElse.Got().empty());
}

TEST_F(DispatcherTest, ListenersOfOneAddressShareItUntilTheLastGoes)
{
    Ref<IOrnMsgChannel> ch, sender;
    Open(ch);
    Open(sender);
    Ref<IOrnMsgChannelMonitor> mon;
    OpenMonitor(mon);
    Recorder a, b;
    Ref<IOrnMsgHandle> ha, hb;
    ASSERT_EQ(ch->Listen(8888, &a, ha.put(), 5000, nullptr), 0);
    ASSERT_EQ(ch->Listen(8888, &b, hb.put(), 5000, nullptr), 0);
    ASSERT_EQ(SendFrom(sender.get(), 8888, "both", nullptr, nullptr), 0);
    ASSERT_TRUE(a.WaitFor(1));
    ASSERT_TRUE(b.WaitFor(1));

    ha.reset();
    EXPECT_EQ(Addresses(mon.get(), *ch->GetConnectionId()), std::vector<std::uint32_t>{8888});
    std::vector<Guid> delivered;
    ASSERT_EQ(SendFrom(sender.get(), 8888, "b only", nullptr, &delivered), 0);
    EXPECT_EQ(delivered.size(), 1u);
    ASSERT_TRUE(b.WaitFor(2));
    EXPECT_EQ(a.Got().size(), 1u);

    hb.reset();
    EXPECT_TRUE(Addresses(mon.get(), *ch->GetConnectionId()).empty());
    delivered.clear();
    ASSERT_EQ(SendFrom(sender.get(), 8888, "nobody", nullptr, &delivered), 0);
    EXPECT_TRUE(delivered.empty());
}

// An address whose last listener leaves is kept at the broker for a short
// grace time: listened again meanwhile (as a call's reply address is for each
// request) it costs nobody an event; left alone it is given up, and another
// process's monitor hears so. This process's own monitor never sees it.
TEST_F(DispatcherTest, AnAddressGivenUpIsRetiredAfterAGraceTimeUnlessListenedAgain)
{
    Ref<IOrnMsgDispatcher> other; // stands for another process
    ASSERT_EQ(OrnMsgCreateDispatcher(broker->SocketPath().c_str(), other.put()), 0);
    Ref<IOrnMsgChannelMonitor> watcher;
    ASSERT_EQ(other->OpenChannelMonitor(watcher.put(), u"Qev", 3), 0);
    EventRecorder events;
    Ref<IOrnMsgHandle> sub;
    ASSERT_EQ(watcher->Subscribe(&events, sub.put()), 0);

    Ref<IOrnMsgChannel> ch;
    Open(ch);
    const Guid id = *ch->GetConnectionId();
    ASSERT_TRUE(events.WaitFor(0, id));
    Recorder r;
    Ref<IOrnMsgHandle> h;
    ASSERT_EQ(ch->Listen(4242, &r, h.put(), 5000, nullptr), 0);
    ASSERT_TRUE(events.WaitFor(2, id));

    // Released and listened again at once, three times: no event.
    for (int i = 0; i < 3; ++i) {
        h.reset();
        ASSERT_EQ(ch->Listen(4242, &r, h.put(), 5000, nullptr), 0);
    }
    // Released for good: given up after the grace time.
    h.reset();
    ASSERT_TRUE(events.WaitForCount(2, id, 2));
    std::vector<std::uint32_t> left;
    EXPECT_EQ(watcher->GetConnectionAddresses(&id, left, 5000, nullptr), 0);
    EXPECT_TRUE(left.empty());
    std::size_t changes = 0;
    for (const Event& e : events.Events()) {
        changes += e.kind == 2 && e.id == id;
    }
    EXPECT_EQ(changes, 2u) << "one for the first listen, one for the last release";

    // This process's own monitor sees a released address gone at once.
    Ref<IOrnMsgChannelMonitor> own;
    OpenMonitor(own);
    ASSERT_EQ(ch->Listen(4243, &r, h.put(), 5000, nullptr), 0);
    EXPECT_EQ(Addresses(own.get(), id), std::vector<std::uint32_t>{4243});
    h.reset();
    EXPECT_TRUE(Addresses(own.get(), id).empty());
}

// The threads of this process by id, with their voluntary context switches
// (each a wait that something ended).
std::map<std::string, long> ThreadSwitches()
{
    std::map<std::string, long> out;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return out;
    }
    while (const dirent* e = ::readdir(tasks)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                out[e->d_name] = std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    ::closedir(tasks);
    return out;
}

// A caller listens on its reply address for each request and releases it
// after: the address is taken back each time within the grace time. The
// channel's threads (its reader and the thread that retires addresses) then
// stay asleep: a process with many callers at work must not pay wake-ups
// per request for addresses it never gives up.
TEST_F(DispatcherTest, AnAddressTakenBackAgainAndAgainWakesNoThreadOfTheChannel)
{
    Ref<IOrnMsgDispatcher> own; // its threads are this test's alone
    ASSERT_EQ(OrnMsgCreateDispatcher(broker->SocketPath().c_str(), own.put()), 0);
    const auto before = ThreadSwitches();
    Ref<IOrnMsgChannel> ch;
    ASSERT_EQ(own->OpenChannel(ch.put(), u"Rtr", 3, 300, nullptr, 1), 0);
    Recorder r;
    Ref<IOrnMsgHandle> h;
    ASSERT_EQ(ch->Listen(4244, &r, h.put(), 5000, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::map<std::string, long> start;
    for (const auto& [tid, n] : ThreadSwitches()) {
        if (before.count(tid) == 0) {
            start[tid] = n; // the channel's reader and the retiring thread
        }
    }
    ASSERT_GE(start.size(), 2u);
    // Requests of 20 ms, one after the other, for 1.6 s: the address is in
    // use at nearly every moment the retiring thread looks.
    for (int i = 0; i < 80; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        h.reset();
        ASSERT_EQ(ch->Listen(4244, &r, h.put(), 5000, nullptr), 0);
    }
    long woken = 0;
    const auto after = ThreadSwitches();
    for (const auto& [tid, n] : start) {
        woken += after.at(tid) - n;
    }
    // The retiring thread looks now and then (a handful of times); woken at
    // each release that follows a look, it would wake a dozen times or more.
    EXPECT_LE(woken, 5);
    h.reset();
}

TEST_F(DispatcherTest, MonitorListsConnectionsAndReportsTheirEvents)
{
    Ref<IOrnMsgChannel> early, other;
    Open(early);
    Open(other, u"Other");
    Ref<IOrnMsgChannelMonitor> mon;
    OpenMonitor(mon);
    EventRecorder events;
    Ref<IOrnMsgHandle> sub;
    ASSERT_EQ(mon->Subscribe(&events, sub.put()), 0);
    const Guid earlyId = *early->GetConnectionId();
    ASSERT_TRUE(events.WaitFor(0, earlyId));

    Ref<IOrnMsgChannel> late;
    Open(late);
    const Guid lateId = *late->GetConnectionId();
    ASSERT_TRUE(events.WaitFor(0, lateId));

    std::vector<Guid> present;
    ASSERT_EQ(mon->ListConnections(present, 5000, nullptr), 0);
    std::set<std::string> ids;
    for (const auto& g : present) {
        ids.insert(Hex(g));
    }
    EXPECT_EQ(ids, (std::set<std::string>{Hex(earlyId), Hex(lateId)}));

    Recorder rec;
    Ref<IOrnMsgHandle> h;
    ASSERT_EQ(late->Listen(12426, &rec, h.put(), 5000, nullptr), 0);
    ASSERT_TRUE(events.WaitFor(2, lateId));
    EXPECT_EQ(Addresses(mon.get(), lateId), std::vector<std::uint32_t>{12426});

    h.reset();
    late.reset();
    ASSERT_TRUE(events.WaitFor(1, lateId));
    std::int32_t rc = 0;
    Addresses(mon.get(), lateId, &rc);
    EXPECT_EQ(rc, code::NotFound);
    // The other channel's connection never shows up.
    for (const auto& e : events.Events()) {
        EXPECT_NE(e.id, *other->GetConnectionId());
    }
}

// A watching monitor answers from its own table. The answer must still be as
// current as the broker the moment the question is asked: right after
// another dispatcher's Listen or OpenChannel returns (news that reached this
// thread by other means than the monitor), and right after this dispatcher's
// own Listen returns.
TEST_F(DispatcherTest, WatchingMonitorAnswersAsCurrentlyAsTheBroker)
{
    Ref<IOrnMsgChannelMonitor> mon;
    OpenMonitor(mon);
    EventRecorder events;
    Ref<IOrnMsgHandle> sub;
    ASSERT_EQ(mon->Subscribe(&events, sub.put()), 0); // the monitor now keeps a table

    Ref<IOrnMsgDispatcher> other;
    ASSERT_EQ(OrnMsgCreateDispatcher(broker->SocketPath().c_str(), other.put()), 0);
    Ref<IOrnMsgChannel> theirs, ours;
    ASSERT_EQ(other->OpenChannel(theirs.put(), u"Qev", 3, 300, nullptr, 1), 0);
    Open(ours);
    const Guid theirId = *theirs->GetConnectionId();
    const Guid ourId = *ours->GetConnectionId();

    Recorder rec;
    std::vector<std::unique_ptr<Ref<IOrnMsgHandle>>> handles;
    for (std::uint32_t i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        for (auto [channel, id] : {std::pair{theirs.get(), theirId}, std::pair{ours.get(), ourId}}) {
            const std::uint32_t address = 1000 + 2 * i + (channel == ours.get() ? 1 : 0);
            handles.push_back(std::make_unique<Ref<IOrnMsgHandle>>());
            ASSERT_EQ(channel->Listen(address, &rec, handles.back()->put(), 5000, nullptr), 0);
            const auto got = Addresses(mon.get(), id);
            ASSERT_NE(std::find(got.begin(), got.end(), address), got.end());
        }
    }
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        Ref<IOrnMsgChannel> fresh;
        ASSERT_EQ(other->OpenChannel(fresh.put(), u"Qev", 3, 300, nullptr, 1), 0);
        std::vector<Guid> present;
        ASSERT_EQ(mon->ListConnections(present, 5000, nullptr), 0);
        ASSERT_NE(std::find(present.begin(), present.end(), *fresh->GetConnectionId()), present.end());
    }
}

// A watching monitor lists from its table: a connection that comes is listed
// from then on, one that left is listed no more, and new sinks are told only
// the connections present.
TEST_F(DispatcherTest, WatchingMonitorListsTheConnectionsPresentAfterEachChange)
{
    Ref<IOrnMsgChannelMonitor> mon;
    OpenMonitor(mon);
    EventRecorder events;
    Ref<IOrnMsgHandle> sub;
    ASSERT_EQ(mon->Subscribe(&events, sub.put()), 0); // the monitor now keeps a table
    auto listed = [&](const Guid& id) {
        std::vector<Guid> present;
        EXPECT_EQ(mon->ListConnections(present, 5000, nullptr), 0);
        return std::count(present.begin(), present.end(), id);
    };
    Ref<IOrnMsgDispatcher> other;
    ASSERT_EQ(OrnMsgCreateDispatcher(broker->SocketPath().c_str(), other.put()), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Ref<IOrnMsgChannel> a, b;
        ASSERT_EQ(other->OpenChannel(a.put(), u"Qev", 3, 300, nullptr, 1), 0);
        const Guid aId = *a->GetConnectionId();
        EXPECT_EQ(listed(aId), 1);
        ASSERT_EQ(other->OpenChannel(b.put(), u"Qev", 3, 300, nullptr, 1), 0);
        const Guid bId = *b->GetConnectionId();
        EXPECT_EQ(listed(aId), 1);
        EXPECT_EQ(listed(bId), 1);
        a.reset();
        ASSERT_TRUE(events.WaitFor(1, aId));
        EXPECT_EQ(listed(aId), 0);
        EXPECT_EQ(listed(bId), 1);
        EventRecorder late;
        Ref<IOrnMsgHandle> lateSub;
        ASSERT_EQ(mon->Subscribe(&late, lateSub.put()), 0);
        ASSERT_TRUE(late.WaitFor(0, bId));
        lateSub.reset();
        for (const Event& e : late.Events()) {
            EXPECT_FALSE(e.id == aId);
        }
    }
}

// A callback on a channel's reader thread cannot wait for the broker's answer
// (that thread reads it): a send that asks who got the block is refused
// there, one that does not is written at once and arrives.
TEST_F(DispatcherTest, ACallbackOnTheReaderThreadSendsWithoutWaiting)
{
    Ref<IOrnMsgChannel> a, b;
    Open(a);
    Open(b);
    struct Forwarder final : IOrnMsgReceiver, IOrnMsgInlineCallbacks {
        IOrnMsgChannel* channel = nullptr;
        Guid to{};
        std::atomic<std::int32_t> withList{1}, withoutList{1};
        std::atomic<int> calls{0};
        void OnMessage(std::uint32_t, const Guid*, const ConstBytes* bytes) override
        {
            Ref<IOrnMsgSender> s;
            std::int32_t rc = channel->CreateSender(s.put(), 6);
            if (rc == 0) {
                rc = s->SetPayload(*bytes);
            }
            if (rc != 0) {
                // Both results show the failure the test then reports.
                withList = withoutList = rc;
                ++calls;
                return;
            }
            Targets t;
            t.ids.push_back(to);
            std::vector<Guid> delivered;
            withList = s->Send(&t, 5000, &delivered, nullptr, 5000);
            withoutList = s->Send(&t, 5000, nullptr, nullptr, 5000);
            ++calls;
        }
    } forwarder;
    forwarder.channel = a.get();
    forwarder.to = *b->GetConnectionId();
    Recorder got;
    Ref<IOrnMsgHandle> ha, hb;
    ASSERT_EQ(a->Listen(5, &forwarder, ha.put(), 5000, nullptr), 0);
    ASSERT_EQ(b->Listen(6, &got, hb.put(), 5000, nullptr), 0);
    ASSERT_EQ(SendFrom(b.get(), 5, "ping", nullptr, nullptr), 0);
    ASSERT_TRUE(got.WaitFor(1));
    EXPECT_EQ(forwarder.calls.load(), 1);
    EXPECT_EQ(forwarder.withList.load(), code::BadArgument);
    EXPECT_EQ(forwarder.withoutList.load(), 0);
    const auto messages = got.Got();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].bytes, "ping");
    EXPECT_EQ(Hex(messages[0].sender), Hex(*a->GetConnectionId()));
}

const std::string kPeerExe = std::string(QEV_BINARY_DIR) + "/tests/platform/msgdisp_test_peer";

TEST_F(DispatcherTest, KilledPeerProcessIsReportedGone)
{
    Ref<IOrnMsgChannelMonitor> mon;
    OpenMonitor(mon);
    EventRecorder events;
    Ref<IOrnMsgHandle> sub;
    ASSERT_EQ(mon->Subscribe(&events, sub.put()), 0);

    PeerProcess peer;
    ASSERT_TRUE(peer.Start(kPeerExe, {broker->SocketPath(), "listen", "12426"}));
    const std::string id = peer.ReadLine();
    ASSERT_EQ(id.size(), 32u);
    Guid peerId{};
    for (int i = 0; i < 16; ++i) {
        reinterpret_cast<std::uint8_t*>(&peerId)[i] = static_cast<std::uint8_t>(std::stoul(id.substr(2 * i, 2), nullptr, 16));
    }
    EXPECT_EQ(Addresses(mon.get(), peerId), std::vector<std::uint32_t>{12426});

    ASSERT_EQ(::kill(peer.pid, SIGKILL), 0);
    ASSERT_TRUE(events.WaitFor(1, peerId));
    std::int32_t rc = 0;
    Addresses(mon.get(), peerId, &rc);
    EXPECT_EQ(rc, code::NotFound);
}

TEST_F(DispatcherTest, PeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as another user";
    }
    // Open the folder and the socket to everyone so that only the broker's
    // own check stands between the peer and the channel.
    ASSERT_EQ(::chmod((dir.Path()).c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir.Path() + "/run").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir.Path() + "/run/msgdisp").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(broker->SocketPath().c_str(), 0777), 0);
    PeerProcess peer;
    ASSERT_TRUE(peer.Start(kPeerExe, {broker->SocketPath(), "as-user", "65534"}));
    EXPECT_EQ(peer.ReadLine(), "e0070005");
    int status = 0;
    ASSERT_EQ(::waitpid(peer.pid, &status, 0), peer.pid);
    peer.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(broker->ConnectionCountForTesting(), 0u);
}

TEST(DispatcherBrokerTest, AllowListDecidesWhoMayConnect)
{
    TempDir dir;
    OrnMsgBroker broker({dir.Path() + "/s", {::geteuid() + 1}});
    ASSERT_EQ(broker.Start(), 0);
    struct stat st{};
    ASSERT_EQ(::stat((dir.Path() + "/s").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Ref<IOrnMsgDispatcher> d;
    ASSERT_EQ(OrnMsgCreateDispatcher(broker.SocketPath().c_str(), d.put()), 0);
    Ref<IOrnMsgChannel> ch;
    EXPECT_EQ(d->OpenChannel(ch.put(), u"Qev", 3, 300, nullptr, 1), code::AccessDenied);
    EXPECT_EQ(ch.get(), nullptr);
}

TEST_F(DispatcherTest, StoppedBrokerClosesTheChannel)
{
    Ref<IOrnMsgChannel> ch;
    Open(ch);
    CloseRecorder closed;
    Ref<IOrnMsgHandle> sub;
    ASSERT_EQ(ch->Subscribe(&closed, sub.put()), 0);
    broker->Stop();
    ASSERT_TRUE(closed.Wait());
    EXPECT_EQ(SendFrom(ch.get(), 1, "late", nullptr, nullptr), code::ChannelClosed);
    Recorder rec;
    Ref<IOrnMsgHandle> h;
    EXPECT_EQ(ch->Listen(5, &rec, h.put(), 5000, nullptr), code::ChannelClosed);
}

// Blocks inside OnMessage until told to go on.
class Blocker final : public IOrnMsgReceiver {
public:
    void OnMessage(std::uint32_t, const Guid*, const ConstBytes*) override
    {
        std::unique_lock<std::mutex> g(lock);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return go; });
        releaseReturnedWhileRunning = releaseReturned.load();
        finished = true;
    }
    std::mutex lock;
    std::condition_variable cv;
    bool entered = false;
    bool go = false;
    bool finished = false;
    bool releaseReturnedWhileRunning = false;
    std::atomic<bool> releaseReturned{false};
};

TEST_F(DispatcherTest, ReleasingAListenWaitsForTheCallbackInFlight)
{
    Ref<IOrnMsgChannel> ch, sender;
    Open(ch);
    Open(sender);
    Blocker blocker;
    IOrnMsgHandle* h = nullptr;
    ASSERT_EQ(ch->Listen(3, &blocker, &h, 5000, nullptr), 0);
    ASSERT_EQ(SendFrom(sender.get(), 3, "x", nullptr, nullptr), 0);
    {
        std::unique_lock<std::mutex> g(blocker.lock);
        ASSERT_TRUE(blocker.cv.wait_for(g, kSafety, [&] { return blocker.entered; }));
    }
    std::thread releaser([&] {
        h->Release();
        blocker.releaseReturned = true;
    });
    {
        std::lock_guard<std::mutex> g(blocker.lock);
        blocker.go = true;
        blocker.cv.notify_all();
    }
    releaser.join();
    std::lock_guard<std::mutex> g(blocker.lock);
    EXPECT_TRUE(blocker.finished);
    EXPECT_FALSE(blocker.releaseReturnedWhileRunning);
}

// Releases its own listen handle from inside its callback.
class SelfReleaser final : public IOrnMsgReceiver {
public:
    void OnMessage(std::uint32_t, const Guid*, const ConstBytes*) override
    {
        std::exchange(handle, nullptr)->Release();
        std::lock_guard<std::mutex> g(lock);
        done = true;
        cv.notify_all();
    }
    IOrnMsgHandle* handle = nullptr;
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
};

TEST_F(DispatcherTest, ReleaseFromInsideTheOwnCallbackIsDeferred)
{
    Ref<IOrnMsgChannel> ch, sender;
    Open(ch);
    Open(sender);
    SelfReleaser self;
    ASSERT_EQ(ch->Listen(4, &self, &self.handle, 5000, nullptr), 0);
    ASSERT_EQ(SendFrom(sender.get(), 4, "x", nullptr, nullptr), 0);
    std::unique_lock<std::mutex> g(self.lock);
    ASSERT_TRUE(self.cv.wait_for(g, kSafety, [&] { return self.done; }));
}

// Blocks pile up at the broker while their recipient does not read, and
// leave it in pieces as the recipient's socket takes them; once it reads
// again they all arrive whole and in the order they were sent.
TEST_F(DispatcherTest, BlocksHeldBackByASlowReaderArriveWholeAndInOrder)
{
    Ref<IOrnMsgChannel> a, b;
    Open(a);
    Open(b);
    // Runs on b's reader thread: while closed, that thread reads nothing.
    struct Stalling final : IOrnMsgReceiver, IOrnMsgInlineCallbacks {
        std::mutex lock;
        std::condition_variable cv;
        bool open = false;
        std::vector<std::string> got;
        void OnMessage(std::uint32_t, const Guid*, const ConstBytes* bytes) override
        {
            std::unique_lock<std::mutex> g(lock);
            cv.wait(g, [&] { return open; });
            got.emplace_back(static_cast<const char*>(bytes->data), bytes->size);
            cv.notify_all();
        }
    } slow;
    Ref<IOrnMsgHandle> h;
    ASSERT_EQ(b->Listen(7, &slow, h.put(), 5000, nullptr), 0);
    // Lets the reader go on whatever way the test ends, before the listen
    // is released (the release waits for the held callback).
    struct Gate {
        Stalling& s;
        ~Gate()
        {
            std::lock_guard<std::mutex> g(s.lock);
            s.open = true;
            s.cv.notify_all();
        }
    } gate{slow};
    // About 6 MB of blocks of uneven sizes, far more than a socket holds.
    std::vector<std::string> sent;
    for (int i = 0; i < 300; ++i) {
        std::string p(1 + static_cast<std::size_t>(i * 7919 % 40000), static_cast<char>('a' + i % 26));
        p += std::to_string(i);
        ASSERT_EQ(SendFrom(a.get(), 7, p, nullptr, nullptr), 0);
        sent.push_back(std::move(p));
    }
    // Answered once the broker has queued every block before it.
    std::vector<Guid> delivered;
    ASSERT_EQ(SendFrom(a.get(), 8, "x", nullptr, &delivered), 0);
    std::unique_lock<std::mutex> g(slow.lock);
    slow.open = true;
    slow.cv.notify_all();
    ASSERT_TRUE(slow.cv.wait_for(g, kSafety, [&] { return slow.got.size() >= sent.size(); }));
    EXPECT_TRUE(slow.got == sent);
}

// A broker that greets and then never answers: waits end by budget or abort.
class SilentBroker {
public:
    explicit SilentBroker(const std::string& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 4);
        m_thread = std::thread([this] {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) {
                return;
            }
            std::vector<std::uint8_t> body;
            if (ReadFrame(c, body)) {
                FrameWriter w(Op::Reply, 0);
                w.I32(0);
                w.Id(Guid{});
                const auto& f = w.Finish();
                WriteAll(c, f.data(), f.size());
            }
            while (ReadFrame(c, body)) {
                std::lock_guard<std::mutex> g(m_lock);
                m_frames.push_back(body);
            }
            ::close(c);
        });
    }
    // The frames read after the greeting, once the client hung up.
    std::vector<std::vector<std::uint8_t>> Frames()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        std::lock_guard<std::mutex> g(m_lock);
        return m_frames;
    }
    ~SilentBroker()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        ::close(m_fd);
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::vector<std::uint8_t>> m_frames;
};

// A channel of a broker that greets and then says nothing, with a sender.
class DispatcherWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(OrnMsgCreateDispatcher((dir.Path() + "/silent.sock").c_str(), d.put()), 0);
        ASSERT_EQ(d->OpenChannel(ch.put(), u"Qev", 3, 0, nullptr, 0), 0);
        ASSERT_EQ(ch->CreateSender(s.put(), 1), 0);
    }

    TempDir dir;
    SilentBroker silent{dir.Path() + "/silent.sock"};
    Ref<IOrnMsgDispatcher> d;
    Ref<IOrnMsgChannel> ch;
    Ref<IOrnMsgSender> s;
};

TEST_F(DispatcherWaitTest, BudgetAndAbortEndAWaitForTheBroker)
{
    // Asking who got the block waits for the broker's answer.
    std::vector<Guid> delivered;
    EXPECT_EQ(s->Send(nullptr, 0, &delivered, nullptr, 5000), code::TimeOut);
    EXPECT_EQ(s->Send(nullptr, 5000, &delivered, nullptr, 0), code::TimeOut);

    OrnMsgAbortFlag abort;
    std::thread setter([&] { abort.Set(); });
    EXPECT_EQ(s->Send(nullptr, kInfinite, &delivered, &abort, kInfinite), code::Aborted);
    setter.join();
    EXPECT_TRUE(delivered.empty());
    Recorder rec;
    Ref<IOrnMsgHandle> h;
    EXPECT_EQ(ch->Listen(9, &rec, h.put(), kInfinite, &abort), code::Aborted);
}

// The broker's answer to a send only names who got the block, and the broker
// applies a connection's frames in order: a send that does not ask is written
// and returns without an answer, unless it was aborted first.
TEST_F(DispatcherWaitTest, ASendThatDoesNotAskWhoGotItDoesNotWaitForTheBroker)
{
    ASSERT_EQ(s->SetPayload({"abc", 3}), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s->Send(nullptr, 3000, nullptr, nullptr, 3000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    OrnMsgAbortFlag abort;
    abort.Set();
    EXPECT_EQ(s->Send(nullptr, kInfinite, nullptr, &abort, kInfinite), code::Aborted);
    s.reset();
    ch.reset();
    d.reset();
    // The broker got the written send, and only that one.
    const auto frames = silent.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].at(0), static_cast<std::uint8_t>(Op::Post));
}

int RawConnect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listener that takes connections and never answers a greeting, or that
// never takes them (its backlog full, as at a broker out of descriptors):
// opening a channel or a monitor fails with a time-out instead of waiting
// for as long as the listener likes.
TEST(DispatcherOpenTest, OpeningEndsWithinItsTimeOutWhenNobodyAnswers)
{
    constexpr auto kOpenTimeout = std::chrono::milliseconds(300);
    Connection::SetOpenTimeoutForTesting(static_cast<std::uint32_t>(kOpenTimeout.count()));
    struct Restore {
        ~Restore() { Connection::SetOpenTimeoutForTesting(0); }
    } restore;
    const struct {
        const char* what;
        bool backlogFull;
        bool monitor;
    } cases[] = {
        {"a channel, the listener accepts and never answers", false, false},
        {"a monitor, the listener accepts and never answers", false, true},
        {"a channel, the listener's backlog is full", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.Path() + "/mute.sock";
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, c.backlogFull ? 0 : 4), 0);
        // Backlog 0 holds one connection that nobody takes; the next waits.
        const int filler = c.backlogFull ? RawConnect(path) : -1;
        std::vector<int> accepted;
        std::thread acceptor;
        if (!c.backlogFull) {
            acceptor = std::thread([&] {
                for (int fd; (fd = ::accept(listener, nullptr, nullptr)) >= 0;) {
                    accepted.push_back(fd);
                }
            });
        }
        Ref<IOrnMsgDispatcher> d;
        ASSERT_EQ(OrnMsgCreateDispatcher(path.c_str(), d.put()), 0);
        const auto t0 = std::chrono::steady_clock::now();
        auto opened = std::async(std::launch::async, [&] {
            Ref<IOrnMsgChannel> ch;
            Ref<IOrnMsgChannelMonitor> mon;
            return c.monitor ? d->OpenChannelMonitor(mon.put(), u"Qev", 3)
                             : d->OpenChannel(ch.put(), u"Qev", 3, 300, nullptr, 1);
        });
        const bool ended = opened.wait_for(kSafety) == std::future_status::ready;
        const auto took = std::chrono::steady_clock::now() - t0;
        // Ends a wait that did not end by itself: the listener goes.
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        if (acceptor.joinable()) {
            acceptor.join();
        }
        for (int fd : accepted) {
            ::close(fd);
        }
        if (filler >= 0) {
            ::close(filler);
        }
        EXPECT_TRUE(ended) << "the open waited for the listener";
        EXPECT_EQ(opened.get(), code::TimeOut);
        EXPECT_GE(took, kOpenTimeout);
    }
}

TEST_F(DispatcherTest, BrokerDropsMalformedFramesAndKeepsServing)
{
    auto hello = [] {
        FrameWriter w(Op::Hello, 0);
        w.U8(kKindChannel);
        w.U32(3);
        for (char16_t c : std::u16string(u"Qev")) {
            w.U8(static_cast<std::uint8_t>(c));
            w.U8(0);
        }
        return w.Finish();
    };
    auto send = [](std::uint32_t idCount) {
        FrameWriter w(Op::Send, 1);
        w.U32(12426);
        w.U32(0);
        w.U8(1);
        w.U32(idCount); // promises ids that never follow
        return w.Finish();
    };
    const std::vector<std::uint8_t> bomb = {0xFF, 0xFF, 0xFF, 0x7F, 1};
    const std::vector<std::uint8_t> longName = [] {
        FrameWriter w(Op::Hello, 0);
        w.U8(kKindChannel);
        w.U32(0xFFFFFFFFu);
        return w.Finish();
    }();
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> frames;
    } cases[] = {
        {"length above the cap", {bomb}},
        {"name count beyond the frame", {longName}},
        {"id count beyond the frame", {hello(), send(0x10000000u)}},
        {"request before the greeting", {send(0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = RawConnect(broker->SocketPath());
        ASSERT_GE(fd, 0);
        for (const auto& f : c.frames) {
            WriteAll(fd, f.data(), f.size());
        }
        // The broker hangs up: reading reaches the end (after a greeting
        // reply, when there was one).
        std::vector<std::uint8_t> body;
        int frames = 0;
        while (ReadFrame(fd, body)) {
            ++frames;
        }
        EXPECT_LE(frames, 1);
        ::close(fd);
    }
    Ref<IOrnMsgChannel> a, b;
    Open(a);
    Open(b);
    Recorder rec;
    Ref<IOrnMsgHandle> h;
    ASSERT_EQ(b->Listen(1, &rec, h.put(), 5000, nullptr), 0);
    ASSERT_EQ(SendFrom(a.get(), 1, "still", nullptr, nullptr), 0);
    ASSERT_TRUE(rec.WaitFor(1));
}

} // namespace
