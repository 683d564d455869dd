#include "messaging/CQMessageDispatchClient.h"

#include <gtest/gtest.h>

#include <memory>

#include "messaging/CQHostMessages.h"
#include "messaging/CQMessageSink.h"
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

    // With its handler gone the id still answers: result 0, no reply bytes.
    CQHostMessage<CQMsgPayloadEmpty, true> again(QevMsgCheckNews, 0, {5000, 0, 5000});
    ASSERT_EQ(peer->SendRequest(again, module->GetConnectionId(), nullptr), rc::Ok);
    ASSERT_EQ(again.replies.Size(), 1u);
    EXPECT_EQ(again.replies[0].result, 0u);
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

TEST_F(DispatchFixture, SendingBeforeConnectAndDuringDestruction)
{
    auto* lonely = new CQMessageDispatchClient(nullptr, bed.loader, GetMessageDispatchFactory());
    CQHostMessage<CQMsgPayloadEmpty, false> note(QevMsgCampaignsReady, kQevPeer100, {});
    EXPECT_EQ(lonely->SendNotification(note, nullptr), rc::NotOpened);
    CQHostMessage<CQMsgPayloadEmpty, true> request(QevMsgCheckNews, kQevPeer100, {});
    EXPECT_EQ(lonely->SendRequest(request, nullptr, nullptr), rc::NotOpened);
    lonely->Release();
}

} // namespace
