#include "platform/framework/msgdisp/OrnMsgBroker.h"

#include "platform/framework/msgdisp/OrnMsgFrame.h"
#include "platform/framework/msgdisp/OrnMsgFrameAssembler.h"
#include "platform/machine/MachineRoot.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace ornmsg {
namespace {

// A connection that lets this much output pile up is dropped.
constexpr std::size_t kMaxQueuedBytes = 64u * 1024u * 1024u;
// Bytes taken from one connection per turn, so that one busy peer cannot
// starve the others.
constexpr std::size_t kReadChunk = 64u * 1024u;
constexpr int kReadTurns = 4;
// Frames written to one connection in one call.
constexpr std::size_t kFlushFrames = 64;
// A connection within a frame restarts its time-out when a frame completes
// or when this many more bytes arrived: a busy connection is never dropped,
// while one that sends nothing, or only a trickle, is dropped at the
// time-out.
constexpr std::size_t kProgressBytes = 64u * 1024u;
// A pause in accepting after the descriptors ran out.
constexpr std::uint64_t kAcceptPauseMs = 100;
// At most this many refusal records per window; the rest are counted.
constexpr int kLogsPerWindow = 10;
constexpr std::uint64_t kLogWindowMs = 10000;

std::int32_t CodeFromErrno(int err)
{
    // The system library's form of a Win32 error; the errno value stands in.
    return static_cast<std::int32_t>(0xE0070000u | (static_cast<std::uint32_t>(err) & 0xFFFFu));
}

std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;

Frame MakeFrame(FrameWriter& w) { return std::make_shared<const std::vector<std::uint8_t>>(w.Finish()); }

// What the broker keeps per channel name while connections use it.
struct ChannelState {
    // The stamp of the channel's latest event. Stamps come from one counter
    // of the broker, so they only grow, also when a name is used again.
    std::uint64_t serial = 0;
    std::size_t users = 0; // greeted connections (channels and monitors)
    std::vector<struct Conn*> monitors; // watching monitors
    // Channel connections per address they listen on.
    std::unordered_map<std::uint32_t, std::map<Guid, struct Conn*, GuidLess>> listeners;
};

struct Conn {
    int fd = -1;
    ChannelState* chan = nullptr; // once greeted
    uid_t uid = 0;
    pid_t pid = 0;
    bool own = false; // of the broker's own process: counted per user only
    Guid id{};
    std::uint8_t kind = 0;
    bool greeted = false;
    bool watching = false;
    bool dead = false;
    bool wantWrite = false;
    bool flushQueued = false; // listed to be written at the end of the batch
    // Accepted (the greeting's time-out counts from there), or the frame
    // time-out last restarted.
    std::uint64_t since = 0;
    std::size_t progress = 0; // bytes received since `since`
    std::u16string channel;
    std::set<std::uint32_t> addresses;
    FrameAssembler in;
    std::size_t counted = 0; // of `in`'s bytes, in the broker's total
    std::deque<Frame> out;
    std::size_t outOffset = 0; // of out.front()
    std::size_t outBytes = 0;
};

} // namespace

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
    std::map<Guid, Conn*, GuidLess> conns; // greeted connections
    std::unordered_map<Conn*, std::unique_ptr<Conn>> all; // every accepted one
    std::unordered_map<uid_t, std::size_t> perUser;
    std::unordered_map<pid_t, std::size_t> perProcess; // other processes than ownPid
    // Bytes of unfinished frames buffered, all connections together.
    std::size_t unfinishedBytes = 0;
    pid_t ownPid = 0;
    std::unordered_map<std::u16string, ChannelState> channels;
    std::uint64_t serialCounter = 0;
    std::vector<Conn*> dying;
    // Connections with a running time-out: not greeted yet, or within a
    // frame. Only these are looked at for their deadlines.
    std::unordered_set<Conn*> timed;
    std::vector<Conn*> toFlush; // connections with frames queued in this batch
    bool acceptPaused = false;
    std::uint64_t acceptResumeAt = 0;
    std::uint64_t logWindowStart = 0;
    int logsInWindow = 0;
    std::uint64_t logsSuppressed = 0;
    std::uint8_t listenTag = 0;
    std::uint8_t wakeTag = 0;

    void UnlinkOwnSocket();

    bool Allowed(uid_t uid) const
    {
        if (options.allowedUids.empty()) {
            return uid == 0 || uid == ::geteuid();
        }
        return std::find(options.allowedUids.begin(), options.allowedUids.end(), uid) !=
               options.allowedUids.end();
    }

    // Rate-limited: a flood of refused peers cannot flood the log.
    void Log(const std::string& text)
    {
        const std::uint64_t now = NowMs();
        if (now - logWindowStart >= kLogWindowMs) {
            if (logsSuppressed != 0) {
                Emit("msgdisp broker: " + std::to_string(logsSuppressed) + " more records suppressed");
            }
            logWindowStart = now;
            logsInWindow = 0;
            logsSuppressed = 0;
        }
        if (logsInWindow >= kLogsPerWindow) {
            ++logsSuppressed;
            return;
        }
        ++logsInWindow;
        Emit(text);
    }

    void Emit(const std::string& text)
    {
        if (options.log) {
            options.log(text);
        } else {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
    }

    void SetWriteInterest(Conn& c, bool want)
    {
        if (c.wantWrite == want || c.dead) {
            return;
        }
        c.wantWrite = want;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | (want ? EPOLLOUT : 0u);
        ev.data.ptr = &c;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev);
    }

    // Writes what the socket takes now, as many frames as it takes in one
    // call; the rest waits for EPOLLOUT.
    void Flush(Conn& c)
    {
        while (!c.out.empty() && !c.dead) {
            iovec parts[kFlushFrames];
            std::size_t count = 0;
            for (auto it = c.out.begin(); it != c.out.end() && count < kFlushFrames; ++it, ++count) {
                const std::size_t skip = count == 0 ? c.outOffset : 0;
                parts[count].iov_base = const_cast<std::uint8_t*>((*it)->data() + skip);
                parts[count].iov_len = (*it)->size() - skip;
            }
            msghdr m{};
            m.msg_iov = parts;
            m.msg_iovlen = count;
            const ssize_t n = ::sendmsg(c.fd, &m, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    SetWriteInterest(c, true);
                    return;
                }
                Kill(c);
                return;
            }
            c.outBytes -= static_cast<std::size_t>(n);
            for (auto left = static_cast<std::size_t>(n); left > 0;) {
                const std::size_t rest = c.out.front()->size() - c.outOffset;
                if (left < rest) {
                    c.outOffset += left;
                    break;
                }
                left -= rest;
                c.out.pop_front();
                c.outOffset = 0;
            }
        }
        SetWriteInterest(c, false);
    }

    // Frames queued while a batch of events is handled are written at its
    // end: a connection that gets several of them (a server with many
    // requesters) takes them in one write and wakes once.
    void FlushQueued()
    {
        for (Conn* c : toFlush) {
            c->flushQueued = false;
            Flush(*c);
        }
        toFlush.clear();
    }

    void Enqueue(Conn& c, const Frame& f)
    {
        if (c.dead) {
            return;
        }
        c.outBytes += f->size();
        if (c.outBytes > kMaxQueuedBytes) {
            Log("msgdisp broker: dropped a connection of uid " + std::to_string(c.uid) +
                " that does not read its input");
            Kill(c);
            return;
        }
        c.out.push_back(f);
        if (!c.wantWrite && !c.flushQueued) {
            c.flushQueued = true;
            toFlush.push_back(&c);
        }
    }

    void Enqueue(Conn& c, FrameWriter& w) { Enqueue(c, MakeFrame(w)); }

    // Ends a connection at once. Its bookkeeping (and the monitors' news of
    // it) follows in FreeDying, so that no walk over the tables is disturbed.
    void Kill(Conn& c)
    {
        if (c.dead) {
            return;
        }
        c.dead = true;
        unfinishedBytes -= c.counted;
        c.counted = 0;
        timed.erase(&c);
        if (c.flushQueued) {
            c.flushQueued = false;
            toFlush.erase(std::find(toFlush.begin(), toFlush.end(), &c));
        }
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        c.fd = -1;
        c.out.clear();
        c.outBytes = 0;
        dying.push_back(&c);
    }

    void FreeDying()
    {
        while (!dying.empty()) {
            std::vector<Conn*> batch;
            batch.swap(dying);
            for (Conn* c : batch) {
                if (c->greeted) {
                    conns.erase(c->id);
                }
                auto it = perUser.find(c->uid);
                if (it != perUser.end() && --it->second == 0) {
                    perUser.erase(it);
                }
                if (!c->own) {
                    auto p = perProcess.find(c->pid);
                    if (p != perProcess.end() && --p->second == 0) {
                        perProcess.erase(p);
                    }
                }
            }
            for (Conn* c : batch) {
                if (c->greeted) {
                    Leave(*c);
                }
            }
            for (Conn* c : batch) {
                all.erase(c);
            }
        }
    }

    // Answers a refused peer without reading anything it sent.
    void Refuse(int fd, std::int32_t result, const std::string& why)
    {
        Log("msgdisp broker: refused a connection: " + why);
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
                    Log("msgdisp broker: cannot accept (" + std::to_string(errno) + "), pausing");
                    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
                    acceptPaused = true;
                    acceptResumeAt = NowMs() + kAcceptPauseMs;
                }
                return;
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
                Refuse(fd, code::AccessDenied, "credentials unknown");
                continue;
            }
            if (!Allowed(cred.uid)) {
                Refuse(fd, code::AccessDenied, "uid " + std::to_string(cred.uid) + " pid " +
                                                    std::to_string(cred.pid) + " is not allowed");
                continue;
            }
            // The host itself and every allowed peer may run as one user:
            // one process gets only its own share, and the user's last
            // places are kept for the host's own connections.
            const bool own = cred.pid == ownPid;
            const std::size_t userCap = own ? options.maxConnectionsPerUser
                                            : options.maxConnectionsPerUser -
                                                  std::min(options.connectionsKeptForHost,
                                                           options.maxConnectionsPerUser);
            const auto user = perUser.find(cred.uid);
            const std::size_t count = user == perUser.end() ? 0 : user->second;
            if (count >= userCap) {
                Refuse(fd, code::AccessDenied, "uid " + std::to_string(cred.uid) + " holds " +
                                                    std::to_string(count) + " connections already");
                continue;
            }
            const auto process = perProcess.find(cred.pid);
            const std::size_t held = process == perProcess.end() ? 0 : process->second;
            if (!own && held >= options.maxConnectionsPerProcess) {
                Refuse(fd, code::AccessDenied, "pid " + std::to_string(cred.pid) + " holds " +
                                                    std::to_string(held) + " connections already");
                continue;
            }
            auto c = std::make_unique<Conn>();
            c->fd = fd;
            c->uid = cred.uid;
            c->pid = cred.pid;
            c->own = own;
            c->since = NowMs();
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.ptr = c.get();
            if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
                ::close(fd);
                continue;
            }
            ++perUser[cred.uid];
            if (!own) {
                ++perProcess[cred.pid];
            }
            Conn* raw = c.get();
            all.emplace(raw, std::move(c));
            timed.insert(raw);
        }
    }

    void ReadSome(Conn& c)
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
                Kill(c);
                return;
            }
            const bool wasPartial = c.in.Partial();
            if (!c.in.Append(chunk, static_cast<std::size_t>(n))) {
                Kill(c);
                return;
            }
            const std::uint8_t* body = nullptr;
            std::size_t size = 0;
            bool completed = false;
            // Stop need not wait for the rest of a long read.
            while (!c.dead && !stopping.load(std::memory_order_relaxed) && c.in.Next(body, size)) {
                if (!Handle(c, body, size)) {
                    Kill(c);
                    return;
                }
                completed = true;
            }
            if (c.in.Failed()) {
                Kill(c);
                return;
            }
            unfinishedBytes = unfinishedBytes - c.counted + c.in.Buffered();
            c.counted = c.in.Buffered();
            // The time-out measures a stall, not how long frames stay open:
            // a connection that is mid-frame at every read but keeps
            // sending is healthy. The greeting's time-out counts from the
            // accept.
            c.progress += static_cast<std::size_t>(n);
            if (c.greeted && (!wasPartial || completed || c.progress >= kProgressBytes)) {
                c.since = NowMs();
                c.progress = 0;
            }
            if (c.greeted && !c.in.Partial()) {
                timed.erase(&c);
            } else {
                timed.insert(&c);
            }
            if (!KeepUnfinishedUnderCap(c)) {
                return;
            }
            if (static_cast<std::size_t>(n) < sizeof chunk) {
                return;
            }
        }
    }

    // Many peers each holding part of a large frame could take the host's
    // memory. Over the cap, the connections of other processes whose frames
    // progressed least recently go first: a peer that keeps sending is not
    // dropped for those that hold their part and wait. False when `reader`
    // itself went.
    bool KeepUnfinishedUnderCap(Conn& reader)
    {
        while (unfinishedBytes > options.maxUnfinishedBytes) {
            Conn* stalest = nullptr;
            for (Conn* c : timed) {
                if (c->dead || c->own || c->counted == 0) {
                    continue;
                }
                if (stalest == nullptr || c->since < stalest->since ||
                    (c->since == stalest->since && stalest == &reader)) {
                    stalest = c;
                }
            }
            if (stalest == nullptr) {
                return true; // only the host's own hold them
            }
            Log("msgdisp broker: dropped a connection of uid " + std::to_string(stalest->uid) + " pid " +
                std::to_string(stalest->pid) + ": unfinished frames would hold more than " +
                std::to_string(options.maxUnfinishedBytes) + " bytes");
            Kill(*stalest);
            if (stalest == &reader) {
                return false;
            }
        }
        return true;
    }

    // Greetings that stay unfinished, and frames that stall, end their
    // connection.
    std::uint64_t CheckDeadlines(std::uint64_t now)
    {
        std::uint64_t next = 0;
        std::vector<Conn*> late;
        for (Conn* c : timed) {
            if (c->dead || (c->greeted && !c->in.Partial())) {
                continue;
            }
            const std::uint64_t due = c->since + options.frameTimeoutMs;
            if (now >= due) {
                late.push_back(c);
            } else if (next == 0 || due < next) {
                next = due;
            }
        }
        for (Conn* c : late) { // Kill changes `timed`
            Log(std::string("msgdisp broker: dropped a connection of uid ") + std::to_string(c->uid) +
                (c->greeted ? " that left a frame unfinished" : " that did not greet in time"));
            Kill(*c);
        }
        return next;
    }

    void Loop()
    {
        std::vector<epoll_event> events(256);
        std::uint64_t nextDeadline = 0;
        for (;;) {
            int timeout = -1;
            const std::uint64_t now = NowMs();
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
                    Conn& c = *static_cast<Conn*>(tag);
                    if (!c.dead && (events[i].events & EPOLLOUT) != 0) {
                        Flush(c);
                    }
                    if (!c.dead && (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
                        ReadSome(c);
                    }
                }
            }
            if (stopping) {
                break;
            }
            const std::uint64_t after = NowMs();
            if (acceptPaused && after >= acceptResumeAt) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.ptr = &listenTag;
                ::epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev);
                acceptPaused = false;
            }
            nextDeadline = CheckDeadlines(after);
            FreeDying();
            FlushQueued();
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
        for (auto& [raw, c] : all) {
            if (!c->dead) {
                c->dead = true;
                ::close(c->fd);
            }
        }
        all.clear();
        conns.clear();
        channels.clear();
        timed.clear();
        toFlush.clear();
        perUser.clear();
        perProcess.clear();
        unfinishedBytes = 0;
        dying.clear();
    }

    static void WriteAddresses(FrameWriter& w, const Conn* of)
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
    void NotifyMonitors(const Conn& about, std::uint32_t kind)
    {
        ChannelState& ch = *about.chan;
        ch.serial = ++serialCounter;
        Frame f;
        for (Conn* m : ch.monitors) {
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
                f = MakeFrame(w);
            }
            Enqueue(*m, f);
        }
    }

    // A greeted connection ends: its addresses and its place go, the
    // monitors hear of a channel connection leaving.
    void Leave(Conn& c)
    {
        ChannelState& ch = *c.chan;
        for (std::uint32_t a : c.addresses) {
            auto it = ch.listeners.find(a);
            if (it != ch.listeners.end()) {
                it->second.erase(c.id);
                if (it->second.empty()) {
                    ch.listeners.erase(it);
                }
            }
        }
        if (auto m = std::find(ch.monitors.begin(), ch.monitors.end(), &c); m != ch.monitors.end()) {
            ch.monitors.erase(m);
        }
        if (c.kind == kKindChannel) {
            NotifyMonitors(c, 1);
        }
        c.chan = nullptr;
        if (--ch.users == 0) {
            channels.erase(c.channel);
        }
    }

    // Caller holds `lock`: the ids of the channel's connections.
    void WritePresent(FrameWriter& w, const std::u16string& channel)
    {
        std::uint32_t n = 0;
        for (auto& [id, o] : conns) {
            n += !o->dead && o->kind == kKindChannel && o->channel == channel;
        }
        w.U32(n);
        for (auto& [id, o] : conns) {
            if (!o->dead && o->kind == kKindChannel && o->channel == channel) {
                w.Id(id);
            }
        }
    }

    void Reply(Conn& c, std::uint32_t seq, std::int32_t result)
    {
        FrameWriter w(Op::Reply, seq);
        w.I32(result);
        Answer(c, w);
    }

    void Answer(Conn& c, FrameWriter& w) { Enqueue(c, w); }

    bool MatchesTargets(const Conn& to, bool hasTargets, const std::vector<Guid>& ids,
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
    bool Handle(Conn& c, const std::uint8_t* body, std::size_t size)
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
                    c.chan->listeners[address].emplace(c.id, &c);
                } else {
                    auto it = c.chan->listeners.find(address);
                    if (it != c.chan->listeners.end()) {
                        it->second.erase(c.id);
                        if (it->second.empty()) {
                            c.chan->listeners.erase(it);
                        }
                    }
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
            auto it = conns.find(id);
            if (it == conns.end() || it->second->dead || it->second->kind != kKindChannel ||
                it->second->channel != c.channel) {
                Reply(c, seq, code::NotFound);
                return true;
            }
            FrameWriter w(Op::Reply, seq);
            w.I32(code::Ok);
            w.U32(static_cast<std::uint32_t>(it->second->addresses.size()));
            for (std::uint32_t a : it->second->addresses) {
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
                c.chan->monitors.push_back(&c);
            }
            FrameWriter w(Op::Reply, seq);
            w.I32(code::Ok);
            WritePresent(w, c.channel);
            // Then each of them again with its addresses, in the same order.
            for (auto& [id, o] : conns) {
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

    bool HandleHello(Conn& c, FrameReader& r, std::uint32_t seq)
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
        } while (conns.count(c.id) != 0);
        c.greeted = true;
        conns.emplace(c.id, &c);
        auto [it, fresh] = channels.try_emplace(c.channel);
        if (fresh) {
            it->second.serial = serialCounter;
        }
        ++it->second.users;
        c.chan = &it->second;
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
    bool HandleSend(Conn& c, FrameReader& r, std::uint32_t seq, bool quiet)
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
            Log("msgdisp broker: refused a block of " + std::to_string(len) + " bytes from uid " +
                std::to_string(c.uid) + " (at most " + std::to_string(kMaxPayload) + ")");
            Reply(c, seq, code::BadArgument);
            return true;
        }
        ids.insert(ids.end(), second.begin(), second.end());
        std::vector<Guid> delivered;
        Frame f; // one copy of the block for every recipient
        auto deliver = [&](const Guid& id, Conn& to) {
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
                f = MakeFrame(w);
            }
            Enqueue(to, f);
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
    std::size_t n = 0;
    for (const auto& [id, c] : m_impl->conns) {
        n += !c->dead;
    }
    return n;
}

std::size_t OrnMsgBroker::AcceptedCountForTesting() const
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    std::size_t n = 0;
    for (const auto& [raw, c] : m_impl->all) {
        n += !c->dead;
    }
    return n;
}

std::size_t OrnMsgBroker::BufferedBytesForTesting() const
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    std::size_t n = 0;
    for (const auto& [raw, c] : m_impl->all) {
        n += c->in.Buffered();
    }
    return n;
}

void OrnMsgBroker::DropConnectionForTesting(const GUID& id)
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    auto it = m_impl->conns.find(id);
    if (it != m_impl->conns.end() && !it->second->dead) {
        // The loop sees the hang-up and ends the connection as if its
        // process had died.
        ::shutdown(it->second->fd, SHUT_RDWR);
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
    m.stopping = false;
    m.acceptPaused = false;
    m.ownPid = ::getpid();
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
    // A socket another broker made at the path since is left alone.
    m.UnlinkOwnSocket();
}

} // namespace ornmsg
