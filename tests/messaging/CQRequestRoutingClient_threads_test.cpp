// Requests between routing clients on separate channels of a broker that
// runs in this process.
#include "base/log/OrnLog.h"
#include "messaging/CQMessageParameterSet.h"
#include "messaging/CQMessagePeerMonitor.h"
#include "messaging/CQRequestRoutingClient.h"
#include "messaging/CQWireRecords.h"
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "tests/common/TempDir.h"
#include "tests/messaging/RawRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
// Upper bound for the condition variable waits. They return as soon as their condition holds, so
// the full ten seconds pass in a failing run and not in a good one.
constexpr auto kSafety = 10s;
// The address shared by callers and handlers. Tests that need an address without a handler use
// others, such as 12498 and 12499.
constexpr std::uint32_t kRequest = 12426;

std::string Text(const ByteVector& v) { return std::string(reinterpret_cast<const char*>(v.Data()), v.Size()); }

// Compares the bytes as they lie in memory, not the numeric fields. On a little-endian machine
// Data1 = 256 starts with 00 01 and so sorts before Data1 = 1, which starts with 01 00.
bool Less(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) < 0; }

// Keeps the level, result codes and 32-bit numbers of every record at
// warning level and above; waits (bounded) for one that records arrive on
// delivery threads.
class ResultLogger final : public OrnLogger {
public:
    ResultLogger() : OrnLogger(kOrnLogLevelWarning, 0) {}
    FwCode Log(std::int32_t level, std::int64_t, const char16_t*, std::int32_t, std::uint32_t, std::uint32_t,
               std::int32_t, std::int32_t, const OrnLogArg* args) override
    {
        Keep(level, args);
        return 0;
    }
    FwCode LogEx(std::int32_t level, std::int64_t, const char16_t*, std::int32_t, std::uint32_t, const char16_t*,
                 std::int32_t, std::int32_t, const OrnLogArg* args) override
    {
        Keep(level, args);
        return 0;
    }
    // A record of the level that carries the result code.
    bool HasResult(std::int32_t level, OrnCode code) { return Has(level, kOrnLogArgResult, static_cast<std::uint32_t>(code)); }
    // A record of the level that carries the number.
    bool HasNumber(std::int32_t level, std::uint32_t value) { return Has(level, kOrnLogArgUInt32, value); }
    // Waits for any record of the level that carries a result code.
    bool WaitForAnyResult(std::int32_t level)
    {
        // The predicate is checked before the first sleep, so a record that arrived earlier is
        // found as well. The result is false once kSafety has passed.
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, kSafety, [&] {
            for (const Item& i : m_items) {
                if (i.level == level && i.type == kOrnLogArgResult) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    struct Item {
        std::int32_t level;
        std::int32_t type;
        std::uint32_t value;
    };
    // Splits a record into one item per argument: a record with two arguments gives two items of
    // the same level. The array has no count, so the walk depends on the kOrnLogArgEnd entry. u32
    // is read whatever the type is, which is why the searches compare the type along with the
    // value.
    void Keep(std::int32_t level, const OrnLogArg* args)
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            for (int i = 0; args[i].type != kOrnLogArgEnd; ++i) {
                m_items.push_back({level, args[i].type, args[i].u32});
            }
        }
        // Signalled after the inner scope has given up the lock, so a woken waiter can take it at
        // once.
        m_changed.notify_all();
    }
    // Looks at what has been logged so far and does not wait. It suits records written before the
    // checked call returned.
    bool Has(std::int32_t level, std::int32_t type, std::uint32_t value)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return std::any_of(m_items.begin(), m_items.end(), [&](const Item& i) {
            return i.level == level && i.type == type && i.value == value;
        });
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Item> m_items;
};

// Gives the same reply and result to each request and remembers the last one. Handle runs on
// delivery threads, so a test takes the public lock before it reads the recorded fields.
class FixedHandler final : public IQRequestHandler {
public:
    FixedHandler(std::string reply, std::uint32_t result) : m_reply(std::move(reply)), m_result(result) {}
    void Handle(std::uint32_t address, const GUID* sender, const ornmsg::ConstBytes* payload, std::uint32_t* result,
                ByteVector* reply) override
    {
        std::lock_guard<std::mutex> g(lock);
        ++calls;
        lastAddress = address;
        lastSender = *sender;
        // Copied by size, so the test can read the payload after Handle has returned, and zero
        // bytes inside it would survive.
        lastPayload.assign(static_cast<const char*>(payload->data), payload->size);
        EXPECT_EQ(reply->Assign(reinterpret_cast<const std::uint8_t*>(m_reply.data()), m_reply.size()),
                  rc::Ok);
        *result = m_result;
    }
    std::mutex lock;
    int calls = 0;
    std::uint32_t lastAddress = 0;
    GUID lastSender{};
    std::string lastPayload;

private:
    std::string m_reply;
    std::uint32_t m_result;
};

// Holds the answering thread until released.
class BlockingHandler final : public IQRequestHandler {
public:
    void Handle(std::uint32_t, const GUID*, const ornmsg::ConstBytes*, std::uint32_t*, ByteVector*) override
    {
        // Set before blocking, so a test can wait until its request has really reached the handler
        // and act then.
        entered.Set();
        // There is no time limit here, so a test that uses this handler must set go before it
        // ends, or the answering thread stays in this call.
        EXPECT_EQ(go.Wait(0xFFFFFFFFu), rc::Ok);
    }
    CQMsgEvent entered{true, false};
    CQMsgEvent go{true, false};
};

// Collects what a streaming call reports. The callbacks write under the lock, and tests take the
// same lock to read.
class StreamRecorder final : public OrnRefCounted<IQStreamingReplyHandler> {
public:
    void OnReply(std::uint32_t result, const GUID* connection, const ornmsg::ConstBytes* bytes) override
    {
        std::lock_guard<std::mutex> g(lock);
        replies.push_back({result, *connection, std::string(static_cast<const char*>(bytes->data), bytes->size)});
    }
    void OnComplete(std::uint32_t result, const QueuedMessageVector* answers, const GuidVector* silent) override
    {
        std::lock_guard<std::mutex> g(lock);
        ++completions;
        completeResult = result;
        // Both vectors are read without a null check, so a completion has to pass them even when
        // they are empty. Their sizes are stored because the vectors are not kept after the
        // callback.
        answerCount = answers->Size();
        silentCount = silent->Size();
        cv.notify_all();
    }
    // Counts completions instead of waiting for a bare signal, so it also returns at once when
    // OnComplete ran before the wait began.
    bool WaitComplete()
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kSafety, [&] { return completions > 0; });
    }
    struct Reply {
        std::uint32_t result;
        GUID connection;
        std::string bytes;
    };
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Reply> replies;
    int completions = 0;
    std::uint32_t completeResult = 0;
    std::size_t answerCount = 0, silentCount = 0;
};

