// The broker against peers that misbehave: refused users that write anyway,
// connections that send nothing, only a length header, half a frame or a
// trickle, processes that take more connections than their share or than
// the broker has descriptors, and many parts of large frames. Memory and
// threads stay bounded and memory is given back, busy connections and
// allowed peers are still served, and Stop ends at once.
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "platform/framework/msgdisp/OrnMsgFrame.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"
#include "tests/common/PeerProcess.h"
#include "tests/common/TempDir.h"
#include "tests/platform/OrnMsgBrokerTestPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ornmsg;
using namespace brokertest;

namespace {

int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

TEST(BrokerHostilePeers, RefusedPeerIsAnsweredAndHungUpWithoutBeingRead)
{
    TempDir dir;
    LogCapture log;
    OrnMsgBroker::Options options(dir.Path() + "/s", {::geteuid() + 1});
    options.log = log.Sink();
    OrnMsgBroker broker(options);
    ASSERT_EQ(broker.Start(), 0);

    std::vector<std::uint8_t> bigHeader = {0x00, 0x10, 0x00, 0x01}; // 16 MiB + 4 KiB announced
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"sends nothing", {}},
        {"sends a greeting", Hello()},
        {"announces a large frame", bigHeader},
        {"trickles a byte", {0x05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = RawConnect(broker.SocketPath());
        ASSERT_GE(fd, 0);
        if (!c.bytes.empty()) {
            SendBytes(fd, c.bytes); // may fail: the broker may have hung up already
        }
        std::vector<std::uint8_t> got;
        EXPECT_TRUE(ReadUntilHangUp(fd, got, std::chrono::seconds(5)));
        FrameWriter refusal(Op::Reply, 0);
        refusal.I32(code::AccessDenied);
        EXPECT_EQ(got, refusal.Finish());
        ::close(fd);
    }
    EXPECT_EQ(broker.AcceptedCountForTesting(), 0u);

    // Refusals are logged, but a flood of them is not.
    const std::size_t before = log.Count();
    EXPECT_GE(before, 1u);
    for (int i = 0; i < 40; ++i) {
        const int fd = RawConnect(broker.SocketPath());
        ASSERT_GE(fd, 0);
        std::vector<std::uint8_t> got;
        EXPECT_TRUE(ReadUntilHangUp(fd, got, std::chrono::seconds(5)));
        ::close(fd);
    }
    EXPECT_LE(log.Count(), 10u);
    const auto t0 = Clock::now();
    broker.Stop();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
}

TEST(BrokerHostilePeers, SilentHeaderOnlyAndTruncatedPeersStayBoundedAndAreDropped)
{
    TempDir dir;
    LogCapture log;
    OrnMsgBroker::Options options(dir.Path() + "/s");
    options.frameTimeoutMs = 400;
    options.log = log.Sink();
    OrnMsgBroker broker(options);
    ASSERT_EQ(broker.Start(), 0);
    const int threadsBefore = ThreadCount();

    constexpr int kEach = 100;
    std::vector<int> fds;
    const std::vector<std::uint8_t> header = {0x00, 0x10, 0x00, 0x01}; // 16 MiB + 4 KiB announced
    std::vector<std::uint8_t> truncated = Hello();
    truncated.insert(truncated.end(), {0xE8, 0x03, 0, 0, 4, 1, 0, 0, 0}); // 1000 announced, 5 sent
    for (int i = 0; i < 3 * kEach; ++i) {
        const int fd = RawConnect(broker.SocketPath());
        ASSERT_GE(fd, 0);
        if (i >= kEach) {
            ASSERT_TRUE(SendBytes(fd, i < 2 * kEach ? header : truncated));
        }
        fds.push_back(fd);
    }
    // Allowed peers are served meanwhile.
    ExpectAllowedPeerServed(broker.SocketPath());
    EXPECT_LT(ThreadCount() - threadsBefore, 8) << "no thread per connection";
    EXPECT_LT(broker.BufferedBytesForTesting(), std::size_t{3 * kEach * 64}) << "nothing reserved from headers";

    // Each of them is hung up on once the frame time-out has passed.
    const auto t0 = Clock::now();
    for (int fd : fds) {
        std::vector<std::uint8_t> got;
        EXPECT_TRUE(ReadUntilHangUp(fd, got, std::chrono::seconds(10)));
        ::close(fd);
    }
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(broker.AcceptedCountForTesting(), 0u);
    EXPECT_GE(log.Count(), 1u);
    const auto t1 = Clock::now();
    broker.Stop();
    EXPECT_LT(Clock::now() - t1, std::chrono::seconds(2));
}

// Writes `bytes` in the given pieces, one every `pace`, watching for a
// hang-up in between; the time the broker hung up, or nothing when it did
// not.
std::optional<Clock::duration> WritePaced(int fd, const std::vector<std::uint8_t>& bytes,
                                          const std::vector<std::size_t>& pieces, std::chrono::milliseconds pace)
{
    const auto t0 = Clock::now();
    std::size_t at = 0;
    for (std::size_t piece : pieces) {
        if (!WriteAll(fd, bytes.data() + at, piece)) {
            return Clock::now() - t0;
        }
        at += piece;
        // The pause between pieces, and the broker's hang-up if it comes.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(pace.count())) > 0) {
            return Clock::now() - t0;
        }
    }
    return std::nullopt;
}

