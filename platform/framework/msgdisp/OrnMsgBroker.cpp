#include "platform/framework/msgdisp/OrnMsgBroker.h"

#include "platform/framework/msgdisp/OrnMsgBrokerAcceptPolicy.h"
#include "platform/framework/msgdisp/OrnMsgBrokerChannelTable.h"
#include "platform/framework/msgdisp/OrnMsgBrokerConn.h"
#include "platform/framework/msgdisp/OrnMsgBrokerConnectionSet.h"
#include "platform/framework/msgdisp/OrnMsgBrokerLog.h"
#include "platform/framework/msgdisp/OrnMsgFrame.h"
#include "platform/machine/MachineRoot.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ornmsg {
namespace {

// Bytes taken from one connection per turn, so that one busy peer cannot
// starve the others.
constexpr std::size_t kReadChunk = 64u * 1024u;
constexpr int kReadTurns = 4;
// A connection within a frame restarts its time-out when a frame completes
// or when this many more bytes arrived: a busy connection is never dropped,
// while one that sends nothing, or only a trickle, is dropped at the
// time-out.
constexpr std::size_t kProgressBytes = 64u * 1024u;
// A pause in accepting after the descriptors ran out.
constexpr std::uint64_t kAcceptPauseMs = 100;

std::int32_t CodeFromErrno(int err)
{
    // The system library's form of a Win32 error; the errno value stands in.
    return static_cast<std::int32_t>(0xE0070000u | (static_cast<std::uint32_t>(err) & 0xFFFFu));
}

} // namespace

// The loop and the protocol: what each frame does, with the connection set,
// the channel table and the accept policy wired together.
struct OrnMsgBroker::Impl {
    Options options;
    std::string dir;
    std::string path;
    int listenFd = -1;
    // The socket file this broker bound: only that one is ever removed.
    dev_t boundDev = 0;
    ino_t boundIno = 0;
    int epollFd = -1;
    int wakeFd = -1;
    std::thread loop;

    // Held by the loop while it handles a batch, and by the testing hooks.
    mutable std::mutex lock;
    // Read between the events of a batch, so that Stop never waits for the
    // rest of a busy batch.
    std::atomic<bool> stopping{false};
    BrokerLog log{options.log};
    BrokerAcceptPolicy policy{options};
    BrokerConnectionSet connections{log};
    BrokerChannelTable channels;
    bool acceptPaused = false;
    std::uint64_t acceptResumeAt = 0;
    std::uint8_t listenTag = 0;
    std::uint8_t wakeTag = 0;

    void UnlinkOwnSocket();

    void FreeDying()
    {
        while (connections.HasDying()) {
            const std::vector<BrokerConn*> batch = connections.TakeDying();
            for (BrokerConn* c : batch) {
                if (c->greeted) {
                    connections.Ungreet(*c);
                }
                policy.Release(c->uid, c->pid, c->own);
            }
            for (BrokerConn* c : batch) {
                if (c->greeted) {
                    Leave(*c);
                }
            }
            for (BrokerConn* c : batch) {
                connections.Forget(*c);
            }
        }
    }


