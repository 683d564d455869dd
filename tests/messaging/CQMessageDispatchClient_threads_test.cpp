#include "messaging/CQMessageDispatchClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messaging/CQHostMessages.h"
#include "messaging/CQMessageSink.h"
#include "messaging/CQMsgEvent.h"
#include "messaging/HostMessageIds.h"
#include "tests/messaging/BrokerTestBed.h"

namespace {

const GUID kChannelId{0x205CD59E, 0xD3A1, 0x4148, {0x89, 0x0B, 0x9C, 0x2D, 0x67, 0x75, 0x48, 0xFF}};

class NewsSink final : public CQMessageSink {
public:
    using CQMessageSink::CQMessageSink;
    OrnCode OnCheckNewsRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadBool& reply) override
    {
        reply.flag = true;
        return rc::Ok;
    }
};

// Answers only once it is let go.
class HeldNewsSink final : public CQMessageSink {
public:
    using CQMessageSink::CQMessageSink;
    OrnCode OnCheckNewsRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadBool& reply) override
    {
        (void)go.Wait(20000); // bounded only as a safety net
        reply.flag = true;
        return rc::Ok;
    }
    CQMsgEvent go{true, false};
};

// A notification of id 11203 whose payload is exactly the bytes given (none
// at all when empty).
class RawNotification final : public IQHostMessage {
public:
    RawNotification(std::uint32_t target, std::string bytes) : m_target(target), m_bytes(std::move(bytes)) {}
    std::uint32_t GetId() override { return 11203; }
    std::uint32_t GetTarget() override { return m_target; }
    OrnCode SerializePayload(OrnMutableBufferRef buffer) override
    {
        const std::uint64_t old = buffer.view.length;
        const OrnCode code = buffer.SetLength(old + m_bytes.size());
        if (OrnSucceeded(code) && !m_bytes.empty()) {
            std::memcpy(static_cast<std::uint8_t*>(buffer.view.data) + old, m_bytes.data(), m_bytes.size());
        }
        return code;
    }
    std::uint32_t GetTimeout() override { return 5000; }
    std::uint32_t GetOptions() override { return 0; }
    std::uint32_t GetSendTimeout() override { return 5000; }
    OrnCode ReadReplies(const QueuedMessage&) override { return rc::Ok; }

private:
    std::uint32_t m_target;
    std::string m_bytes;
};

// A channel of its own that keeps the payload of every block it receives.
class RawReceiver final : public ornmsg::IOrnMsgReceiver {
public:
    void OnMessage(std::uint32_t, const GUID*, const ornmsg::ConstBytes* bytes) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_payloads.push_back(bytes->size == 0 ? std::string()
                                                  : std::string(static_cast<const char*>(bytes->data), bytes->size));
        }
        m_changed.notify_all();
    }
    // Waits (bounded) until the payload has arrived; then every payload so far.
    std::vector<std::string> Until(const std::string& payload)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const std::string& p : m_payloads) {
                if (p == payload) {
                    return true;
                }
            }
            return false;
        });
        return m_payloads;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_payloads;
};

// What an endpoint told about the loss of its channel.
class LossRecorder final : public OrnRefCounted<IQChannelLossListener> {
public:
    void OnChannelLost(OrnCode reason) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_reasons.push_back(reason);
        }
        told.Set();
    }
    std::vector<OrnCode> Reasons()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reasons;
    }
    CQMsgEvent told{true, false};

private:
    std::mutex m_lock;
    std::vector<OrnCode> m_reasons;
};

// A broker and two endpoints on it, in one process: the module's and a peer's,
// each made the way the plug-in makes it.
struct DispatchFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(bed.started, 0);
        module = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
        peer = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
        ASSERT_EQ(module->Connect(300, kChannelId, 1), rc::Ok);
        ASSERT_EQ(peer->Connect(300, kChannelId, 1), rc::Ok);
    }
    void TearDown() override
    {
        ReleaseInterfacePtr(peer);
        ReleaseInterfacePtr(module);
    }

    BrokerTestBed bed;
    CQMessageDispatchClient* module = nullptr;
    CQMessageDispatchClient* peer = nullptr;
};