// Counts acknowledgments arriving at an address of a channel.
class AckCounter final : public ornmsg::IOrnMsgReceiver {
public:
    void OnMessage(std::uint32_t, const GUID*, const ornmsg::ConstBytes* bytes) override
    {
        CQWireGuidRecord ack;
        // Blocks that do not decode as a CQWireGuidRecord are ignored, so other traffic to this
        // address does not raise the count.
        if (OrnSucceeded(WireDeserializeFromBlob(ack, bytes->data, bytes->size))) {
            std::lock_guard<std::mutex> g(lock);
            ++acks;
            cv.notify_all();
        }
    }
    bool WaitFor(int n)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kSafety, [&] { return acks >= n; });
    }
    std::mutex lock;
    std::condition_variable cv;
    int acks = 0;
};

// A routing client with the channel it runs on. Members are destroyed in reverse order, so the
// client goes before its channel.
struct Node {
    OrnPtr<ornmsg::IOrnMsgChannel> channel;
    OrnPtr<IQRequestRoutingClient> client;
    const GUID& Id() const { return *channel->GetConnectionId(); }
};

class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh broker for each test, with its files below the test's own directory, so
        // connections and addresses of one test are not seen by the next.
        broker = std::make_unique<ornmsg::OrnMsgBroker>(ornmsg::OrnMsgBroker::Options{dir.Path() + "/run", {}});
        // The platform calls in this fixture report success as 0, the messaging classes as rc::Ok;
        // the two kinds of code are compared separately throughout.
        ASSERT_EQ(broker->Start(), 0);
        ASSERT_EQ(ornmsg::OrnMsgCreateDispatcher(broker->SocketPath().c_str(), dispatcher.Put()), 0);
    }
    // The hook is static and would stay installed for later tests. It is cleared here because
    // TearDown also runs when an assertion has ended the test early.
    void TearDown() override { CQMessagePeerMonitor::SetAckWaitForTesting(nullptr); }

    // All nodes open the channel name u"Qev", so they can reach one another. The client id is also
    // the address at which the client receives its replies: the caller made with 100 gets them at
    // 100. Failures are reported without stopping, because the function has to return a node.
    Node MakeNode(std::uint32_t clientId, OrnLogger* logger = nullptr)
    {
        Node n;
        EXPECT_EQ(dispatcher->OpenChannel(n.channel.Put(), u"Qev", 3, 300, nullptr, 1), 0);
        EXPECT_EQ(CQRequestRoutingClient::CreateWithOptions(n.client.Put(), n.channel.Get(), dispatcher.Get(),
                                                            logger, clientId),
                  rc::Ok);
        return n;
    }
    // The handler stays registered as long as the returned handle lives. Tests declare the handle
    // after the handler, so at scope end the registration goes first and no request can meet a
    // destroyed handler.
    OrnPtr<IOrnRefCounted> Register(Node& n, std::uint32_t address, IQRequestHandler* h)
    {
        OrnPtr<IOrnRefCounted> handle;
        EXPECT_EQ(n.client->RegisterRequestHandler(address, h, handle.Put(), 5000, nullptr), rc::Ok);
        return handle;
    }
    // Creates a call, sets its payload and sends it, returning the first failure or the result of
    // Send. answers and silent may be null when a test does not look at them. A budget of
    // 0xFFFFFFFF is used where something other than time has to end the wait.
    OrnCode Call(Node& from, std::uint32_t address, const std::string& payload, QueuedMessageVector* answers,
                 GuidVector* silent, std::uint32_t budget = 5000, MsgAbort* abort = nullptr)
    {
        OrnPtr<IQMessageCall> call;
        OrnCode code = from.client->CreateCall(call.Put(), address);
        if (OrnSucceeded(code)) {
            code = call->SetPayload({payload.data(), payload.size()});
        }
        return OrnFailed(code) ? code : call->Send(nullptr, answers, silent, budget, abort, 5000);
    }
    // Asks the broker's view of a connection, not the client's own list. The monitor is opened on
    // first use and kept for later calls in the same test.
    std::vector<std::uint32_t> Addresses(const GUID& id)
    {
        if (!monitor) {
            EXPECT_EQ(dispatcher->OpenChannelMonitor(monitor.Put(), u"Qev", 3), 0);
        }
        std::vector<std::uint32_t> out;
        monitor->GetConnectionAddresses(&id, out, 5000, nullptr);
        return out;
    }

    // The order of these members matters: they are destroyed from the bottom up, so monitor and
    // dispatcher go before the broker they talk to, and the directory goes last.
    TempDir dir;
    std::unique_ptr<ornmsg::OrnMsgBroker> broker;
    OrnPtr<ornmsg::IOrnMsgDispatcher> dispatcher;
    OrnPtr<ornmsg::IOrnMsgChannelMonitor> monitor;
};