    // Answers a refused peer without reading anything it sent.
    void Refuse(int fd, std::int32_t result, const std::string& why)
    {
        log.Log("msgdisp broker: refused a connection: " + why);
        FrameWriter w(Op::Reply, 0);
        w.I32(result);
        const auto& f = w.Finish();
        (void)::send(fd, f.data(), f.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    void AcceptAll()
    {
        for (int i = 0; i < 64; ++i) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: stop watching the socket for a
                    // moment instead of waking for the same error forever.
                    log.Log("msgdisp broker: cannot accept (" + std::to_string(errno) + "), pausing");
                    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
                    acceptPaused = true;
                    acceptResumeAt = BrokerNowMs() + kAcceptPauseMs;
                }
                return;
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
                Refuse(fd, code::AccessDenied, "credentials unknown");
                continue;
            }
            if (std::string why = policy.Refusal(cred.uid, cred.pid); !why.empty()) {
                Refuse(fd, code::AccessDenied, why);
                continue;
            }
            const bool own = policy.IsOwn(cred.pid);
            auto c = std::make_unique<BrokerConn>();
            c->fd = fd;
            c->uid = cred.uid;
            c->pid = cred.pid;
            c->own = own;
            c->since = BrokerNowMs();
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.ptr = c.get();
            if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
                ::close(fd);
                continue;
            }
            policy.Admit(cred.uid, cred.pid, own);
            connections.Add(std::move(c));
        }
    }

    void ReadSome(BrokerConn& c)
    {
        std::uint8_t chunk[kReadChunk];
        for (int turn = 0; turn < kReadTurns && !c.dead; ++turn) {
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (n <= 0) {
                connections.Kill(c);
                return;
            }
            const bool wasPartial = c.in.Partial();
            if (!c.in.Append(chunk, static_cast<std::size_t>(n))) {
                connections.Kill(c);
                return;
            }
            const std::uint8_t* body = nullptr;
            std::size_t size = 0;
            bool completed = false;
            // Stop need not wait for the rest of a long read.
            while (!c.dead && !stopping.load(std::memory_order_relaxed) && c.in.Next(body, size)) {
                if (!Handle(c, body, size)) {
                    connections.Kill(c);
                    return;
                }
                completed = true;
            }
            if (c.in.Failed()) {
                connections.Kill(c);
                return;
            }
            connections.Recount(c);
            // The time-out measures a stall, not how long frames stay open:
            // a connection that is mid-frame at every read but keeps
            // sending is healthy. The greeting's time-out counts from the
            // accept.
            c.progress += static_cast<std::size_t>(n);
            if (c.greeted && (!wasPartial || completed || c.progress >= kProgressBytes)) {
                c.since = BrokerNowMs();
                c.progress = 0;
            }
            connections.SetTimed(c, !c.greeted || c.in.Partial());
            if (!connections.KeepUnfinishedUnderCap(c, options.maxUnfinishedBytes)) {
                return;
            }
            if (static_cast<std::size_t>(n) < sizeof chunk) {
                return;
            }
        }
    }

    void Loop()
    {
        std::vector<epoll_event> events(256);
        std::uint64_t nextDeadline = 0;
        for (;;) {
            int timeout = -1;
            const std::uint64_t now = BrokerNowMs();
            std::uint64_t due = nextDeadline;
            if (acceptPaused && (due == 0 || acceptResumeAt < due)) {
                due = acceptResumeAt;
            }
            if (due != 0) {
                timeout = due > now ? static_cast<int>(std::min<std::uint64_t>(due - now, 1000)) : 0;
            }
            const int n = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), timeout);
            std::lock_guard<std::mutex> g(lock);
            if (stopping) {
                break;
            }
            for (int i = 0; i < n && !stopping.load(std::memory_order_relaxed); ++i) {
                void* tag = events[i].data.ptr;
                if (tag == &listenTag) {
                    AcceptAll();
                } else if (tag == &wakeTag) {
                    std::uint64_t ignored = 0;
                    (void)::read(wakeFd, &ignored, sizeof ignored);
                } else {
                    BrokerConn& c = *static_cast<BrokerConn*>(tag);
                    if (!c.dead && (events[i].events & EPOLLOUT) != 0) {
                        connections.Flush(c);
                    }
                    if (!c.dead && (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
                        ReadSome(c);
                    }
                }
            }
            if (stopping) {
                break;
            }
            const std::uint64_t after = BrokerNowMs();
            if (acceptPaused && after >= acceptResumeAt) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.ptr = &listenTag;
                ::epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev);
                acceptPaused = false;
            }
            nextDeadline = connections.CheckDeadlines(after, options.frameTimeoutMs);
            FreeDying();
            connections.FlushQueued();
        }
        // The connections are closed by Stop once this thread has ended:
        // each close wakes a peer, and in a busy process (the host's own
        // channels, many in-process peers) those woken threads would keep
        // this thread from ending, and Stop's join from returning, for long.
    }


    // After the loop ended: every connection closed, the tables emptied.
    void CloseAll()
    {
        std::lock_guard<std::mutex> g(lock);
        connections.CloseAll();
        channels.Clear();
        policy.Clear();
    }

    static void WriteAddresses(FrameWriter& w, const BrokerConn* of)
    {
        w.U32(of == nullptr ? 0u : static_cast<std::uint32_t>(of->addresses.size()));
        if (of != nullptr) {
            for (std::uint32_t a : of->addresses) {
                w.U32(a);
            }
        }
    }

    static void WriteSerial(FrameWriter& w, std::uint64_t serial)
    {
        w.U32(static_cast<std::uint32_t>(serial));
        w.U32(static_cast<std::uint32_t>(serial >> 32));
    }

    // The monitors watching the channel hear about `about`. Every event gets
    // the next stamp, also when nobody watches: a client compares the stamp
    // that answers carry with the one its monitor's table has reached.
    void NotifyMonitors(const BrokerConn& about, std::uint32_t kind)
    {
        BrokerChannel& ch = *about.chan;
        channels.NextStamp(ch);
        BrokerFrame f;
        for (BrokerConn* m : ch.monitors) {
            if (m->dead) {
                continue;
            }
            if (!f) {
                // The connection's addresses travel with the event, so a
                // monitor can keep its table without asking per change.
                FrameWriter w(Op::Event, 0);
                w.U32(kind);
                w.Id(about.id);
                WriteAddresses(w, kind == 1 ? nullptr : &about);
                WriteSerial(w, ch.serial);
                f = MakeBrokerFrame(w);
            }
            connections.Enqueue(*m, f);
        }
    }

    // A greeted connection ends: its addresses and its place go, the
    // monitors hear of a channel connection leaving.
    void Leave(BrokerConn& c)
    {
        channels.Detach(c);
        if (c.kind == kKindChannel) {
            NotifyMonitors(c, 1);
        }
        channels.Leave(c);
    }

    // Caller holds `lock`: the ids of the channel's connections.
    void WritePresent(FrameWriter& w, const std::u16string& channel)
    {
        std::uint32_t n = 0;
        for (auto& [id, o] : connections.Greeted()) {
            n += !o->dead && o->kind == kKindChannel && o->channel == channel;
        }
        w.U32(n);
        for (auto& [id, o] : connections.Greeted()) {
            if (!o->dead && o->kind == kKindChannel && o->channel == channel) {
                w.Id(id);
            }
        }
    }

    void Reply(BrokerConn& c, std::uint32_t seq, std::int32_t result)
    {
        FrameWriter w(Op::Reply, seq);
        w.I32(result);
        Answer(c, w);
    }

    void Answer(BrokerConn& c, FrameWriter& w) { connections.Enqueue(c, w); }

    bool MatchesTargets(const BrokerConn& to, bool hasTargets, const std::vector<Guid>& ids,
                        const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs)
    {
        if (!hasTargets) {
            return true;
        }
        if (std::find(ids.begin(), ids.end(), to.id) != ids.end()) {
            return true;
        }
        for (const auto& [address, qualifier] : pairs) {
            (void)qualifier;
            if (address == 0 || to.addresses.count(address) != 0) {
                return true;
            }
        }
        return false;
    }

    // False ends the connection (malformed input).
    bool Handle(BrokerConn& c, const std::uint8_t* body, std::size_t size)
    {
        FrameReader r(body, size);
        std::uint8_t op = 0;
        std::uint32_t seq = 0;
        if (!r.U8(op) || !r.U32(seq)) {
            return false;
        }
        if (!c.greeted) {
            return static_cast<Op>(op) == Op::Hello && HandleHello(c, r, seq);
        }
        switch (static_cast<Op>(op)) {
        case Op::Listen:
        case Op::Unlisten: {
            std::uint32_t address = 0;
            if (!r.U32(address) || c.kind != kKindChannel) {
                return false;
            }
            const bool listen = static_cast<Op>(op) == Op::Listen;
            const bool changed = listen ? c.addresses.insert(address).second : c.addresses.erase(address) != 0;
            if (changed) {
                if (listen) {
                    channels.AddListener(c, address);
                } else {
                    channels.RemoveListener(c, address);
                }
                NotifyMonitors(c, 2);
            }
            // The answer carries the stamp of the channel after the change.
            FrameWriter w(Op::Reply, seq);
            w.I32(code::Ok);
            WriteSerial(w, c.chan->serial);
            Answer(c, w);
            return true;
        }
        case Op::Send:
            return HandleSend(c, r, seq, false);
        case Op::Post:
            return HandleSend(c, r, seq, true);
        case Op::List: {
            FrameWriter w(Op::Reply, seq);
            w.I32(code::Ok);
            WritePresent(w, c.channel);
            Answer(c, w);
            return true;
        }
        case Op::Addresses: {
            Guid id;
            if (!r.Id(id)) {
                return false;
            }
            const BrokerConn* of = connections.Find(id);
            if (of == nullptr || of->dead || of->kind != kKindChannel || of->channel != c.channel) {
                Reply(c, seq, code::NotFound);
                return true;
            }
            FrameWriter w(Op::Reply, seq);
            w.I32(code::Ok);
            w.U32(static_cast<std::uint32_t>(of->addresses.size()));
            for (std::uint32_t a : of->addresses) {
                w.U32(a);
            }
            Answer(c, w);
            return true;
        }
        case Op::WatchEvents: {
            // The answer lists the connections present: the new subscriber's
            // first notifications. Later events go to every subscriber.
            if (c.kind != kKindMonitor) {
                return false;
            }
            if (!c.watching) {
                c.watching = true;
                channels.AddMonitor(c);
            }
            FrameWriter w(Op::Reply, seq);
            w.I32(code::Ok);
            WritePresent(w, c.channel);
            // Then each of them again with its addresses, in the same order.
            for (auto& [id, o] : connections.Greeted()) {
                if (!o->dead && o->kind == kKindChannel && o->channel == c.channel) {
                    WriteAddresses(w, o);
                }
            }
            WriteSerial(w, c.chan->serial);
            Answer(c, w);
            return true;
        }
        default:
            return false;
        }
    }

    bool HandleHello(BrokerConn& c, FrameReader& r, std::uint32_t seq)
    {
        std::uint8_t kind = 0;
        std::uint32_t units = 0;
        const std::uint8_t* name = nullptr;
        if (!r.U8(kind) || (kind != kKindChannel && kind != kKindMonitor) || !r.U32(units) ||
            units > kMaxChannelName || !r.Bytes(std::size_t{units} * 2, name)) {
            return false;
        }
        // The number, id and flags of the opening are carried but not
        // interpreted.
        c.channel.resize(units);
        for (std::uint32_t i = 0; i < units; ++i) {
            c.channel[i] = static_cast<char16_t>(name[2 * i] | (name[2 * i + 1] << 8));
        }
        c.kind = kind;
        do {
            if (::getrandom(&c.id, sizeof c.id, 0) != 16) {
                return false;
            }
        } while (connections.IdTaken(c.id));
        c.greeted = true;
        connections.Greet(c);
        channels.Join(c);
        if (kind == kKindChannel) {
            NotifyMonitors(c, 0);
        }
        FrameWriter w(Op::Reply, seq);
        w.I32(code::Ok);
        w.Id(c.id);
        WriteSerial(w, c.chan->serial);
        Answer(c, w);
        return true;
    }

    // quiet: the sender does not want the answer (it applies in order).
    bool HandleSend(BrokerConn& c, FrameReader& r, std::uint32_t seq, bool quiet)
    {
        std::uint32_t address = 0, option = 0, len = 0;
        std::uint8_t hasTargets = 0;
        std::vector<Guid> ids, second;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        if (c.kind != kKindChannel || !r.U32(address) || !r.U32(option) || !r.U8(hasTargets) ||
            !ReadIdList(r, ids)) {
            return false;
        }
        std::uint32_t n = 0;
        if (!r.U32(n) || !r.Fits(n, 8)) {
            return false;
        }
        pairs.resize(n);
        for (auto& [a, q] : pairs) {
            r.U32(a);
            r.U32(q);
        }
        const std::uint8_t* payload = nullptr;
        if (!ReadIdList(r, second) || !r.U32(len) || !r.Bytes(len, payload)) {
            return false;
        }
        if (len > kMaxPayload) {
            // Its Deliver would exceed what every recipient accepts: the
            // sender hears why (also for a Post, whose answer a client
            // ignores), and no recipient loses its channel over it.
            log.Log("msgdisp broker: refused a block of " + std::to_string(len) + " bytes from uid " +
                std::to_string(c.uid) + " (at most " + std::to_string(kMaxPayload) + ")");
            Reply(c, seq, code::BadArgument);
            return true;
        }
        ids.insert(ids.end(), second.begin(), second.end());
        std::vector<Guid> delivered;
        BrokerFrame f; // one copy of the block for every recipient
        auto deliver = [&](const Guid& id, BrokerConn& to) {
            if (to.dead) {
                return;
            }
            if (!f) {
                // These fields are what kDeliverOverhead counts.
                FrameWriter w(Op::Deliver, 0);
                w.U32(address);
                w.Id(c.id);
                w.U32(option);
                w.U32(len);
                w.Bytes(payload, len);
                // The stamp lets the recipient's monitor answer as currently
                // as the sender saw the channel.
                WriteSerial(w, c.chan->serial);
                f = MakeBrokerFrame(w);
            }
            connections.Enqueue(to, f);
            delivered.push_back(id);
        };
        // Only the connections listening on the address are looked at, in
        // the order of their ids; targets named by id alone are looked up.
        auto listening = c.chan->listeners.find(address);
        if (listening != c.chan->listeners.end()) {
            const bool byIdOnly = hasTargets != 0 && pairs.empty();
            if (byIdOnly && ids.size() < listening->second.size()) {
                std::sort(ids.begin(), ids.end(), GuidLess{});
                ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
                for (const Guid& id : ids) {
                    auto it = listening->second.find(id);
                    if (it != listening->second.end()) {
                        deliver(it->first, *it->second);
                    }
                }
            } else {
                for (auto& [id, to] : listening->second) {
                    if (MatchesTargets(*to, hasTargets != 0, ids, pairs)) {
                        deliver(id, *to);
                    }
                }
            }
        }
        if (quiet) {
            return true;
        }
        FrameWriter w(Op::Reply, seq);
        w.I32(code::Ok);
        w.U32(static_cast<std::uint32_t>(delivered.size()));
        for (const auto& id : delivered) {
            w.Id(id);
        }
        WriteSerial(w, c.chan->serial);
        Answer(c, w);
        return true;
    }
};
OrnMsgBroker::OrnMsgBroker(Options options) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(options);
    m_impl->dir = m_impl->options.socketDir.empty() ? DefaultSocketDir() : m_impl->options.socketDir;
    m_impl->path = m_impl->dir + "/broker.sock";
}