TEST(BrokerHostilePeers, AConnectionThatKeepsSendingIsNeverDroppedButAStallOrATrickleIs)
{
    TempDir dir;
    LogCapture log;
    OrnMsgBroker::Options options(dir.Path() + "/s");
    options.frameTimeoutMs = 1000;
    options.log = log.Sink();
    OrnMsgBroker broker(options);
    ASSERT_EQ(broker.Start(), 0);
    constexpr auto kPace = std::chrono::milliseconds(20);
    constexpr int kPieces = 125; // 2.5 s of sending at that pace: beyond the time-out

    // Frames of 40,000 bytes, written so that every piece ends halfway
    // through the next frame.
    std::vector<std::uint8_t> stream;
    for (int i = 0; i <= kPieces; ++i) {
        const auto f = SendFrame(Op::Post, 0, 9999, std::vector<std::uint8_t>(40000 - 34, 1));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    std::vector<std::size_t> midFrame{20000};
    for (int i = 0; i < kPieces; ++i) {
        midFrame.push_back(40000);
    }
    midFrame.push_back(20000);
    // One large frame whose pieces come steadily.
    const auto large = SendFrame(Op::Post, 0, 9999, std::vector<std::uint8_t>(kPieces * 100000 - 34, 2));
    const std::vector<std::size_t> steady(kPieces, 100000);
    // A frame of 1000 bytes, a byte at a time: it would take 20 s.
    std::vector<std::uint8_t> trickle = {0xE8, 0x03, 0, 0};
    trickle.resize(1004, 3);
    const std::vector<std::size_t> bytes(1004, 1);

    struct Case {
        const char* what;
        const std::vector<std::uint8_t>& bytes;
        const std::vector<std::size_t>& pieces;
        bool kept;
        int fd = -1;
        std::optional<Clock::duration> hungUp;
    } cases[] = {
        {"a stream of frames, mid-frame at every read", stream, midFrame, true, -1, std::nullopt},
        {"one large frame sent steadily", large, steady, true, -1, std::nullopt},
        {"a frame trickled a byte at a time", trickle, bytes, false, -1, std::nullopt},
    };
    for (Case& c : cases) {
        c.fd = RawConnect(broker.SocketPath());
        ASSERT_GE(c.fd, 0);
        ASSERT_TRUE(Greet(c.fd));
    }
    // All at once, so the test takes the time of one.
    std::vector<std::thread> peers;
    for (Case& c : cases) {
        peers.emplace_back([&c, kPace] { c.hungUp = WritePaced(c.fd, c.bytes, c.pieces, kPace); });
    }
    for (auto& t : peers) {
        t.join();
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kept) {
            EXPECT_FALSE(c.hungUp.has_value()) << "dropped after "
                                               << std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      *c.hungUp)
                                                      .count()
                                               << " ms";
            // Still served.
            FrameWriter list(Op::List, 5);
            std::vector<std::uint8_t> reply;
            EXPECT_TRUE(SendBytes(c.fd, list.Finish()) && ReadFrameWithin(c.fd, reply, std::chrono::seconds(10)));
        } else {
            ASSERT_TRUE(c.hungUp.has_value());
            EXPECT_GE(*c.hungUp, std::chrono::milliseconds(900));
            EXPECT_LT(*c.hungUp, std::chrono::seconds(5));
        }
        ::close(c.fd);
    }
    EXPECT_TRUE(log.Has("that left a frame unfinished"));
}