TEST_F(RoutingTest, ClientIdsAndOwnAddressAreChecked)
{
    // 9999 is accepted and 10000 is refused below, which pins down the upper limit of client ids
    // from both sides.
    Node ok = MakeNode(9999);
    ASSERT_TRUE(ok.client);
    OrnPtr<ornmsg::IOrnMsgChannel> ch;
    ASSERT_EQ(dispatcher->OpenChannel(ch.Put(), u"Qev", 3, 300, nullptr, 1), 0);
    OrnPtr<IQRequestRoutingClient> bad;
    ResultLogger badLog;
    EXPECT_EQ(CQRequestRoutingClient::CreateWithOptions(bad.Put(), ch.Get(), dispatcher.Get(), &badLog, 10000),
              rc::BadArgument);
    EXPECT_FALSE(bad);
    EXPECT_TRUE(badLog.HasNumber(kOrnLogLevelError, 10000)); // the id is logged

    ResultLogger log;
    Node n = MakeNode(kPluginClientId, &log);
    FixedHandler h("", 0);
    OrnPtr<IOrnRefCounted> handle;
    // A client's own id is refused as an address both for handlers and for calls, and the handle
    // stays unused.
    EXPECT_EQ(n.client->RegisterRequestHandler(kPluginClientId, &h, handle.Put(), 5000, nullptr), rc::BadArgument);
    OrnPtr<IQMessageCall> call;
    EXPECT_EQ(n.client->CreateCall(call.Put(), kPluginClientId), rc::BadArgument);
    EXPECT_TRUE(log.HasNumber(kOrnLogLevelError, kPluginClientId));
    EXPECT_EQ(std::u16string(n.client->GetName()), u"Qev");
    EXPECT_EQ(*n.client->GetConnectionId(), n.Id());
}

TEST_F(RoutingTest, ObjectFactoryMakesTheDispatcherComponent)
{
    Node n = MakeNode(9999);
    ASSERT_TRUE(n.client);
    CQTracedObjectFactory* factory = nullptr;
    ASSERT_EQ(n.client->CreateObjectFactory(&factory), rc::Ok);
    ASSERT_NE(factory, nullptr);
    const ComponentDescriptor dispatcherComponent{u"Framework", u"1", u"ornmsgdispa", &ornmsg::kIidOrnMsgDispatcher};
    OrnPtr<ornmsg::IOrnMsgDispatcher> made;
    EXPECT_EQ(factory->CreateObject(dispatcherComponent, reinterpret_cast<void**>(made.Put())), rc::Ok);
    EXPECT_TRUE(made);
    // Released before the factory, so that the zero returned by the factory's Release shows the
    // test held the last reference to it.
    made = nullptr;
    EXPECT_EQ(factory->Release(), 0);
    EXPECT_EQ(n.client->CreateObjectFactory(nullptr), rc::BadArgument);
}

TEST_F(RoutingTest, CollectModeGathersEveryHandlersReplyInOrder)
{
    Node server = MakeNode(kPluginClientId);
    Node caller = MakeNode(100);
    // The second handler answers with no bytes and a failure code. That code must come back as
    // data in its answer, while the call itself still returns Ok.
    FixedHandler first("encoded reply", 0), second("", 0xE001003Cu);
    // The order of these two registrations is the order in which the answers are expected.
    auto h1 = Register(server, kRequest, &first);
    auto h2 = Register(server, kRequest, &second);

    QueuedMessageVector answers;
    GuidVector silent;
    ASSERT_EQ(Call(caller, kRequest, "request payload", &answers, &silent), rc::Ok);
    ASSERT_EQ(answers.Size(), 2u);
    EXPECT_EQ(Text(answers[0].bytes), "encoded reply");
    EXPECT_EQ(answers[0].result, 0u);
    EXPECT_EQ(answers[1].bytes.Size(), 0u);
    EXPECT_EQ(answers[1].result, 0xE001003Cu);
    EXPECT_EQ(answers[0].connection, server.Id());
    EXPECT_EQ(answers[1].connection, server.Id());
    EXPECT_TRUE(silent.IsEmpty());
    std::lock_guard<std::mutex> g(first.lock);
    EXPECT_EQ(first.lastPayload, "request payload");
    EXPECT_EQ(first.lastSender, caller.Id());
    EXPECT_EQ(first.lastAddress, kRequest);
}