OrnMsgBroker::~OrnMsgBroker() { Stop(); }

std::string OrnMsgBroker::DefaultSocketDir() { return machine::MachineRoot() + "/run/msgdisp"; }

std::string OrnMsgBroker::DefaultSocketPath() { return DefaultSocketDir() + "/broker.sock"; }

std::string OrnMsgBroker::SocketPath() const { return m_impl->path; }

std::size_t OrnMsgBroker::ConnectionCountForTesting() const
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    return m_impl->connections.GreetedCount();
}

std::size_t OrnMsgBroker::AcceptedCountForTesting() const
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    return m_impl->connections.AcceptedCount();
}

std::size_t OrnMsgBroker::BufferedBytesForTesting() const
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    return m_impl->connections.BufferedBytes();
}

void OrnMsgBroker::DropConnectionForTesting(const GUID& id)
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    const BrokerConn* c = m_impl->connections.Find(id);
    if (c != nullptr && !c->dead) {
        // The loop sees the hang-up and ends the connection as if its
        // process had died.
        ::shutdown(c->fd, SHUT_RDWR);
    }
}

// True when a broker listens on the path. A socket file nobody listens on
// (its broker died) answers ECONNREFUSED; a busy one may not accept at once,
// but it is alive.
static bool BrokerAnswers(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN ||
                      errno == EINPROGRESS;
    ::close(fd);
    return live;
}