TEST(BrokerHostilePeers, StopEndsAtOnceWhilePeersHoldHalfFrames)
{
    TempDir dir;
    OrnMsgBroker::Options options(dir.Path() + "/s");
    options.frameTimeoutMs = 60000; // far beyond the test: Stop alone must end them
    OrnMsgBroker broker(options);
    ASSERT_EQ(broker.Start(), 0);
    std::vector<int> fds;
    for (int i = 0; i < 50; ++i) {
        const int fd = RawConnect(broker.SocketPath());
        ASSERT_GE(fd, 0);
        std::vector<std::uint8_t> bytes = Hello();
        bytes.insert(bytes.end(), {0x00, 0x01, 0x00, 0x00, 4}); // 256 bytes announced, 1 sent
        ASSERT_TRUE(SendBytes(fd, bytes));
        fds.push_back(fd);
    }
    const auto t0 = Clock::now();
    broker.Stop();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    for (int fd : fds) {
        std::vector<std::uint8_t> got;
        EXPECT_TRUE(ReadUntilHangUp(fd, got, std::chrono::seconds(2)));
        ::close(fd);
    }
}

TEST(BrokerHostilePeers, ConnectionsPerUserAreCapped)
{
    TempDir dir;
    LogCapture log;
    OrnMsgBroker::Options options(dir.Path() + "/s");
    options.maxConnectionsPerUser = 4;
    options.log = log.Sink();
    OrnMsgBroker broker(options);
    ASSERT_EQ(broker.Start(), 0);
    IOrnMsgDispatcher* d = nullptr;
    ASSERT_EQ(OrnMsgCreateDispatcher(broker.SocketPath().c_str(), &d), 0);
    std::vector<IOrnMsgChannel*> channels(4, nullptr);
    for (auto*& ch : channels) {
        ASSERT_EQ(d->OpenChannel(&ch, u"Qev", 3, 300, nullptr, 1), 0);
    }
    IOrnMsgChannel* fifth = nullptr;
    EXPECT_EQ(d->OpenChannel(&fifth, u"Qev", 3, 300, nullptr, 1), code::AccessDenied);
    EXPECT_EQ(fifth, nullptr);
    EXPECT_GE(log.Count(), 1u);

    // A place that frees up can be taken again.
    channels.back()->Release();
    channels.pop_back();
    std::int32_t rc = code::AccessDenied;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (rc == code::AccessDenied && Clock::now() < end) {
        rc = d->OpenChannel(&fifth, u"Qev", 3, 300, nullptr, 1); // the broker sees the hang-up soon
    }
    EXPECT_EQ(rc, 0);
    if (fifth != nullptr) {
        fifth->Release();
    }
    for (auto* ch : channels) {
        ch->Release();
    }
    d->Release();
}