TEST_F(RoutingTest, HandlersOfOneAddressShareOneListen)
{
    Node server = MakeNode(kPluginClientId);
    FixedHandler a("a", 0), b("b", 0);
    auto ha = Register(server, kRequest, &a);
    auto hb = Register(server, kRequest, &b);
    EXPECT_EQ(Addresses(server.Id()), std::vector<std::uint32_t>{kRequest});
    ha = nullptr;
    // The first handler is gone, but the second still needs the address, so the listen must stay.
    // Giving up the last handle ends it.
    EXPECT_EQ(Addresses(server.Id()), std::vector<std::uint32_t>{kRequest});
    hb = nullptr;
    EXPECT_TRUE(Addresses(server.Id()).empty());
}

TEST_F(RoutingTest, AnswersComeGroupedByConnectionInByteOrder)
{
    Node s1 = MakeNode(kPluginClientId), s2 = MakeNode(200), caller = MakeNode(100);
    FixedHandler a1("s1-a", 1), a2("s1-b", 2), b1("s2-a", 3);
    auto r1 = Register(s1, kRequest, &a1);
    auto r2 = Register(s1, kRequest, &a2);
    auto r3 = Register(s2, kRequest, &b1);
    QueuedMessageVector answers;
    ASSERT_EQ(Call(caller, kRequest, "", &answers, nullptr), rc::Ok);
    ASSERT_EQ(answers.Size(), 3u);
    std::vector<std::string> got;
    for (const auto& m : answers) {
        got.push_back(Text(m.bytes));
    }
    // Connection ids are not known beforehand, so either server may come first. If s2 sorts lower,
    // the expected list is s2-a, s1-a, s1-b; inside one server the registration order holds in
    // both cases.
    const bool s1First = Less(s1.Id(), s2.Id());
    EXPECT_EQ(got, s1First ? (std::vector<std::string>{"s1-a", "s1-b", "s2-a"})
                           : (std::vector<std::string>{"s2-a", "s1-a", "s1-b"}));
}

TEST_F(RoutingTest, RequestToNobodyReturnsAtOnceWithNoAnswers)
{
    Node caller = MakeNode(100);
    QueuedMessageVector answers;
    GuidVector silent;
    // Nobody listens at 12499. The result is Ok and not TimeOut, which shows that the call did not
    // use up its 5000 ms budget waiting for answers.
    EXPECT_EQ(Call(caller, 12499, "x", &answers, &silent), rc::Ok);
    EXPECT_TRUE(answers.IsEmpty());
    EXPECT_TRUE(silent.IsEmpty());
}

TEST_F(RoutingTest, RequestFromTheOwnConnectionIsAnswered)
{
    Node n = MakeNode(kPluginClientId);
    FixedHandler h("self", 0);
    auto reg = Register(n, kRequest, &h);
    QueuedMessageVector answers;
    // The same node is caller and server here, so the request and its answer both travel over one
    // connection.
    ASSERT_EQ(Call(n, kRequest, "", &answers, nullptr), rc::Ok);
    ASSERT_EQ(answers.Size(), 1u);
    EXPECT_EQ(Text(answers[0].bytes), "self");
}

TEST_F(RoutingTest, BudgetAbortAndClosingEndAWaitWithTheirCodes)
{
    // A fresh caller for each case: the blocked request of an earlier case
    // holds that caller's later requests to the same address behind it.
    Node server = MakeNode(kPluginClientId);
    BlockingHandler blocking;
    auto reg = Register(server, kRequest, &blocking);

    {
        SCOPED_TRACE("budget");
        ResultLogger log;
        Node caller = MakeNode(100, &log);
        GuidVector silent;
        QueuedMessageVector answers;
        // The budget must outlast the delivery of the request under a loaded
        // sanitizer run: only a target that got it is counted silent.
        EXPECT_EQ(Call(caller, kRequest, "", &answers, &silent, 2000), rc::TimeOut);
        // The logger was given to the caller's node, so this checks that the waiting side writes
        // the warning, not the server.
        EXPECT_TRUE(log.HasResult(kOrnLogLevelWarning, rc::TimeOut));
        EXPECT_TRUE(answers.IsEmpty());
        ASSERT_EQ(silent.Size(), 1u);
        EXPECT_EQ(silent[0], server.Id());
    }
    {
        SCOPED_TRACE("abort");
        ResultLogger log;
        Node caller = MakeNode(100, &log);
        // The event is still set from the previous case. Without the reset the other thread would
        // act before this request has reached the handler.
        blocking.entered.Reset();
        CQMsgEvent abort(true, false);
        std::thread setter([&] {
            EXPECT_EQ(blocking.entered.Wait(0xFFFFFFFFu), rc::Ok);
            abort.Set();
        });
        // With an unlimited budget and a handler that does not answer, the abort event is the one
        // thing left to end this wait.
        EXPECT_EQ(Call(caller, kRequest, "", nullptr, nullptr, 0xFFFFFFFFu, &abort), rc::CallAborted);
        setter.join();
        EXPECT_TRUE(log.HasResult(kOrnLogLevelWarning, rc::CallAborted));
    }
    {
        SCOPED_TRACE("channel closes");
        ResultLogger log;
        Node caller = MakeNode(100, &log);
        blocking.entered.Reset();
        std::thread stopper([&] {
            EXPECT_EQ(blocking.entered.Wait(0xFFFFFFFFu), rc::Ok);
            // Drops the caller's own connection while it is waiting, in contrast to the test
            // further down where the replier's connection goes away.
            broker->DropConnectionForTesting(caller.Id());
        });
        EXPECT_EQ(Call(caller, kRequest, "", nullptr, nullptr, 0xFFFFFFFFu), rc::ChannelClosed);
        stopper.join();
        EXPECT_TRUE(log.HasResult(kOrnLogLevelWarning, rc::ChannelClosed));
    }
    // The requests given up above are still inside Handle. They must be let go before the
    // registration and the handler with its events are destroyed.
    blocking.go.Set();
}

