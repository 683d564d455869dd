// The application actions handler on the real host channel: a broker in this
// process, the module's endpoint with the handler subscribed, and a second
// endpoint that plays a product component sending requests 12418 to 12420.
// The requests reach the loopback test cloud with the routes' bodies.
#include "messaging/CQHostMessages.h"
#include "messaging/CQMessageDispatchClient.h"
#include "messaging/CQMessageDispatchFactory.h"
#include "messaging/HostMessageIds.h"
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "tests/cloud/ActionsTestBed.h"

#include <gtest/gtest.h>

namespace {

const GUID kChannelId{0x6D1F0A52, 0x3B7C, 0x4E29, {0x9A, 0x41, 0x0C, 0x5E, 0x82, 0xD7, 0x16, 0xB3}};

// Replaces the fake endpoint of the handler tests with two real clients on one broker: module
// carries the handler's subscriptions, peer sends the requests.
class ActionsHostChannelTest : public ActionsTest {
protected:
    void SetUp() override
    {
        ActionsTest::SetUp();
        broker = std::make_unique<ornmsg::OrnMsgBroker>(ornmsg::OrnMsgBroker::Options{});
        // The broker has to run before either client connects.
        ASSERT_EQ(broker->Start(), 0);
        module = new CQMessageDispatchClient(nullptr, m_loader, GetMessageDispatchFactory());
        ASSERT_EQ(module->Connect(8888, kChannelId, 1), rc::Ok);
        // The handler gets the module as a plain pointer, so the module must outlive it.
        // Subscribing comes before the peer connects, so no request can arrive without a receiver.
        handler = std::make_unique<CQAppActionsHandler>(module, &m_applier, &store, &m_hub, m_session.get(), nullptr,
                                                        &CQAppActionsHandlerFactory::Instance());
        ASSERT_EQ(handler->ConstructionStatus(), rc::Ok);
        ASSERT_EQ(handler->Subscribe(), rc::Ok);
        peer = new CQMessageDispatchClient(nullptr, m_loader, GetMessageDispatchFactory());
        ASSERT_EQ(peer->Connect(100, GUID{}, 0), rc::Ok);
    }
    // Takes things down from the user to the used: handler, clients, broker. GoogleTest runs this
    // even when an assertion ended SetUp early, hence the checks for a handler or broker that was
    // not made.
    void TearDown() override
    {
        if (handler) {
            (void)handler->Unsubscribe();
        }
        // Destroyed here, not with the fixture's members, because it still refers to the module
        // released below.
        handler.reset();
        ReleaseInterfacePtr(peer);
        ReleaseInterfacePtr(module);
        if (broker) {
            broker->Stop();
        }
        ActionsTest::TearDown();
    }
    // Returns the handler's own result from the reply, or the send's code if sending failed.
    OrnCode Send(std::uint32_t id, const std::u16string& device, const std::u16string& app,
                 const std::u16string& list)
    {
        CQHostMessage<CQMsgPayloadStringTriple, true> request(id, 0, {20000, 0, 20000});
        // The handler reads the fields by position: device, application, action list.
        EXPECT_EQ(request.payload.first.AssignRange(device.data(), device.data() + device.size()), rc::Ok);
        EXPECT_EQ(request.payload.second.AssignRange(app.data(), app.data() + app.size()), rc::Ok);
        EXPECT_EQ(request.payload.third.AssignRange(list.data(), list.data() + list.size()), rc::Ok);
        // Addressed to the module's connection alone, so exactly one reply is expected, and it is
        // read as soon as the call returns.
        const OrnCode sent = peer->SendRequest(request, module->GetConnectionId(), nullptr);
        if (OrnFailed(sent)) {
            return sent;
        }
        EXPECT_EQ(request.replies.Size(), 1u);
        // The size is tested again because EXPECT_EQ lets the function go on; without that, an
        // empty list would be indexed.
        return request.replies.Size() == 1 ? static_cast<OrnCode>(request.replies[0].result) : rc::BadData;
    }

    std::unique_ptr<ornmsg::OrnMsgBroker> broker;
    // Both clients are made with new and given back through ReleaseInterfacePtr in TearDown; no
    // smart pointer owns them.
    CQMessageDispatchClient* module = nullptr;
    CQMessageDispatchClient* peer = nullptr;
    std::unique_ptr<CQAppActionsHandler> handler;
};

TEST_F(ActionsHostChannelTest, RequestsFromAPeerReachTheCloudWithTheRoutesBodies)
{
    const std::u16string list = u"[{\"id\":\"a1\",\"contentId\":\"c1\"}]";
    // The device is not "local", so the cloud's answer decides the result and the handler does not
    // fall back on the local document.
    ASSERT_EQ(Send(QevMsgCreateAction, u"other-1", u"app1", list), rc::Ok);
    ASSERT_EQ(Send(QevMsgCancelActions, u"other-1", u"app1", list), rc::Ok);
    ASSERT_EQ(Send(QevMsgRemoveActions, u"other-1", u"app1", list), rc::Ok);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& r : m_cloud.Requests()) {
        // Reads of the account may fall between the action requests and are not part of the
        // expected sequence.
        if (r.route != "GetQev") {
            seen.emplace_back(r.route, r.json);
            EXPECT_NE(r.path.find("/device/other-1/app/app1"), std::string::npos) << r.path;
        }
    }
    const std::string parsed = "[{\"id\":\"a1\",\"contentId\":\"c1\"}]";
    // Create sends the list itself as the body, while cancel and remove wrap it in an object under
    // "actions". Comparing the whole vector also checks the order of arrival.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"CreateAppAction", parsed},
                        {"CancelAppActions", "{\"actions\":" + parsed + "}"},
                        {"RemoveAppActions", "{\"actions\":" + parsed + "}"},
                    }));
    // The cloud's refusal of another device's create is the request's result.
    m_cloud.Queue(500, "");
    EXPECT_TRUE(OrnFailed(Send(QevMsgCreateAction, u"other-1", u"app1", list)));
}

} // namespace
