// The setup components on the real host channel: a broker in this process,
// the module's endpoint, and a second endpoint that plays host peer 100 (it
// answers request 12302) and asks the module for the uninstall list (12501).
#include "base/components/OrnNamedObjectRegistry.h"
#include "base/streams/OrnMemoryStream.h"
#include "messaging/CQHostMessages.h"
#include "messaging/CQHostProxies.h"
#include "messaging/CQMessageDispatchClient.h"
#include "messaging/HostMessageIds.h"
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "setup/CQInstallExecutor.h"
#include "setup/CQSetupActionHandler.h"
#include "setup/SetupText.h"
#include "tests/setup/CfgArchiveFixture.h"
#include "tests/setup/SetupTestSupport.h"

#include <gtest/gtest.h>

#include "tests/messaging/FakeHostState.h"

#include <atomic>
#include <memory>

namespace {

using namespace setuptest;

const GUID kChannelId{0x205CD59E, 0xD3A1, 0x4148, {0x89, 0x0B, 0x9C, 0x2D, 0x67, 0x75, 0x48, 0xFF}};

// Host peer 100: answers every forwarded action with {"got": action}.
class Peer100 final : public CQMessageSink {
public:
    using CQMessageSink::CQMessageSink;
    OrnCode OnQueryTaskStatusRequest(const CQMsgPayloadString& request, const GUID&,
                                     CQMsgPayloadString& reply) override
    {
        ++requests;
        const std::u16string text = u"{\"got\":" + std::u16string(request.text.Data(), request.text.Length()) + u"}";
        return reply.text.AssignRange(text.data(), text.data() + text.size());
    }
    std::atomic<int> requests{0};
};

class SetupHostChannelTest : public SetupDocumentTest {
protected:
    void SetUp() override
    {
        SetupDocumentTest::SetUp();
        broker = std::make_unique<ornmsg::OrnMsgBroker>(ornmsg::OrnMsgBroker::Options{});
        ASSERT_EQ(broker->Start(), 0);
        ASSERT_EQ(CreateComponentLoader(&loader), rc::Ok);
        module = new CQMessageDispatchClient(nullptr, loader, GetMessageDispatchFactory());
        ASSERT_EQ(module->Connect(8888, kChannelId, 1), rc::Ok);
        proxy = new CQHostPeerProxy(module, nullptr);
        ASSERT_EQ(CreateNamedObjectRegistry(proxy->GetServiceInterface(), nullptr, &registry), rc::Ok);
    }
    void TearDown() override
    {
        ReleaseInterfacePtr(registry);
        ReleaseInterfacePtr(proxy);
        DisconnectPeer();
        ReleaseInterfacePtr(module);
        ReleaseInterfacePtr(loader);
        broker->Stop();
    }
    void ConnectPeer()
    {
        peer = new CQMessageDispatchClient(nullptr, loader, GetMessageDispatchFactory());
        ASSERT_EQ(peer->Connect(100, GUID{}, 0), rc::Ok);
        peerSink = std::make_unique<Peer100>(peer, nullptr);
        // The request handler first, then client id 100, which makes this
        // connection host peer 100. The module's call hears of the peer's
        // address changes through its monitor, which may take them some
        // time after the call has looked the peer up: had the peer become
        // peer 100 before it handled 12302, a late change of that moment
        // would show the call a peer 100 that does not handle it, and the
        // call would count the peer silent.
        ASSERT_EQ(peerSink->SubscribeRequest(QevMsgQueryTaskStatus), rc::Ok);
        ASSERT_EQ(peerSink->SubscribeNotification(100), rc::Ok);
    }
    void DisconnectPeer()
    {
        peerSink.reset();
        ReleaseInterfacePtr(peer);
    }