void OrnMsgBroker::Impl::UnlinkOwnSocket()
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == boundDev &&
        st.st_ino == boundIno) {
        ::unlink(path.c_str());
    }
    boundDev = 0;
    boundIno = 0;
}

static std::int32_t MakeDirs(const std::string& dir)
{
    // Parents as needed; the socket's own folder is private to the service.
    for (std::size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), pos == std::string::npos ? 0700 : 0755) != 0 && errno != EEXIST) {
            return CodeFromErrno(errno);
        }
    }
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) {
        return CodeFromErrno(errno);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return code::AccessDenied;
    }
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return CodeFromErrno(errno);
    }
    return code::Ok;
}

std::int32_t OrnMsgBroker::Start()
{
    Impl& m = *m_impl;
    if (m.listenFd >= 0) {
        return code::BadArgument;
    }
    sockaddr_un addr{};
    if (m.path.size() >= sizeof addr.sun_path) {
        return code::BadArgument;
    }
    if (const std::int32_t rc = MakeDirs(m.dir); rc < 0) {
        return rc;
    }
    // Another host on this machine root keeps its socket; what is left of
    // one that died is replaced.
    if (BrokerAnswers(m.path)) {
        return code::AlreadyRunning;
    }
    ::unlink(m.path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return CodeFromErrno(errno);
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m.path.c_str(), m.path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        return CodeFromErrno(err);
    }
    struct stat bound{};
    if (::lstat(m.path.c_str(), &bound) == 0) {
        m.boundDev = bound.st_dev;
        m.boundIno = bound.st_ino;
    }
    if (::listen(fd, SOMAXCONN) != 0) {
        const int err = errno;
        ::close(fd);
        m.UnlinkOwnSocket();
        return CodeFromErrno(err);
    }
    m.epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    m.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event listenEv{};
    listenEv.events = EPOLLIN;
    listenEv.data.ptr = &m.listenTag;
    epoll_event wakeEv{};
    wakeEv.events = EPOLLIN;
    wakeEv.data.ptr = &m.wakeTag;
    if (m.epollFd < 0 || m.wakeFd < 0 || ::epoll_ctl(m.epollFd, EPOLL_CTL_ADD, fd, &listenEv) != 0 ||
        ::epoll_ctl(m.epollFd, EPOLL_CTL_ADD, m.wakeFd, &wakeEv) != 0) {
        const int err = errno;
        ::close(fd);
        if (m.epollFd >= 0) {
            ::close(m.epollFd);
        }
        if (m.wakeFd >= 0) {
            ::close(m.wakeFd);
        }
        m.epollFd = m.wakeFd = -1;
        m.UnlinkOwnSocket();
        return CodeFromErrno(err);
    }
    m.connections.SetEpoll(m.epollFd);
    m.stopping = false;
    m.acceptPaused = false;
    m.policy.SetOwnPid(::getpid());
    m.listenFd = fd;
    m.loop = std::thread(&Impl::Loop, &m);
    return code::Ok;
}

void OrnMsgBroker::Stop()
{
    Impl& m = *m_impl;
    if (m.listenFd < 0) {
        return;
    }
    // Not under the lock: the loop holds it through a batch, and reads the
    // flag between the batch's events.
    m.stopping = true;
    const std::uint64_t one = 1;
    (void)::write(m.wakeFd, &one, sizeof one);
    if (m.loop.joinable()) {
        m.loop.join();
    }
    // Peers that connect from now on are refused at once, not left in the
    // backlog while the connections close.
    ::close(m.listenFd);
    m.listenFd = -1;
    m.CloseAll();
    ::close(m.epollFd);
    ::close(m.wakeFd);
    m.epollFd = m.wakeFd = -1;
    m.connections.SetEpoll(-1);
    // A socket another broker made at the path since is left alone.
    m.UnlinkOwnSocket();
}

} // namespace ornmsg
