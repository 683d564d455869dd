// The dispatcher broker's frame reader: any byte stream a peer sends ends in
// replies or a hang-up, never a read out of bounds or an allocation the
// frame cannot back. The bytes go to a live broker over its socket as they
// are (length-prefixed frames, a greeting first); the broker must hang up
// once the peer stops sending.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/framework/msgdisp/OrnMsgBroker.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

ornmsg::OrnMsgBroker* StartBroker()
{
    char dir[] = "/tmp/qev-broker-fuzz-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        std::abort();
    }
    ornmsg::OrnMsgBroker::Options options;
    options.socketDir = std::string(dir) + "/msgdisp";
    // Lives for the whole run: the process ends with it.
    auto* broker = new ornmsg::OrnMsgBroker(options);
    if (broker->Start() < 0) {
        std::abort();
    }
    return broker;
}

int Connect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::abort();
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ornmsg::OrnMsgBroker* broker = StartBroker();
    const int fd = Connect(broker->SocketPath());
    // The broker may hang up early on malformed input: a failed send is fine.
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
    return 0;
}