TEST(BrokerHostilePeers, OneProcessTakesOnlyItsShareAndTheHostKeepsItsRoom)
{
    TempDir dir;
    LogCapture log;
    OrnMsgBroker::Options options(dir.Path() + "/s");
    options.maxConnectionsPerUser = 12;
    options.maxConnectionsPerProcess = 4;
    options.connectionsKeptForHost = 4; // other processes share 8
    options.log = log.Sink();
    OrnMsgBroker broker(options);
    ASSERT_EQ(broker.Start(), 0);
    const std::string peer = std::string(QEV_BINARY_DIR) + "/tests/platform/msgdisp_test_peer";
    // Peer processes of this user, one after the other: what each could
    // open of what it asked for, and the code that stopped it.
    const struct {
        const char* what;
        const char* count;
        const char* holds;
    } peers[] = {
        {"a process asking for more than the user may hold", "20", "4 e0070005"},
        {"another process", "1", "1 00000000"},
        {"a third process, once the others' share is nearly taken", "20", "3 e0070005"},
        {"a fourth, once it is taken", "1", "0 e0070005"},
    };
    std::vector<std::unique_ptr<PeerProcess>> running;
    for (const auto& p : peers) {
        SCOPED_TRACE(p.what);
        running.push_back(std::make_unique<PeerProcess>());
        ASSERT_TRUE(running.back()->Start(peer, {broker.SocketPath(), "hold", p.count}));
        EXPECT_EQ(ReadLineWithin(running.back()->out, std::chrono::seconds(30)), p.holds);
    }
    EXPECT_TRUE(log.Has("connections already"));

    // The host's own process still opens the places kept for it, and no
    // more than the user may hold.
    IOrnMsgDispatcher* d = nullptr;
    ASSERT_EQ(OrnMsgCreateDispatcher(broker.SocketPath().c_str(), &d), 0);
    std::vector<IOrnMsgChannel*> own;
    for (int i = 0; i < 4; ++i) {
        IOrnMsgChannel* ch = nullptr;
        EXPECT_EQ(d->OpenChannel(&ch, u"Qev", 3, 300, nullptr, 1), 0) << i;
        if (ch != nullptr) {
            own.push_back(ch);
        }
    }
    IOrnMsgChannel* over = nullptr;
    EXPECT_EQ(d->OpenChannel(&over, u"Qev", 3, 300, nullptr, 1), code::AccessDenied);
    for (IOrnMsgChannel* ch : own) {
        ch->Release();
    }
    d->Release();
}

// CPU time (user and system, in clock ticks) a process has used so far.
long CpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stol(field);
        } else if (i == 15) {
            stime = std::stol(field);
        }
    }
    return utime + stime;
}

// Resident memory of a process in KiB, or -1.
long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Waits until `n` of the connections were hung up on (bounded); how many
// were.
std::size_t WaitForHangUps(const std::vector<int>& fds, std::size_t n, std::chrono::seconds limit)
{
    const auto end = Clock::now() + limit;
    std::vector<bool> gone(fds.size(), false);
    std::size_t count = 0;
    while (count < n && Clock::now() < end) {
        std::vector<pollfd> polls;
        for (int fd : fds) {
            polls.push_back({fd, POLLIN, 0});
        }
        ::poll(polls.data(), polls.size(), 100);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!gone[i] && polls[i].revents != 0) {
                gone[i] = true;
                ++count;
            }
        }
    }
    return count;
}