TEST_F(RoutingTest, ARepliersConnectionThatLeavesIsCountedSilent)
{
    Node stays = MakeNode(200), leaves = MakeNode(kPluginClientId), caller = MakeNode(100);
    FixedHandler quick("here", 0);
    BlockingHandler blocking;
    auto r1 = Register(stays, kRequest, &quick);
    auto r2 = Register(leaves, kRequest, &blocking);
    // Copied while the connection is up, since the id is used by the closing thread and compared
    // again after the connection has gone.
    const GUID leavingId = leaves.Id();
    std::thread closer([&] {
        EXPECT_EQ(blocking.entered.Wait(0xFFFFFFFFu), rc::Ok);
        // The replier's connection goes away without answering.
        broker->DropConnectionForTesting(leavingId);
    });
    QueuedMessageVector answers;
    GuidVector silent;
    // A replier that leaves does not make the call fail: the result is Ok with one answer and one
    // silent connection. The budget is unlimited, so the call returns because the departure was
    // noticed, not because time ran out.
    ASSERT_EQ(Call(caller, kRequest, "", &answers, &silent, 0xFFFFFFFFu), rc::Ok);
    closer.join();
    ASSERT_EQ(answers.Size(), 1u);
    EXPECT_EQ(Text(answers[0].bytes), "here");
    ASSERT_EQ(silent.Size(), 1u);
    EXPECT_EQ(silent[0], leavingId);
    blocking.go.Set();
}

TEST_F(RoutingTest, StreamModeDeliversEachReplyAndCompletesOnce)
{
    Node s1 = MakeNode(kPluginClientId), s2 = MakeNode(200), caller = MakeNode(100);
    FixedHandler a("1a", 1), b("1b", 2), c("2a", 3), d("2b", 4);
    auto r1 = Register(s1, kRequest, &a);
    auto r2 = Register(s1, kRequest, &b);
    auto r3 = Register(s2, kRequest, &c);
    auto r4 = Register(s2, kRequest, &d);
    AckCounter acks1, acks2;
    OrnPtr<ornmsg::IOrnMsgHandle> l1, l2;
    // Acknowledgments go to the client id of the answering side, so each server's channel listens
    // at its own id: kPluginClientId for s1 and 200 for s2.
    ASSERT_EQ(s1.channel->Listen(kPluginClientId, &acks1, l1.Put(), 5000, nullptr), 0);
    ASSERT_EQ(s2.channel->Listen(200, &acks2, l2.Put(), 5000, nullptr), 0);

    OrnPtr<StreamRecorder> rec = OrnPtr<StreamRecorder>::Adopt(new StreamRecorder());
    OrnPtr<IQMessageCall> call;
    ASSERT_EQ(caller.client->CreateCall(call.Put(), kRequest), rc::Ok);
    OrnPtr<IQStreamingCall> streaming;
    ASSERT_EQ(call->SendStreaming(nullptr, rec.Get(), streaming.Put(), 5000, nullptr, 5000), rc::Ok);
    ASSERT_TRUE(rec->WaitComplete());
    EXPECT_TRUE(streaming->IsFinished());
    EXPECT_TRUE(streaming->GetFinishedEvent()->IsSet());
    {
        std::lock_guard<std::mutex> g(rec->lock);
        EXPECT_EQ(rec->replies.size(), 4u);
        EXPECT_EQ(rec->completions, 1);
        EXPECT_EQ(rec->completeResult, 0u);
        EXPECT_EQ(rec->answerCount, 4u);
        EXPECT_EQ(rec->silentCount, 0u);
        // Each connection's deliveries keep its handler order.
        std::vector<std::string> fromS1;
        // Deliveries of the two servers may interleave, so only those of s1 are picked out. From
        // 1a, 2a, 1b, 2b this leaves 1a, 1b.
        for (const auto& r : rec->replies) {
            if (r.connection == s1.Id()) {
                fromS1.push_back(r.bytes);
            }
        }
        EXPECT_EQ(fromS1, (std::vector<std::string>{"1a", "1b"}));
    }
    // One acknowledgment per replying connection, after its last delivery.
    ASSERT_TRUE(acks1.WaitFor(1));
    ASSERT_TRUE(acks2.WaitFor(1));
    // WaitFor(1) would also be content with two acknowledgments. The call and the listeners are
    // therefore dropped before the exact count is read below.
    streaming = nullptr;
    l1 = nullptr;
    l2 = nullptr;
    std::lock_guard<std::mutex> g(acks1.lock);
    EXPECT_EQ(acks1.acks, 1);
}