TEST_F(DispatchFixture, RequestReachesTheSinkAndTheReplyComesBack)
{
    auto* sink = new NewsSink(module, nullptr);
    ASSERT_EQ(sink->SubscribeRequest(QevMsgCheckNews), rc::Ok);

    CQHostMessage<CQMsgPayloadEmpty, true> request(QevMsgCheckNews, 0, {5000, 0, 5000});
    ASSERT_EQ(peer->SendRequest(request, module->GetConnectionId(), nullptr), rc::Ok);
    ASSERT_EQ(request.replies.Size(), 1u);
    EXPECT_EQ(request.replies[0].result, 0u);
    const std::vector<std::uint8_t> bytes(request.replies[0].bytes.begin(), request.replies[0].bytes.end());
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 0, 0, 0, 1}));

    // A second handler for the id is refused, also after the first stopped.
    auto* other = new NewsSink(module, nullptr);
    EXPECT_EQ(other->SubscribeRequest(QevMsgCheckNews), rc::AlreadyExists);
    sink->UnsubscribeAll();
    EXPECT_EQ(other->SubscribeRequest(QevMsgCheckNews), rc::AlreadyExists);

    // With its handler gone the id still answers, as not handled: never a
    // success without a handler, and no reply bytes.
    CQHostMessage<CQMsgPayloadEmpty, true> again(QevMsgCheckNews, 0, {5000, 0, 5000});
    ASSERT_EQ(peer->SendRequest(again, module->GetConnectionId(), nullptr), rc::Ok);
    ASSERT_EQ(again.replies.Size(), 1u);
    EXPECT_EQ(again.replies[0].result, static_cast<std::uint32_t>(rc::NotImplemented));
    EXPECT_EQ(again.replies[0].bytes.Size(), 0u);
    delete other;
    delete sink;
}

TEST_F(DispatchFixture, UnservedAndUnknownRequests)
{
    // A sink that subscribed the id but does not serve it.
    class Plain final : public CQMessageSink {
    public:
        using CQMessageSink::CQMessageSink;
    };
    auto* plain = new Plain(module, nullptr);
    ASSERT_EQ(plain->SubscribeRequest(QevMsgResetAccount), rc::Ok);
    CQHostMessage<CQMsgPayloadEmpty, true> request(QevMsgResetAccount, 0, {5000, 0, 5000});
    ASSERT_EQ(peer->SendRequest(request, module->GetConnectionId(), nullptr), rc::Ok);
    ASSERT_EQ(request.replies.Size(), 1u);
    EXPECT_EQ(request.replies[0].result, static_cast<std::uint32_t>(rc::NotImplemented));
    delete plain;

    IQSubscriptionSnapshot* snapshot = nullptr;
    EXPECT_EQ(module->GetRequestHandlers(QevMsgGetUninstallList, &snapshot), rc::Absent);
    EXPECT_EQ(snapshot, nullptr);
}

// Without a connection id a notification goes to the connections that
// listen on its target peer's address; with one, to that connection alone.
// A payload that serialises to nothing is sent without a payload.
TEST_F(DispatchFixture, NotificationTargetsAndPayload)
{
    OrnPtr<ornmsg::IOrnMsgDispatcher> dispatcher;
    ASSERT_EQ(bed.loader->CreateObject({u"Framework", u"1", u"ornmsgdispa", &ornmsg::kIidOrnMsgDispatcher},
                                       reinterpret_cast<void**>(dispatcher.Put())),
              rc::Ok);
    OrnPtr<ornmsg::IOrnMsgChannel> peer100Channel;
    OrnPtr<ornmsg::IOrnMsgChannel> otherChannel;
    ASSERT_EQ(dispatcher->OpenChannel(peer100Channel.Put(), u"Qev", 3, 300, &kChannelId, 1), 0);
    ASSERT_EQ(dispatcher->OpenChannel(otherChannel.Put(), u"Qev", 3, 300, &kChannelId, 1), 0);
    RawReceiver peer100; // the target peer 100: listens on its address
    RawReceiver other;   // listens on the message only
    OrnPtr<ornmsg::IOrnMsgHandle> listens[3];
    ASSERT_EQ(peer100Channel->Listen(11203, &peer100, listens[0].Put(), 5000, nullptr), 0);
    ASSERT_EQ(peer100Channel->Listen(kQevPeer100, &peer100, listens[1].Put(), 5000, nullptr), 0);
    ASSERT_EQ(otherChannel->Listen(11203, &other, listens[2].Put(), 5000, nullptr), 0);

    RawNotification toPeer(kQevPeer100, "to-peer");
    RawNotification toOther(kQevPeer100, "to-other");
    RawNotification empty(kQevPeer100, "");
    RawNotification everyone(0, "barrier"); // address 0: every listener
    ASSERT_EQ(module->SendNotification(toPeer, nullptr), rc::Ok);
    ASSERT_EQ(module->SendNotification(toOther, otherChannel->GetConnectionId()), rc::Ok);
    ASSERT_EQ(module->SendNotification(empty, nullptr), rc::Ok);
    ASSERT_EQ(module->SendNotification(everyone, nullptr), rc::Ok);
    // One sender's blocks arrive in order: the barrier comes last.
    EXPECT_EQ(peer100.Until("barrier"), (std::vector<std::string>{"to-peer", "", "barrier"}));
    EXPECT_EQ(other.Until("barrier"), (std::vector<std::string>{"to-other", "barrier"}));
}