    CfgArchiveMachine machine; // the machine root, with cfg.zip next to the module
    std::unique_ptr<ornmsg::OrnMsgBroker> broker;
    CQComponentLoader* loader = nullptr;
    CQMessageDispatchClient* module = nullptr;
    CQMessageDispatchClient* peer = nullptr;
    std::unique_ptr<Peer100> peerSink;
    CQHostPeerProxy* proxy = nullptr;
    OrnNamedObjectRegistry* registry = nullptr;
};

class DocumentStorageView final : public IQDataStorage {
public:
    explicit DocumentStorageView(IQSetupCallbacks& callbacks, CQDocStore& store) : m_callbacks(callbacks), m_store(store) {}
    CQDocStore* GetDocStore() override { return &m_store; }
    CQChangeNotifier* GetChangeNotifier() override { return nullptr; }
    OrnCode ApplyTree(const CQDataNode& tree, OrnStringRefBase<char16_t>, IOrnStream*) override
    {
        return m_callbacks.ApplyPatch(tree);
    }
    OrnCode ApplyStream(IOrnStream*, OrnStringRefBase<char16_t>, IOrnStream*) override { return rc::NotImplemented; }
    OrnCode ExportAppData(IOrnStream*, OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }

private:
    IQSetupCallbacks& m_callbacks;
    CQDocStore& m_store;
};

TEST_F(SetupHostChannelTest, ActionsGoToPeer100AsRequest12302)
{
    DocumentStorageView storage(*this, store);
    auto* service = new FakeStateService();
    auto* host = new FakeHostContext(service);
    CQSetupActionHandler* handler = nullptr;
    ASSERT_EQ(CreateSetupActionHandler(&storage, registry, host, loader, module, nullptr, &handler), rc::Ok);
    const std::u16string input = uR"([{"version":3,"action":"show"},{"version":4,"action":"show"},{"action":"install","version":1,"x":"é"}])";

    // No peer 100 on the channel: each valid action carries the request's failure.
    std::u16string answers;
    CQU16Output out(answers);
    ASSERT_EQ(handler->HandleActions(input, out), rc::Ok);
    const std::u16string noPeer = uR"({"result":3758224966,"version":1})"; // 0xE001F646
    EXPECT_EQ(answers, u"[" + noPeer + uR"(,{"result":3758161989,"version":1},)" + noPeer + u"]");

    ConnectPeer();
    ASSERT_EQ(handler->HandleActions(input, out), rc::Ok);
    EXPECT_EQ(answers, uR"([{"got":{"action":"show","version":3}},{"result":3758161989,"version":1},)"
                       uR"({"got":{"action":"install","version":1,"x":"é"}}])");
    EXPECT_EQ(peerSink->requests, 2);
    handler->Release();
    host->Release();
    service->Release();
}

TEST_F(SetupHostChannelTest, UninstallListIsAnsweredToAPeerOnTheChannel)
{
    machine.Build("appA\r\nappB\r\nappA\r\nappa\r\nappB \r\nghost\r\n");
    Apply({"qev/devices/local/apps/appA/local_data/local_data/appName/Alpha",
           "qev/devices/local/apps/appB/local_data/local_data/appName/Beta",
           "qev/devices/local/apps/ghost/local_data/local_data/other/x"});
    ManualPublisherFactory publisherFactory;
    CQDelayedPublisher publisher(&store, this, nullptr, &publisherFactory);
    TestExecutorFactory factory;
    CQInstallExecutor executor(this, &store, loader, nullptr, module, &publisher, &factory);
    ASSERT_EQ(executor.ConstructionStatus(), rc::Ok);
    ASSERT_EQ(executor.Start(), rc::Ok);
    ConnectPeer();

    auto ask = [&](std::vector<std::u16string>& names) {
        CQHostMessage<CQMsgPayloadEmpty, true> request(QevMsgGetUninstallList, 0, {5000, 0, 5000});
        EXPECT_EQ(peer->SendRequest(request, module->GetConnectionId(), nullptr), rc::Ok);
        EXPECT_EQ(request.replies.Size(), 1u);
        if (request.replies.Size() != 1) {
            return OrnCode{rc::BadData};
        }
        const auto& reply = request.replies[0];
        if (static_cast<OrnCode>(reply.result) == rc::Ok) {
            CQMsgPayloadStringList list;
            EXPECT_EQ(OrnDeserializeFromBlob(list, reply.bytes.Data(), reply.bytes.Size()), rc::Ok);
            for (const OrnWideString& name : list.list) {
                names.emplace_back(name.Data(), name.Length());
            }
        }
        return static_cast<OrnCode>(reply.result);
    };
    std::vector<std::u16string> names;
    ASSERT_EQ(ask(names), rc::Ok);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"Beta", u"Alpha"}));

    // A damaged archive: the request fails and lists nothing.
    machine.Tamper();
    names.clear();
    EXPECT_TRUE(OrnFailed(ask(names)));
    EXPECT_TRUE(names.empty());

    // Stopped: the executor no longer serves the request.
    EXPECT_EQ(executor.Stop(), rc::Ok);
    EXPECT_EQ(ask(names), rc::NotImplemented);
}

} // namespace