TEST_F(RoutingTest, StreamingCallEndsByCloseAbandonOrNobody)
{
    Node server = MakeNode(kPluginClientId), caller = MakeNode(100);
    {
        SCOPED_TRACE("nobody listens");
        OrnPtr<StreamRecorder> rec = OrnPtr<StreamRecorder>::Adopt(new StreamRecorder());
        OrnPtr<IQMessageCall> call;
        ASSERT_EQ(caller.client->CreateCall(call.Put(), 12498), rc::Ok);
        // No streaming handle is asked for, which the call accepts. The recorder is read next
        // without WaitComplete, so the completion must already have happened when SendStreaming
        // returns.
        ASSERT_EQ(call->SendStreaming(nullptr, rec.Get(), nullptr, 5000, nullptr, 5000), rc::Ok);
        std::lock_guard<std::mutex> g(rec->lock);
        EXPECT_EQ(rec->completions, 1); // inside Start
        EXPECT_EQ(rec->answerCount + rec->silentCount, 0u);
    }
    BlockingHandler blocking;
    auto reg = Register(server, kRequest, &blocking);
    {
        SCOPED_TRACE("close before completion");
        OrnPtr<StreamRecorder> rec = OrnPtr<StreamRecorder>::Adopt(new StreamRecorder());
        OrnPtr<IQMessageCall> call;
        ASSERT_EQ(caller.client->CreateCall(call.Put(), kRequest), rc::Ok);
        OrnPtr<IQStreamingCall> streaming;
        ASSERT_EQ(call->SendStreaming(nullptr, rec.Get(), streaming.Put(), 5000, nullptr, 5000), rc::Ok);
        // OnComplete must have run by the time Close returns, since the counters are read directly
        // afterwards. The server has not answered yet and is counted as silent.
        ASSERT_EQ(streaming->Close(), rc::Ok);
        std::lock_guard<std::mutex> g(rec->lock);
        EXPECT_EQ(rec->completions, 1);
        EXPECT_EQ(rec->completeResult, 0x6001F915u);
        EXPECT_EQ(rec->silentCount, 1u);
    }
    {
        SCOPED_TRACE("abandon, then close");
        OrnPtr<StreamRecorder> rec = OrnPtr<StreamRecorder>::Adopt(new StreamRecorder());
        OrnPtr<IQMessageCall> call;
        ASSERT_EQ(caller.client->CreateCall(call.Put(), kRequest), rc::Ok);
        OrnPtr<IQStreamingCall> streaming;
        ASSERT_EQ(call->SendStreaming(nullptr, rec.Get(), streaming.Put(), 5000, nullptr, 5000), rc::Ok);
        // After Abandon the recorder must hear nothing more. The Close that follows still finishes
        // the call, but without a completion callback.
        streaming->Abandon();
        streaming->Close();
        EXPECT_TRUE(streaming->IsFinished());
        std::lock_guard<std::mutex> g(rec->lock);
        EXPECT_EQ(rec->completions, 0);
    }
    // Both earlier calls have ended for the caller, yet the handler may still be holding their
    // requests, so it is released before reg and blocking go out of scope.
    blocking.go.Set();
}

// Signals that some block has arrived and ignores its contents. A test that waits a second time
// must reset the event first.
class Sink final : public ornmsg::IOrnMsgReceiver {
public:
    void OnMessage(std::uint32_t, const GUID*, const ornmsg::ConstBytes*) override { got.Set(); }
    CQMsgEvent got{true, false};
};

// Records how the answering side waited for the acknowledgment.
struct AckWaits {
    // The state is static because the hook is installed as a plain function without an object. It
    // therefore outlives a test, and each use begins with Reset.
    static inline std::mutex lock;
    static inline std::condition_variable cv;
    static inline std::vector<std::pair<std::uint32_t, OrnCode>> waits;
    // How long each wait held its thread, timed inside the wait so that a
    // slow delivery does not count.
    static inline std::vector<std::chrono::steady_clock::duration> held;
    static inline bool fast = false;

