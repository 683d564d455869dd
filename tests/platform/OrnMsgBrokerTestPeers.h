// Peers for the broker's tests: raw connections that speak the wire format
// directly (so they can do what no client would), a log sink that counts
// the broker's records, and an allowed client peer that checks it is served.
// Used by one test thread at a time; every wait is bounded.
#pragma once

#include "platform/framework/msgdisp/OrnMsgFrame.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace brokertest {

using Clock = std::chrono::steady_clock;

// A blocking connection to the socket, or -1.
inline int RawConnect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// The greeting of a channel connection to "Qev".
inline std::vector<std::uint8_t> Hello()
{
    ornmsg::FrameWriter w(ornmsg::Op::Hello, 0);
    w.U8(ornmsg::kKindChannel);
    w.U32(3);
    for (char16_t u : std::u16string(u"Qev")) {
        w.U8(static_cast<std::uint8_t>(u));
        w.U8(0);
    }
    return w.Finish();
}

inline bool SendBytes(int fd, const std::vector<std::uint8_t>& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Waits until the socket has input (or was hung up on) or the deadline
// passes; false when it passed.
inline bool WaitReadable(int fd, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) > 0) {
            return true;
        }
    }
}

// Everything the broker sends until it hangs up (bounded by `limit`); false
// when it did not hang up in time.
inline bool ReadUntilHangUp(int fd, std::vector<std::uint8_t>& got, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    for (;;) {
        if (!WaitReadable(fd, end)) {
            return false;
        }
        std::uint8_t buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return true; // EOF or reset: hung up
        }
        got.insert(got.end(), buf, buf + n);
    }
}

// One line a peer process printed (without its end), or what came before
// the deadline.
inline std::string ReadLineWithin(int fd, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    std::string line;
    char c = 0;
    while (WaitReadable(fd, end) && ::read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// The next frame's body; false when the broker hung up or nothing came in
// time. Reads exactly up to the end of the frame, so the next one stays
// unread.
inline bool ReadFrameWithin(int fd, std::vector<std::uint8_t>& body, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    auto readExactly = [&](std::uint8_t* to, std::size_t size) {
        for (std::size_t got = 0; got < size;) {
            if (!WaitReadable(fd, end)) {
                return false;
            }
            const ssize_t n = ::recv(fd, to + got, size - got, 0);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    };
    std::uint8_t head[4];
    if (!readExactly(head, 4)) {
        return false;
    }
    body.resize(head[0] | (head[1] << 8) | (head[2] << 16) | (std::size_t{head[3]} << 24));
    return readExactly(body.data(), body.size());
}

// Greets as a channel connection; the id the broker gave it, or false.
inline bool Greet(int fd, ornmsg::Guid* id = nullptr)
{
    std::vector<std::uint8_t> body;
    if (!SendBytes(fd, Hello()) || !ReadFrameWithin(fd, body, std::chrono::seconds(10))) {
        return false;
    }
    ornmsg::FrameReader r(body.data(), body.size());
    std::uint8_t op = 0;
    std::uint32_t seq = 0;
    std::int32_t result = -1;
    ornmsg::Guid got{};
    if (!r.U8(op) || op != static_cast<std::uint8_t>(ornmsg::Op::Reply) || !r.U32(seq) || !r.I32(result) ||
        result != 0 || !r.Id(got)) {
        return false;
    }
    if (id != nullptr) {
        *id = got;
    }
    return true;
}

// The start of a Send (or Post) frame with no targets, up to its payload of
// `size` bytes: large payloads can then be written from where they are.
inline std::vector<std::uint8_t> SendHead(ornmsg::Op op, std::uint32_t seq, std::uint32_t address, std::size_t size)
{
    ornmsg::FrameWriter w(op, seq);
    w.U32(address);
    w.U32(0); // option
    w.U8(0);  // no targets
    w.U32(0); // ids
    w.U32(0); // address pairs
    w.U32(0); // second ids
    w.U32(static_cast<std::uint32_t>(size));
    std::vector<std::uint8_t> head = w.Finish();
    const auto body = static_cast<std::uint32_t>(head.size() - 4 + size);
    for (int i = 0; i < 4; ++i) {
        head[i] = static_cast<std::uint8_t>(body >> (8 * i));
    }
    return head;
}

// A whole Send (or Post) frame with no targets.
inline std::vector<std::uint8_t> SendFrame(ornmsg::Op op, std::uint32_t seq, std::uint32_t address,
                                           const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> f = SendHead(op, seq, address, payload.size());
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Listens on an address as a raw connection: the broker's answer is read.
inline bool RawListen(int fd, std::uint32_t address)
{
    ornmsg::FrameWriter w(ornmsg::Op::Listen, 1);
    w.U32(address);
    std::vector<std::uint8_t> body;
    return SendBytes(fd, w.Finish()) && ReadFrameWithin(fd, body, std::chrono::seconds(10)) && body.size() >= 9 &&
           body[0] == static_cast<std::uint8_t>(ornmsg::Op::Reply) && body[5] == 0 && body[6] == 0 &&
           body[7] == 0 && body[8] == 0;
}

struct LogCapture {
    std::mutex lock;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> Sink()
    {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock);
            lines.push_back(line);
        };
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return lines.size();
    }
    bool Has(const std::string& text)
    {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// A receiver that counts what reaches it and keeps the sizes.
struct Echo final : ornmsg::IOrnMsgReceiver {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::size_t> sizes;
    void OnMessage(std::uint32_t, const ornmsg::Guid*, const ornmsg::ConstBytes* bytes) override
    {
        std::lock_guard<std::mutex> g(lock);
        sizes.push_back(bytes->size);
        cv.notify_all();
    }
    bool WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, std::chrono::seconds(20), [&] { return sizes.size() >= n; });
    }
    std::vector<std::size_t> Sizes()
    {
        std::lock_guard<std::mutex> g(lock);
        return sizes;
    }
};

// An allowed peer of this process opens a channel, listens and sends a block
// to itself.
inline void ExpectAllowedPeerServed(const std::string& socket)
{
    using namespace ornmsg;
    IOrnMsgDispatcher* d = nullptr;
    ASSERT_EQ(OrnMsgCreateDispatcher(socket.c_str(), &d), 0);
    IOrnMsgChannel* ch = nullptr;
    ASSERT_EQ(d->OpenChannel(&ch, u"Qev", 3, 300, nullptr, 1), 0);
    Echo echo;
    IOrnMsgHandle* listen = nullptr;
    ASSERT_EQ(ch->Listen(77, &echo, &listen, 5000, nullptr), 0);
    IOrnMsgSender* sender = nullptr;
    ASSERT_EQ(ch->CreateSender(&sender, 77), 0);
    const char text[] = "ping";
    ASSERT_EQ(sender->SetPayload({text, 4}), 0);
    std::vector<Guid> delivered;
    EXPECT_EQ(sender->Send(nullptr, 5000, &delivered, nullptr, 5000), 0);
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(echo.WaitFor(1));
    sender->Release();
    listen->Release();
    ch->Release();
    d->Release();
}

} // namespace brokertest