// Peers of another process each send part of a large frame: what the broker
// buffers for them stays under its cap (the peer that would go over is
// dropped), and once they are gone the host's memory is back where it was,
// also with the host's heap policy; so is the memory of a large frame that
// was taken while its connection stays.
TEST(BrokerHostilePeers, MemoryOfUnfinishedFramesIsCappedAndGivenBack)
{
    TempDir dir;
    PeerProcess host;
    constexpr std::size_t kCap = 32u << 20;
    ASSERT_TRUE(host.Start(std::string(QEV_BINARY_DIR) + "/tests/platform/msgdisp_test_peer",
                           {dir.Path() + "/s", "broker", "256", "60000", std::to_string(kCap)}));
    const std::string socket = ReadLineWithin(host.out, std::chrono::seconds(30));
    ASSERT_FALSE(socket.empty());
    const int stays = RawConnect(socket);
    ASSERT_GE(stays, 0);
    ASSERT_TRUE(Greet(stays));
    // A large frame taken whole, its connection kept; answered once taken.
    const auto whole = SendFrame(Op::Post, 0, 9999, std::vector<std::uint8_t>(8u << 20, 8));
    const auto sendWhole = [&] {
        FrameWriter list(Op::List, 5);
        std::vector<std::uint8_t> reply;
        return WriteAll(stays, whole.data(), whole.size()) && SendBytes(stays, list.Finish()) &&
               ReadFrameWithin(stays, reply, std::chrono::seconds(30));
    };
    // The first one also leaves what stays with the process whatever the
    // broker does (the allocator's and a sanitizer's own state): the
    // baseline is taken after it.
    ASSERT_TRUE(sendWhole());
    const long baseline = ResidentKiB(host.pid);
    ASSERT_GT(baseline, 0);

    // 20 peers, 4 MiB of a 16 MiB frame each: 80 MiB against a 32 MiB cap.
    constexpr int kPeers = 20;
    const std::vector<std::uint8_t> part = [] {
        auto f = SendFrame(Op::Post, 0, 9999, std::vector<std::uint8_t>(16u << 20, 7));
        f.resize(4u << 20);
        return f;
    }();
    std::vector<int> fds;
    for (int i = 0; i < kPeers; ++i) {
        const int fd = RawConnect(socket);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(Greet(fd));
        (void)WriteAll(fd, part.data(), part.size()); // fails once it is dropped
        fds.push_back(fd);
    }
    EXPECT_GE(WaitForHangUps(fds, kPeers - kCap / part.size(), std::chrono::seconds(30)),
              kPeers - kCap / part.size())
        << "the unfinished frames went over the cap";
    const long peak = ResidentKiB(host.pid);
    // More than the broker may keep of it once they are gone (below).
    EXPECT_GT(peak - baseline, 24 * 1024) << "the frames were not held: nothing to give back";

    // A large frame from a peer that keeps sending is taken while the cap
    // is full: those that hold their part go first.
    ASSERT_TRUE(sendWhole());

    for (int fd : fds) {
        ::close(fd);
    }
#if defined(__SANITIZE_THREAD__)
    // The thread checker keeps shadow memory for what was written: the
    // resident size no longer shows the broker's own.
    (void)peak;
#else
    long now = peak;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while ((now = ResidentKiB(host.pid)) > baseline + 16 * 1024 && Clock::now() < end) {
        pollfd none{-1, 0, 0};
        ::poll(&none, 1, 50); // the broker drops them as it sees them go
    }
    EXPECT_LE(now, baseline + 16 * 1024) << "baseline " << baseline << " KiB, peak " << peak << " KiB";
#endif
    ::close(stays);
}

// Connections beyond the broker's descriptors, held by this process all
// along: the broker does not spin on the failing accept, and an allowed peer
// process is served while they are held, because the broker drops what
// never greets at the greeting's time-out and takes no more from one process
// than its share.
TEST(BrokerHostilePeers, AtTheDescriptorLimitAnAllowedPeerIsServedWhileHostileConnectionsAreHeld)
{
    const std::string peer = std::string(QEV_BINARY_DIR) + "/tests/platform/msgdisp_test_peer";
    const struct {
        const char* what;
        const char* descriptors;
        int connections;
        bool greet;
    } cases[] = {
        // More than the broker has descriptors for: accepting fails until
        // time-outs free some.
        {"connections that never greet", "64", 120, false},
        // More than the descriptors again; one process gets 64 of them.
        {"greeted idle connections", "128", 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        PeerProcess host;
        ASSERT_TRUE(host.Start(peer, {dir.Path() + "/s", "broker", c.descriptors, "500"}));
        const std::string socket = ReadLineWithin(host.out, std::chrono::seconds(30));
        ASSERT_FALSE(socket.empty());
        std::vector<int> fds;
        for (int i = 0; i < c.connections; ++i) {
            const int fd = RawConnect(socket);
            ASSERT_GE(fd, 0);
            if (c.greet) {
                SendBytes(fd, Hello()); // refused ones may be hung up on already
            }
            fds.push_back(fd);
        }
        // Over one second of wall time (a measuring window, not a wait for
        // an outcome) the broker must not spin.
        const long before = CpuTicks(host.pid);
        ASSERT_GE(before, 0);
        const auto window = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < window) {
            pollfd none{-1, 0, 0};
            ::poll(&none, 1,
                   static_cast<int>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(window - Clock::now()).count()));
        }
        const long used = CpuTicks(host.pid) - before;
        EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 4) << "the broker spun on a failing accept";

        // Served (it opened a channel and listens) while they are held.
        PeerProcess allowed;
        ASSERT_TRUE(allowed.Start(peer, {socket, "listen", "77"}));
        EXPECT_EQ(ReadLineWithin(allowed.out, std::chrono::seconds(30)).size(), 32u)
            << "the allowed peer was not served";
        for (int fd : fds) {
            ::close(fd);
        }
    }
}

} // namespace