// Every reply of a successful request is read, grouped by connection in
// byte order; a request that fails reads none, even those that came in.
TEST_F(DispatchFixture, RepliesAreReadInTheCallsOrderAndOnlyOnSuccess)
{
    std::vector<CQMessageDispatchClient*> servers;
    std::vector<CQMessageSink*> sinks;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory()));
        ASSERT_EQ(servers.back()->Connect(300, kChannelId, 1), rc::Ok);
        sinks.push_back(new NewsSink(servers.back(), nullptr));
        ASSERT_EQ(sinks.back()->SubscribeRequest(QevMsgCheckNews), rc::Ok);
    }
    std::vector<GUID> expected;
    for (CQMessageDispatchClient* server : servers) {
        expected.push_back(*server->GetConnectionId());
    }
    std::sort(expected.begin(), expected.end(),
              [](const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) < 0; });

    CQHostMessage<CQMsgPayloadEmpty, true> request(QevMsgCheckNews, 0, {5000, 0, 5000});
    ASSERT_EQ(peer->SendRequest(request, nullptr, nullptr), rc::Ok);
    ASSERT_EQ(request.replies.Size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::memcmp(&request.replies[i].connection, &expected[i], sizeof(GUID)), 0);
        EXPECT_EQ(request.replies[i].bytes.Size(), 5u);
    }

    // A fourth server holds its answer past the budget: the request fails
    // and none of the three answers that did arrive is read.
    servers.push_back(new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory()));
    ASSERT_EQ(servers.back()->Connect(300, kChannelId, 1), rc::Ok);
    auto* held = new HeldNewsSink(servers.back(), nullptr);
    sinks.push_back(held);
    ASSERT_EQ(held->SubscribeRequest(QevMsgCheckNews), rc::Ok);
    CQHostMessage<CQMsgPayloadEmpty, true> late(QevMsgCheckNews, 0, {1500, 0, 5000});
    EXPECT_EQ(peer->SendRequest(late, nullptr, nullptr), rc::TimeOut);
    EXPECT_EQ(late.replies.Size(), 0u);
    held->go.Set();

    // The held handler may still be returning on a delivery thread: ending
    // the subscriptions waits for it before the sinks' own members go.
    for (CQMessageSink* sink : sinks) {
        sink->UnsubscribeAll();
        delete sink;
    }
    for (CQMessageDispatchClient* server : servers) {
        server->Release();
    }
}

// Holds the delivery of one notification while the endpoint it came from is
// destroyed: the destruction waits for it when it ends the address's listen,
// after the shutting-down flag is set. What the listener asks of the endpoint
// then is recorded.
class DestructionProbe final : public CQMessageSink {
public:
    DestructionProbe() : CQMessageSink(nullptr, nullptr) {}

    OrnCode OnCampaignsReadyNotification(const CQMsgPayloadEmpty&, const GUID&) override
    {
        entered.Set();
        // The last Release runs on the test's thread: once the flag is set a
        // subscription is refused, and the destruction then waits for us.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            IQSubscription* h = nullptr;
            const OrnCode code = endpoint->SubscribeNotification(QevMsgNotify11103, this, &h);
            if (code == rc::SubscribedDuringDestruction) {
                refusedHandleNull = h == nullptr;
                break;
            }
            ReleaseInterfacePtr(h);
            if (std::chrono::steady_clock::now() > deadline) {
                return rc::TimeOut;
            }
            std::this_thread::yield();
        }
        sawDestruction = true;
        IQSubscription* h = nullptr;
        registerDuring = endpoint->RegisterRequestHandler(QevMsgCheckNews, this, &h);
        ReleaseInterfacePtr(h);
        // Sending still works: the channel stays until the very end.
        CQHostMessage<CQMsgPayloadEmpty, false> note(QevMsgCampaignsReady, 0, {5000, 0, 5000});
        sendDuring = endpoint->SendNotification(note, &peerConnection);
        ReleaseInterfacePtr(own);
        return rc::Ok;
    }

    CQMessageDispatchClient* endpoint = nullptr;
    IQSubscription* own = nullptr;
    GUID peerConnection{};
    CQMsgEvent entered{true, false};
    bool sawDestruction = false;
    bool refusedHandleNull = false;
    OrnCode registerDuring = rc::Ok;
    OrnCode sendDuring = rc::BadArgument;
};