    // Replaces the wait for an acknowledgment and records the timeout that was asked for with the
    // outcome. In fast mode it merely polls: an asked 2000 ms with nothing signalled is recorded
    // as 2000 and TimeOut without the delay.
    static OrnCode Wait(CQMsgEvent& e, std::uint32_t timeoutMs)
    {
        const auto start = std::chrono::steady_clock::now();
        const OrnCode code = fast ? e.Wait(0) : e.Wait(timeoutMs);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Taken after the wait is over, so threads waiting at the same time do not hold each other
        // up and Reset is not blocked.
        std::lock_guard<std::mutex> g(lock);
        waits.push_back({timeoutMs, code});
        held.push_back(elapsed);
        cv.notify_all();
        return code;
    }
    static void Reset(bool fastWaits)
    {
        std::lock_guard<std::mutex> g(lock);
        waits.clear();
        held.clear();
        fast = fastWaits;
    }
    static bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, kSafety, [&] { return waits.size() >= n; });
    }
};

TEST_F(RoutingTest, AnsweringSideWaitsForTheAcknowledgmentAtMost2000ms)
{
    Node server = MakeNode(kPluginClientId);
    FixedHandler h("reply", 0);
    auto reg = Register(server, kRequest, &h);
    Node caller = MakeNode(100);

    {
        SCOPED_TRACE("a call acknowledges: the wait ends by the acknowledgment");
        // The caller keeps listening on its reply address after the call, so
        // the answering side must wait for the acknowledgment itself.
        Sink keepListening;
        OrnPtr<ornmsg::IOrnMsgHandle> keep;
        ASSERT_EQ(caller.channel->Listen(100, &keepListening, keep.Put(), 5000, nullptr), 0);
        // Real waiting is needed in this case: the acknowledgment takes time to travel, and a poll
        // could report TimeOut before it has arrived.
        AckWaits::Reset(false);
        CQMessagePeerMonitor::SetAckWaitForTesting(&AckWaits::Wait);
        ASSERT_EQ(Call(caller, kRequest, "", nullptr, nullptr), rc::Ok);
        ASSERT_TRUE(AckWaits::WaitFor(1));
        std::lock_guard<std::mutex> g(AckWaits::lock);
        EXPECT_EQ(AckWaits::waits[0], std::make_pair(kPeerAckWaitMs, rc::Ok));
    }
    // A bare channel without a routing client, so nothing on this side acknowledges an answer. It
    // listens at 7, which the raw requests name as their reply address.
    OrnPtr<ornmsg::IOrnMsgChannel> raw;
    ASSERT_EQ(dispatcher->OpenChannel(raw.Put(), u"Qev", 3, 300, nullptr, 1), 0);
    Sink replies;
    OrnPtr<ornmsg::IOrnMsgHandle> listen;
    ASSERT_EQ(raw->Listen(7, &replies, listen.Put(), 5000, nullptr), 0);
    {
        SCOPED_TRACE("a requester that never acknowledges: bounded by 2000 ms");
        // Fast mode keeps this case short: the recorded timeout proves the bound, without spending
        // that time.
        AckWaits::Reset(true);
        SendRawRequest(raw.Get(), kRequest, 7);
        ASSERT_EQ(replies.got.Wait(10000), rc::Ok);
        ASSERT_TRUE(AckWaits::WaitFor(1));
        std::lock_guard<std::mutex> g(AckWaits::lock);
        EXPECT_EQ(AckWaits::waits[0], std::make_pair(kPeerAckWaitMs, rc::TimeOut));
    }
    {
        SCOPED_TRACE("a requester that does not listen on its reply address: no wait");
        AckWaits::Reset(true);
        FixedHandler marker("", 0);
        auto second = Register(server, 12427, &marker);
        // No one on the raw channel listens at 8, so there is no peer whose acknowledgment could
        // be awaited.
        SendRawRequest(raw.Get(), kRequest, 8);
        // A later request on the same connection is answered after the first
        // one's dispatch has ended.
        replies.got.Reset();
        // Goes to the address that is listened on. Once its reply is in, the request to 8 has been
        // dealt with, so a wait for that one would already be on the list.
        SendRawRequest(raw.Get(), kRequest, 7);
        ASSERT_EQ(replies.got.Wait(10000), rc::Ok);
        ASSERT_TRUE(AckWaits::WaitFor(1));
        std::lock_guard<std::mutex> g(AckWaits::lock);
        EXPECT_EQ(AckWaits::waits.size(), 1u); // only the request that can be acknowledged
    }
}

TEST_F(RoutingTest, AnUnacknowledgedAnswerHoldsItsThreadForAbout2000ms)
{
    Node server = MakeNode(kPluginClientId);
    FixedHandler h("reply", 0);
    auto reg = Register(server, kRequest, &h);
    OrnPtr<ornmsg::IOrnMsgChannel> raw;
    ASSERT_EQ(dispatcher->OpenChannel(raw.Put(), u"Qev", 3, 300, nullptr, 1), 0);
    Sink replies;
    OrnPtr<ornmsg::IOrnMsgHandle> listen;
    ASSERT_EQ(raw->Listen(7, &replies, listen.Put(), 5000, nullptr), 0);
    // No fast mode here: this test measures the time for which the thread is really held.
    AckWaits::Reset(false);
    CQMessagePeerMonitor::SetAckWaitForTesting(&AckWaits::Wait);
    SendRawRequest(raw.Get(), kRequest, 7);
    ASSERT_TRUE(AckWaits::WaitFor(1));
    std::lock_guard<std::mutex> g(AckWaits::lock);
    EXPECT_EQ(AckWaits::waits[0].first, 2000u);
    EXPECT_GE(AckWaits::held[0], 1900ms);
    // The window from 1900 to 4000 ms allows for timer rounding and a busy machine. It would still
    // fail if the thread were not held at all or were held for two full waits of 2000 ms.
    EXPECT_LT(AckWaits::held[0], 4000ms);
    EXPECT_EQ(AckWaits::waits[0].second, rc::TimeOut);
}

