// The cloud core's host requests over the real host channel: a broker in
// this process, the module's endpoint and a peer's, made the way the
// plug-in makes them.
#include "cloud/core/CQCloudCore.h"

#include "messaging/CQHostMessages.h"
#include "messaging/CQMessageDispatchClient.h"
#include "messaging/CQMessageDispatchFactory.h"
#include "messaging/HostMessageIds.h"
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "tests/cloud/CoreTestBed.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Strings = std::vector<std::string>;

const GUID kChannelId{0x205CD59E, 0xD3A1, 0x4148, {0x89, 0x0B, 0x9C, 0x2D, 0x67, 0x75, 0x48, 0xFF}};

class CoreChannelTest : public CloudCoreTest {
protected:
    void SetUp() override
    {
        CloudCoreTest::SetUp();
        m_broker = std::make_unique<ornmsg::OrnMsgBroker>(ornmsg::OrnMsgBroker::Options{});
        ASSERT_EQ(m_broker->Start(), 0);
        m_module = new CQMessageDispatchClient(nullptr, m_loader, GetMessageDispatchFactory());
        m_peer = new CQMessageDispatchClient(nullptr, m_loader, GetMessageDispatchFactory());
        ASSERT_EQ(m_module->Connect(300, kChannelId, 1), rc::Ok);
        ASSERT_EQ(m_peer->Connect(300, kChannelId, 1), rc::Ok);
    }
    void TearDown() override
    {
        m_core.reset();
        ReleaseInterfacePtr(m_peer);
        ReleaseInterfacePtr(m_module);
        m_broker->Stop();
        CloudCoreTest::TearDown();
    }
    void MakeChannelCore()
    {
        const CQCloudCoreDeps deps{m_module, nullptr, m_loader, &m_sink, &store, &m_log, &ops, &m_user, &m_config};
        m_core = std::make_unique<CQCloudCore>(deps, nullptr, &m_factory);
        ASSERT_EQ(m_core->Status(), rc::Ok);
    }

    std::unique_ptr<ornmsg::OrnMsgBroker> m_broker;
    CQMessageDispatchClient* m_module = nullptr;
    CQMessageDispatchClient* m_peer = nullptr;
};

// Request 12407 from a peer blocks until the synchronisation that its own
// log-in started has ended, and answers that synchronisation's result,
// although one started earlier by a notification was still running.
TEST_F(CoreChannelTest, LoginRequestAnswersItsOwnSynchronisation)
{
    MakeChannelCore();
    m_core->SetLoginWaitForTesting(20000);
    ASSERT_EQ(m_core->Start(), rc::Ok);
    m_cloud.Clear();
    m_cloud.Queue(200, "-", 700); // the earlier one's account creation: slow, fine
    m_cloud.Queue(200);           // its refresh
    m_cloud.Queue(200);           // the request's own sign-in of the linked device
    m_cloud.Queue(500);           // the request's own refresh fails
    EnterLoginState(ornbase::kLoginStateRegistered);
    m_cloud.WaitForRequests(1);

    Backend().Push({0});
    CQHostStringPairRequest login(QevMsgLogin, 0, {60000, 0, 5000});
    const std::u16string name = u"ann", password = u"pw";
    ASSERT_EQ(login.payload.first.AssignRange(name.data(), name.data() + name.size()), rc::Ok);
    ASSERT_EQ(login.payload.second.AssignRange(password.data(), password.data() + password.size()), rc::Ok);
    ASSERT_EQ(m_peer->SendRequest(login, m_module->GetConnectionId(), nullptr), rc::Ok);
    ASSERT_EQ(login.replies.Size(), 1u);
    const OrnCode result = static_cast<OrnCode>(login.replies[0].result);
    EXPECT_TRUE(OrnFailed(result)) << "the earlier synchronisation's success came back";
    EXPECT_NE(result, rc::NotImplemented);
    EXPECT_EQ(Routes(), (Strings{"CreateQev", "GetQev", "Authenticate", "GetQev"}));
    EXPECT_EQ(Backend().Calls(), Strings{"signin:ann"});
    EXPECT_EQ(m_core->Stop(), rc::Ok);
}

// 12409 over the wire: the language comes first, the invitee second.
TEST_F(CoreChannelTest, InviteRequestOverTheWire)
{
    StoreLink(true);
    MakeChannelCore();
    ASSERT_EQ(m_core->Start(), rc::Ok);
    m_cloud.Clear();
    CQHostMessage<CQMsgPayloadStringPairU32x3, true> invite(QevMsgInviteDevice, 0, {60000, 0, 5000});
    const std::u16string language = u"pt", invitee = u"zoe@x.test";
    ASSERT_EQ(invite.payload.first.AssignRange(language.data(), language.data() + language.size()), rc::Ok);
    ASSERT_EQ(invite.payload.second.AssignRange(invitee.data(), invitee.data() + invitee.size()), rc::Ok);
    invite.payload.number1 = 1;
    invite.payload.number2 = 2;
    ASSERT_EQ(m_peer->SendRequest(invite, m_module->GetConnectionId(), nullptr), rc::Ok);
    ASSERT_EQ(invite.replies.Size(), 1u);
    EXPECT_EQ(invite.replies[0].result, 0u);
    const std::vector<CloudRequest> requests = m_cloud.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].route, "InviteDevice");
    for (const char* part : {"\"zoe@x.test\"", "\"pt\"", "\"desktop\"", "\"windows\""}) {
        EXPECT_NE(requests[0].json.find(part), std::string::npos) << part << " in " << requests[0].json;
    }
    EXPECT_EQ(m_core->Stop(), rc::Ok);
}

// A process of another user cannot reach the log-in, unlink and reset
// requests: the broker admits only its allow-list, so such a peer never
// gets a channel (the child tries as "nobody").
TEST_F(CoreChannelTest, PeerOfAnotherUserCannotReachTheRequests)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    MakeChannelCore();
    ASSERT_EQ(m_core->Start(), rc::Ok);
    const std::string path = m_broker->SocketPath();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof(addr.sun_path)) {
            ::_exit(4);
        }
        for (std::size_t i = 0; i < path.size(); ++i) {
            addr.sun_path[i] = path[i];
        }
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::_exit(0); // the socket's folder keeps it out
        }
        // Connected: the broker must hang up after its refusal.
        char buffer[256];
        for (int rounds = 0; rounds < 100; ++rounds) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) {
                ::_exit(1);
            }
            const ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n == 0) {
                ::_exit(0);
            }
            if (n < 0) {
                ::_exit(0);
            }
        }
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(Backend().Calls().empty());
    EXPECT_EQ(m_core->Stop(), rc::Ok);
}

} // namespace