class CampaignsListener final : public CQMessageSink {
public:
    using CQMessageSink::CQMessageSink;
    OrnCode OnCampaignsReadyNotification(const CQMsgPayloadEmpty&, const GUID&) override
    {
        heard.Set();
        return rc::Ok;
    }
    CQMsgEvent heard{true, false};
};

TEST_F(DispatchFixture, SendingBeforeConnectAndDuringDestruction)
{
    auto* lonely = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
    CQHostMessage<CQMsgPayloadEmpty, false> note(QevMsgCampaignsReady, kQevPeer100, {});
    EXPECT_EQ(lonely->SendNotification(note, nullptr), rc::NotOpened);
    CQHostMessage<CQMsgPayloadEmpty, true> request(QevMsgCheckNews, kQevPeer100, {});
    EXPECT_EQ(lonely->SendRequest(request, nullptr, nullptr), rc::NotOpened);
    lonely->Release();

    auto* dying = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
    ASSERT_EQ(dying->Connect(300, kChannelId, 1), rc::Ok);
    DestructionProbe probe;
    probe.endpoint = dying;
    probe.peerConnection = *peer->GetConnectionId();
    ASSERT_EQ(dying->SubscribeNotification(QevMsgCampaignsReady, &probe, &probe.own), rc::Ok);
    auto* listener = new CampaignsListener(peer, nullptr);
    ASSERT_EQ(listener->SubscribeNotification(QevMsgCampaignsReady), rc::Ok);

    CQHostMessage<CQMsgPayloadEmpty, false> start(QevMsgCampaignsReady, 0, {5000, 0, 5000});
    ASSERT_EQ(peer->SendNotification(start, dying->GetConnectionId()), rc::Ok);
    ASSERT_EQ(probe.entered.Wait(20000), rc::Ok);
    dying->Release(); // returns once the held delivery has ended

    EXPECT_TRUE(probe.sawDestruction);
    EXPECT_TRUE(probe.refusedHandleNull);
    EXPECT_EQ(probe.registerDuring, rc::SubscribedDuringDestruction);
    EXPECT_EQ(probe.sendDuring, rc::Ok);
    EXPECT_EQ(listener->heard.Wait(20000), rc::Ok) << "the notification sent during destruction arrived";
    listener->UnsubscribeAll();
    delete listener;
}

// The broker hangs up on an endpoint's channel (as when it drops a peer):
// the endpoint tells its listener once, and its sends fail from then on. An
// endpoint released the ordinary way closes its channel and tells nothing.
TEST_F(DispatchFixture, ALostChannelIsToldOnceAndAReleaseTellsNothing)
{
    OrnPtr<LossRecorder> lost = OrnPtr<LossRecorder>::Adopt(new LossRecorder());
    auto* watched = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
    watched->WatchChannelLoss(lost.Get());
    ASSERT_EQ(watched->Connect(300, kChannelId, 1), rc::Ok);
    OrnPtr<LossRecorder> released = OrnPtr<LossRecorder>::Adopt(new LossRecorder());
    auto* ordinary = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
    ordinary->WatchChannelLoss(released.Get());
    ASSERT_EQ(ordinary->Connect(300, kChannelId, 1), rc::Ok);
    ordinary->Release();

    bed.broker->DropConnectionForTesting(*watched->GetConnectionId());
    ASSERT_EQ(lost->told.Wait(20000), rc::Ok);
    CQHostMessage<CQMsgPayloadEmpty, false> note(QevMsgCampaignsReady, kQevPeer100, {5000, 0, 5000});
    EXPECT_EQ(watched->SendNotification(note, nullptr), rc::ChannelClosed);
    watched->Release();
    EXPECT_EQ(lost->Reasons(), std::vector<OrnCode>{rc::ChannelClosed});
    EXPECT_TRUE(released->Reasons().empty());
}

} // namespace