// A peer monitor's connection callbacks run on the reader threads from the
// moment it subscribes: a change of the requester's addresses while the
// monitor is still starting must find everything the callback reads already
// set (ThreadSanitizer saw the abort written after the subscription).
TEST_F(RoutingTest, PeerMonitorsStartWhileTheRequestersAddressesChange)
{
    // Answers every acknowledgment wait at once. No one acknowledges in this test, so real waits
    // could last their full time.
    CQMessagePeerMonitor::SetAckWaitForTesting([](CQMsgEvent&, std::uint32_t) { return rc::Ok; });
    OrnPtr<ornmsg::IOrnMsgChannel> server;
    ASSERT_EQ(dispatcher->OpenChannel(server.Put(), u"Qev", 3, 300, nullptr, 1), 0);
    OrnPtr<ornmsg::IOrnMsgChannelMonitor> watch;
    ASSERT_EQ(dispatcher->OpenChannelMonitor(watch.Put(), u"Qev", 3), 0);
    OrnPtr<ornmsg::IOrnMsgChannel> requester;
    ASSERT_EQ(dispatcher->OpenChannel(requester.Put(), u"Qev", 3, 300, nullptr, 1), 0);
    const GUID requesterId = *requester->GetConnectionId();

    std::atomic<bool> done{false};
    std::thread churn([&] {
        Sink sink;
        // Uneven bursts of address changes, so that changes land at every
        // point of the monitors' starts.
        for (int burst = 0; !done.load(); ++burst) {
            // Gives 1 to 7 listens per burst, followed by a pause of 0, 50 or 100 microseconds.
            // Burst 8, for example, makes 2 listens and then sleeps for 100.
            for (int i = 0; i < 1 + burst % 7 && !done.load(); ++i) {
                // Lives for one turn of the loop, so each turn changes the requester's addresses
                // twice: 7 appears and disappears again.
                OrnPtr<ornmsg::IOrnMsgHandle> listen;
                EXPECT_EQ(requester->Listen(7, &sink, listen.Put(), 5000, nullptr), 0);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50 * (burst % 3)));
        }
    });
    // Declared outside the loop because the monitors are given its address. It is never set, so it
    // does not cut any of them short.
    CQMsgEvent stopping{true, false};
    for (int i = 0; i < 150; ++i) {
        CQMessagePeerMonitor* m = nullptr;
        GUID callId{};
        // Gives each monitor a call id of its own, from 1 to 150.
        callId.Data1 = static_cast<std::uint32_t>(i + 1);
        // The monitor watches the requester at address 7, the same one the other thread keeps
        // adding and removing, so changes can arrive while Create is still running.
        ASSERT_EQ(CQMessagePeerMonitor::Create(&m, server.Get(), watch.Get(), callId, requesterId, 7, kPluginClientId,
                                               nullptr, kNoBudgetLimit, &stopping),
                  rc::Ok);
        // Released straight after its start, so the address changes may also meet a monitor that
        // is just ending.
        m->Release();
    }
    done.store(true);
    // The thread uses requester, dispatcher results and the done flag of this scope, so it has to
    // end before they are destroyed.
    churn.join();
}

TEST_F(RoutingTest, UndecodableBlocksGetNoReply)
{
    ResultLogger log;
    Node server = MakeNode(kPluginClientId, &log);
    FixedHandler h("reply", 0);
    auto reg = Register(server, kRequest, &h);
    OrnPtr<ornmsg::IOrnMsgChannel> raw;
    ASSERT_EQ(dispatcher->OpenChannel(raw.Put(), u"Qev", 3, 300, nullptr, 1), 0);
    // A well-formed record of another kind. It encodes and travels without trouble, so the failure
    // happens where the server tries to read it as a request.
    CQWireGuidRecord notARequest;
    OrnPtr<ornmsg::IOrnMsgSender> sender;
    ASSERT_EQ(raw->CreateSender(sender.Put(), kRequest), 0);
    ASSERT_EQ(EncodeToSender(sender.Get(), notARequest), rc::Ok);
    ASSERT_EQ(sender->Send(nullptr, 5000, nullptr, nullptr, 5000), 0);
    // A proper request afterwards is answered; the bad block never reached
    // the handler.
    Node caller = MakeNode(100);
    QueuedMessageVector answers;
    ASSERT_EQ(Call(caller, kRequest, "", &answers, nullptr), rc::Ok);
    EXPECT_EQ(answers.Size(), 1u);
    std::lock_guard<std::mutex> g(h.lock);
    // Two blocks arrived at the address but one call was made. Both came before the answer to the
    // second was returned, so the count is final.
    EXPECT_EQ(h.calls, 1);
    EXPECT_TRUE(log.WaitForAnyResult(kOrnLogLevelError)); // the bad block is logged
}

} // namespace
