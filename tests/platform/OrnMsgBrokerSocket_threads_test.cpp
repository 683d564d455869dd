// The broker's socket file: a second broker on the same path leaves a live
// one alone, takes over what a dead one left, and a broker removes only the
// socket it made.
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "tests/common/TempDir.h"
#include "tests/platform/OrnMsgBrokerTestPeers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ornmsg;
using namespace brokertest;

namespace {

bool IsSocket(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(BrokerSocket, ASecondBrokerIsRefusedWhileTheFirstAnswers)
{
    TempDir dir;
    OrnMsgBroker first(OrnMsgBroker::Options(dir.Path() + "/s"));
    ASSERT_EQ(first.Start(), 0);
    {
        OrnMsgBroker second(OrnMsgBroker::Options(dir.Path() + "/s"));
        EXPECT_EQ(second.Start(), code::AlreadyRunning);
        second.Stop();
    }
    EXPECT_TRUE(IsSocket(first.SocketPath()));
    ExpectAllowedPeerServed(first.SocketPath());
}

TEST(BrokerSocket, TheSocketOfABrokerThatDiedIsReplaced)
{
    TempDir dir;
    OrnMsgBroker broker(OrnMsgBroker::Options(dir.Path() + "/s"));
    ASSERT_EQ(broker.Start(), 0);
    broker.Stop();
    // What a broker killed outright leaves: a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, broker.SocketPath().c_str(), broker.SocketPath().size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(IsSocket(broker.SocketPath()));

    ASSERT_EQ(broker.Start(), 0);
    ExpectAllowedPeerServed(broker.SocketPath());
    broker.Stop();
    EXPECT_FALSE(IsSocket(broker.SocketPath())) << "a broker removes its own socket";
}

TEST(BrokerSocket, StopLeavesASocketAnotherBrokerMadeSince)
{
    TempDir dir;
    OrnMsgBroker first(OrnMsgBroker::Options(dir.Path() + "/s"));
    ASSERT_EQ(first.Start(), 0);
    // Someone removed the first one's socket, and another broker made its
    // own at the path.
    ASSERT_EQ(::unlink(first.SocketPath().c_str()), 0);
    OrnMsgBroker second(OrnMsgBroker::Options(dir.Path() + "/s"));
    ASSERT_EQ(second.Start(), 0);
    first.Stop();
    EXPECT_TRUE(IsSocket(second.SocketPath()));
    ExpectAllowedPeerServed(second.SocketPath());
}

} // namespace
