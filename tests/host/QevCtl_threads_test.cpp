// qevctl as a separate process on the host channel, against a broker and a
// message endpoint in this process.
#include "messaging/CQHostMessages.h"
#include "messaging/CQMessageDispatchClient.h"
#include "messaging/CQMessageSink.h"
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "platform/machine/MachineRoot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>

#include "tests/common/TempDir.h"
#include "tests/host/HostTestProcess.h"

namespace {

const GUID kChannelId{0x205CD59E, 0xD3A1, 0x4148, {0x89, 0x0B, 0x9C, 0x2D, 0x67, 0x75, 0x48, 0xFF}};

class TestSink final : public CQMessageSink {
public:
    using CQMessageSink::CQMessageSink;

    OrnCode OnCheckNewsRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadBool& reply) override
    {
        reply.flag = true;
        return rc::Ok;
    }
    // Answers the pair swapped, so the test sees both directions decoded.
    OrnCode OnRequest12421(const CQMsgPayloadStringPair& request, const GUID&,
                           CQMsgPayloadStringPair& reply) override
    {
        OrnCode code = reply.first.Assign(request.second);
        return OrnSucceeded(code) ? reply.second.Assign(request.first) : code;
    }
    OrnCode OnMainWindowNotification(const CQMsgPayloadBoolPair& record, const GUID&) override
    {
        std::lock_guard<std::mutex> g(lock);
        notified = true;
        first = record.first;
        second = record.second;
        changed.notify_all();
        return rc::Ok;
    }

    bool WaitForNotification()
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(30), [&] { return notified; });
    }

    std::mutex lock;
    std::condition_variable changed;
    bool notified = false;
    bool first = false;
    bool second = false;
};

// Does not serve anything it subscribes.
class IdleSink final : public CQMessageSink {
public:
    using CQMessageSink::CQMessageSink;
};

struct QevCtlFixture : ::testing::Test {
    void SetUp() override
    {
        machine::SetMachineRootForTesting(dir.Path());
        broker = std::make_unique<ornmsg::OrnMsgBroker>(ornmsg::OrnMsgBroker::Options{});
        ASSERT_EQ(broker->Start(), 0);
        // The endpoint is made the way the plug-in makes its own.
        ASSERT_EQ(CreateComponentLoader(&loader), rc::Ok);
        endpoint = new CQMessageDispatchClient(nullptr, loader, GetMessageDispatchFactory());
        ASSERT_EQ(endpoint->Connect(300, kChannelId, 1), rc::Ok);
    }
    void TearDown() override
    {
        ReleaseInterfacePtr(endpoint);
        ReleaseInterfacePtr(loader);
        broker->Stop();
        machine::SetMachineRootForTesting("");
    }

    // Runs qevctl to its end; returns its exit status.
    int RunCtl(const std::vector<std::string>& args, HostTestProcess& ctl)
    {
        EXPECT_TRUE(ctl.Start(QEVCTL_PATH, args, {"QEV_MACHINE_ROOT=" + dir.Path()}));
        return ctl.Wait();
    }

    TempDir dir;
    std::unique_ptr<ornmsg::OrnMsgBroker> broker;
    CQComponentLoader* loader = nullptr;
    CQMessageDispatchClient* endpoint = nullptr;
};

TEST_F(QevCtlFixture, RequestsGetTheirRepliesPrintedDecoded)
{
    TestSink sink(endpoint, nullptr);
    ASSERT_EQ(sink.SubscribeRequest(QevMsgCheckNews), rc::Ok);
    ASSERT_EQ(sink.SubscribeRequest(QevMsgRequest12421), rc::Ok);
    IdleSink idle(endpoint, nullptr);
    ASSERT_EQ(idle.SubscribeRequest(QevMsgResetAccount), rc::Ok);

    const struct {
        std::vector<std::string> args;
        const char* reply;
    } cases[] = {
        {{"request", "12426"}, "result 0x00000000, flag=true"},
        {{"request", "12421", "left", "right"}, "result 0x00000000, first=\"right\" second=\"left\""},
        // Subscribed but not served: "not handled", the empty reply record.
        {{"request", "12427"}, "result 0xE001003C, (empty)"},
    };
    for (const auto& c : cases) {
        HostTestProcess ctl;
        ASSERT_EQ(RunCtl(c.args, ctl), 0) << ctl.Stderr();
        EXPECT_NE(ctl.Stdout().find("request " + c.args[1] + ": 0x00000000, 1 reply(ies)"), std::string::npos)
            << ctl.Stdout();
        EXPECT_NE(ctl.Stdout().find(c.reply), std::string::npos) << ctl.Stdout();
    }

    // A request id takes one handler for the life of the endpoint.
    TestSink second(endpoint, nullptr);
    EXPECT_EQ(second.SubscribeRequest(QevMsgCheckNews), rc::AlreadyExists);
    EXPECT_EQ(static_cast<std::uint32_t>(rc::AlreadyExists), 0xE001004Fu);

    // Ended before the sinks go: the release waits for calls in flight.
    sink.UnsubscribeAll();
    idle.UnsubscribeAll();
}

