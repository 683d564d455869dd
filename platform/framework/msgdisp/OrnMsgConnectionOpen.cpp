// Opening a connection: connecting, the greeting and the broker's answer,
// all within one deadline.
#include "platform/framework/msgdisp/OrnMsgConnection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ornmsg {
namespace {

// How long opening a connection may take in all: connecting, writing the
// greeting and reading the broker's answer. A broker that cannot take the
// connection (its backlog full at its descriptor limit) or does not answer
// makes the open fail with a time-out instead of holding the caller.
constexpr std::uint32_t kOpenTimeoutMs = 5000;
std::atomic<std::uint32_t> g_openTimeoutMs{kOpenTimeoutMs};

using OpenClock = std::chrono::steady_clock;

// Milliseconds left until the deadline, 0 once it has passed.
int MsLeft(OpenClock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - OpenClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Connects before the deadline: 0, ETIMEDOUT, or the connect's error. A
// Unix socket's connect waits while the listener's backlog is full, for at
// most the socket's send time-out; the time-out is lifted again afterwards,
// so the connection's later writes block as before.
int ConnectBy(int fd, const sockaddr_un& addr, OpenClock::time_point deadline)
{
    for (;;) {
        const int left = MsLeft(deadline);
        if (left == 0) {
            return ETIMEDOUT;
        }
        timeval tv{left / 1000, (left % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        const int err = rc == 0 ? 0 : errno;
        if (err == EINTR || (err == EAGAIN && MsLeft(deadline) > 0)) {
            continue;
        }
        const timeval none{0, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        return err == EAGAIN ? ETIMEDOUT : err;
    }
}

enum class GreetingIo { Done, Failed, TimedOut };

// Waits for the socket to be ready for `events` until the deadline.
GreetingIo WaitReady(int fd, short events, OpenClock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, MsLeft(deadline));
        if (ready > 0) {
            return GreetingIo::Done;
        }
        if (ready == 0) {
            return GreetingIo::TimedOut;
        }
        if (errno != EINTR) {
            return GreetingIo::Failed;
        }
    }
}

// Moves `size` bytes by the deadline: `io(done)` is one non-blocking send
// or receive of what is left; `events` is what to wait for when it would
// block. A receive of nothing means the broker hung up.
template <class Io>
GreetingIo TransferBy(int fd, std::size_t size, short events, OpenClock::time_point deadline, Io io)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = io(done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const GreetingIo ready = WaitReady(fd, events, deadline); ready != GreetingIo::Done) {
                return ready;
            }
            continue;
        }
        return GreetingIo::Failed;
    }
    return GreetingIo::Done;
}

GreetingIo WriteBy(int fd, const std::uint8_t* p, std::size_t size, OpenClock::time_point deadline)
{
    return TransferBy(fd, size, POLLOUT, deadline, [&](std::size_t done) {
        return ::send(fd, p + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
}

GreetingIo ReadBy(int fd, std::uint8_t* p, std::size_t size, OpenClock::time_point deadline)
{
    return TransferBy(fd, size, POLLIN, deadline,
                      [&](std::size_t done) { return ::recv(fd, p + done, size - done, MSG_DONTWAIT); });
}

// Exactly one frame (nothing after it is taken from the socket): its body,
// checked against the frame cap before anything is allocated.
GreetingIo ReadFrameBy(int fd, std::vector<std::uint8_t>& body, OpenClock::time_point deadline)
{
    std::uint8_t head[4];
    if (const GreetingIo got = ReadBy(fd, head, sizeof head, deadline); got != GreetingIo::Done) {
        return got;
    }
    const std::uint32_t len = static_cast<std::uint32_t>(head[0]) | (static_cast<std::uint32_t>(head[1]) << 8) |
                              (static_cast<std::uint32_t>(head[2]) << 16) |
                              (static_cast<std::uint32_t>(head[3]) << 24);
    if (len < 5 || len > kMaxFrameBody) {
        return GreetingIo::Failed;
    }
    body.resize(len);
    return ReadBy(fd, body.data(), len, deadline);
}
} // namespace

void Connection::SetOpenTimeoutForTesting(std::uint32_t ms) { g_openTimeoutMs = ms == 0 ? kOpenTimeoutMs : ms; }

std::int32_t Connection::Open(const std::string& socketPath, std::uint8_t kind, const std::u16string& channel,
                              std::shared_ptr<DeliveryPool> pool, std::shared_ptr<ChannelClock> clock,
                              std::shared_ptr<Connection>& out)
{
    sockaddr_un addr{};
    if (socketPath.size() >= sizeof addr.sun_path || channel.size() > kMaxChannelName) {
        return code::BadArgument;
    }
    const auto deadline = OpenClock::now() + std::chrono::milliseconds(g_openTimeoutMs.load());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return code::ConnectionRefused;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int connected = ConnectBy(fd, addr, deadline);
    if (connected != 0) {
        ::close(fd);
        if (connected == ETIMEDOUT) {
            return code::TimeOut;
        }
        return connected == EACCES || connected == EPERM ? code::AccessDenied : code::ConnectionRefused;
    }
    FrameWriter hello(Op::Hello, 0);
    hello.U8(kind);
    hello.U32(static_cast<std::uint32_t>(channel.size()));
    for (char16_t u : channel) {
        hello.U8(static_cast<std::uint8_t>(u));
        hello.U8(static_cast<std::uint8_t>(u >> 8));
    }
    const auto& frame = hello.Finish();
    std::vector<std::uint8_t> body;
    // The broker answers the greeting before anything else; a refused peer
    // gets its answer and the connection ends. A refusing broker may hang up
    // before it has read the whole greeting: its answer is still read.
    GreetingIo io = WriteBy(fd, frame.data(), frame.size(), deadline);
    if (io != GreetingIo::TimedOut) {
        io = ReadFrameBy(fd, body, deadline);
    }
    if (io != GreetingIo::Done) {
        ::close(fd);
        return io == GreetingIo::TimedOut ? code::TimeOut : code::ConnectionRefused;
    }
    FrameReader r(body.data(), body.size());
    std::uint8_t op = 0;
    std::uint32_t seq = 0;
    std::int32_t result = 0;
    Guid id;
    if (!r.U8(op) || op != static_cast<std::uint8_t>(Op::Reply) || !r.U32(seq) || !r.I32(result)) {
        ::close(fd);
        return code::BadData;
    }
    if (result < 0 || !r.Id(id)) {
        ::close(fd);
        return result < 0 ? result : code::BadData;
    }
    const std::uint64_t stamp = r.Left() >= 8 ? TrailingStamp(body.data(), body.size()) : 0;
    std::shared_ptr<Connection> c(new Connection());
    c->m_fd = fd;
    c->m_kind = kind;
    c->m_id = id;
    c->m_channel = channel;
    c->m_pool = std::move(pool);
    c->m_clock = clock != nullptr ? std::move(clock) : std::make_shared<ChannelClock>();
    c->m_clock->Hear(stamp);
    c->m_clock->AddOwn(id);
    c->m_reader = std::thread(&Connection::ReaderLoop, c.get());
    c->m_readerId = c->m_reader.get_id();
    out = std::move(c);
    return code::Ok;
}

} // namespace ornmsg