TEST_F(QevCtlFixture, UnknownIdIsRefusedBeforeAnythingIsSent)
{
    HostTestProcess ctl;
    EXPECT_EQ(RunCtl({"request", "12999"}, ctl), 2);
    EXPECT_NE(ctl.Stderr().find("12999 is not a message id (0xE0010002)"), std::string::npos) << ctl.Stderr();
    EXPECT_NE(ctl.Stderr().find("usage: qevctl"), std::string::npos);
    EXPECT_EQ(ctl.Stdout(), "");

    // Fields that do not fit the id's payload are refused the same way.
    HostTestProcess fields;
    EXPECT_EQ(RunCtl({"request", "12421", "only-one"}, fields), 2);
    EXPECT_NE(fields.Stderr().find("message 12421: expected <first> <second>, got 1 field(s) (0xE0010002)"),
              std::string::npos)
        << fields.Stderr();
}

TEST_F(QevCtlFixture, NotificationsReachTheirSubscriber)
{
    TestSink sink(endpoint, nullptr);
    ASSERT_EQ(sink.SubscribeNotification(QevMsgMainWindowState), rc::Ok);
    HostTestProcess ctl;
    ASSERT_EQ(RunCtl({"send", "11402", "1", "false"}, ctl), 0) << ctl.Stderr();
    EXPECT_NE(ctl.Stdout().find("notification 11402: 0x00000000"), std::string::npos) << ctl.Stdout();
    ASSERT_TRUE(sink.WaitForNotification());
    EXPECT_TRUE(sink.first);
    EXPECT_FALSE(sink.second);
    sink.UnsubscribeAll();
}

TEST_F(QevCtlFixture, ListeningPeerPrintsWhatIsAddressedToIt)
{
    HostTestProcess peer;
    ASSERT_TRUE(peer.Start(QEVCTL_PATH, {"listen", "100"}, {"QEV_MACHINE_ROOT=" + dir.Path()}));
    ASSERT_TRUE(peer.WaitForOutput("listening as 100")) << peer.Stderr();

    // As the module's peer proxy sends: to peer 100.
    IdleSink sender(endpoint, nullptr);
    CQHostMessage<CQMsgPayloadEmpty, false> ready(QevMsgCampaignsReady, kQevPeer100);
    ASSERT_EQ(sender.SendNotification(ready), rc::Ok);
    ASSERT_TRUE(peer.WaitForOutput("notification 11301 from ")) << peer.Stdout();

    CQHostMessage<CQMsgPayloadString, true> status(QevMsgQueryTaskStatus, kQevPeer100);
    const char16_t task[] = u"task-7";
    ASSERT_EQ(status.payload.text.AssignRange(task, task + 6), rc::Ok);
    ASSERT_EQ(sender.SendRequest(status), rc::Ok);
    ASSERT_EQ(status.replies.Size(), 1u);
    EXPECT_EQ(status.replies[0].result, 0xE001003Cu); // the peer only watches
    ASSERT_TRUE(peer.WaitForOutput("text=\"task-7\" -> answered 0xE001003C")) << peer.Stdout();

    // Peer 200 is somebody else: nothing for the listener. Blocks from one
    // connection arrive in order, so had it come, it would be printed before
    // the next one to 100.
    CQHostMessage<CQMsgPayloadEmpty, false> other(QevMsgCampaignsReady, kQevPeer200);
    ASSERT_EQ(sender.SendNotification(other), rc::Ok);
    CQHostMessage<CQMsgPayloadEmpty, false> last(QevMsgNotify11103, kQevPeer100);
    ASSERT_EQ(sender.SendNotification(last), rc::Ok);
    ASSERT_TRUE(peer.WaitForOutput("notification 11103 from ")) << peer.Stdout();

    ASSERT_TRUE(peer.Signal(SIGINT));
    EXPECT_EQ(peer.Wait(), 0) << peer.Stderr();
    std::size_t seen = 0;
    for (std::size_t at = 0; (at = peer.Stdout().find("notification 11301", at)) != std::string::npos; ++at) {
        ++seen;
    }
    EXPECT_EQ(seen, 1u) << peer.Stdout();
}

} // namespace
