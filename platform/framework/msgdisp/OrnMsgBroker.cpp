#include "platform/framework/msgdisp/OrnMsgBroker.h"

#include "platform/framework/msgdisp/OrnMsgFrame.h"
#include "platform/machine/MachineRoot.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ornmsg {
namespace {

// A connection that lets this much output pile up is dropped.
constexpr std::size_t kMaxQueuedBytes = 64u * 1024u * 1024u;

std::int32_t CodeFromErrno(int err)
{
    // The system library's form of a Win32 error; the errno value stands in.
    return static_cast<std::int32_t>(0xE0070000u | (static_cast<std::uint32_t>(err) & 0xFFFFu));
}

struct Conn {
    int fd = -1;
    Guid id{};
    std::uint8_t kind = 0;
    bool greeted = false;
    bool watching = false;
    std::u16string channel;
    std::set<std::uint32_t> addresses;

    ~Conn()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    std::mutex outLock;
    std::condition_variable outCv;
    std::deque<std::vector<std::uint8_t>> out;
    std::size_t outBytes = 0;
    bool outClosed = false;

    void Enqueue(std::vector<std::uint8_t> frame)
    {
        std::lock_guard<std::mutex> g(outLock);
        if (outClosed) {
            return;
        }
        outBytes += frame.size();
        if (outBytes > kMaxQueuedBytes) {
            outClosed = true;
            ::shutdown(fd, SHUT_RDWR);
        } else {
            out.push_back(std::move(frame));
        }
        outCv.notify_one();
    }
};

} // namespace

struct OrnMsgBroker::Impl {
    Options options;
    std::string dir;
    std::string path;
    int listenFd = -1;

    mutable std::mutex lock;
    std::condition_variable threadsCv;
    int threads = 0;
    bool stopping = false;
    std::map<Guid, std::shared_ptr<Conn>, GuidLess> conns; // greeted connections
    std::set<std::shared_ptr<Conn>> all;         // every accepted one

    bool Allowed(uid_t uid) const
    {
        if (options.allowedUids.empty()) {
            return uid == 0 || uid == ::geteuid();
        }
        return std::find(options.allowedUids.begin(), options.allowedUids.end(), uid) !=
               options.allowedUids.end();
    }

    void StartThread(void (Impl::*fn)(std::shared_ptr<Conn>), std::shared_ptr<Conn> c)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            ++threads;
        }
        std::thread([this, fn, c]() mutable {
            (this->*fn)(std::move(c));
            std::lock_guard<std::mutex> g(lock);
            --threads;
            threadsCv.notify_all();
        }).detach();
    }

    void AcceptLoop(std::shared_ptr<Conn>)
    {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                std::lock_guard<std::mutex> g(lock);
                if (stopping) {
                    return;
                }
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    continue;
                }
                return;
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
            auto c = std::make_shared<Conn>();
            c->fd = fd;
            if (!known || !Allowed(cred.uid)) {
                StartThread(&Impl::Refuse, c);
                continue;
            }
            {
                std::lock_guard<std::mutex> g(lock);
                if (stopping) {
                    ::close(fd);
                    return;
                }
                all.insert(c);
            }
            StartThread(&Impl::WriterLoop, c);
            StartThread(&Impl::ReaderLoop, c);
        }
    }

    // Takes the greeting (bounded in time), answers it with the refusal and
    // hangs up; hanging up on unread input would lose the answer.
    void Refuse(std::shared_ptr<Conn> c)
    {
        timeval tv{1, 0};
        ::setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<std::uint8_t> body;
        ReadFrame(c->fd, body);
        FrameWriter w(Op::Reply, 0);
        w.I32(code::AccessDenied);
        const auto& f = w.Finish();
        WriteAll(c->fd, f.data(), f.size());
        ::shutdown(c->fd, SHUT_WR);
        char sink[256];
        while (::recv(c->fd, sink, sizeof sink, 0) > 0) {
        }
    }

    void WriterLoop(std::shared_ptr<Conn> c)
    {
        std::unique_lock<std::mutex> g(c->outLock);
        for (;;) {
            c->outCv.wait(g, [&] { return c->outClosed || !c->out.empty(); });
            if (c->out.empty()) {
                return;
            }
            auto frame = std::move(c->out.front());
            c->out.pop_front();
            c->outBytes -= frame.size();
            g.unlock();
            const bool ok = WriteAll(c->fd, frame.data(), frame.size());
            g.lock();
            if (!ok) {
                c->outClosed = true;
                ::shutdown(c->fd, SHUT_RDWR);
            }
        }
    }

    // Caller holds `lock`.
    void NotifyMonitors(const Conn& about, std::uint32_t kind)
    {
        for (auto& [id, m] : conns) {
            if (m->kind == kKindMonitor && m->watching && m->channel == about.channel) {
                FrameWriter w(Op::Event, 0);
                w.U32(kind);
                w.Id(about.id);
                m->Enqueue(w.Finish());
            }
        }
    }

    void ReaderLoop(std::shared_ptr<Conn> c)
    {
        std::vector<std::uint8_t> body;
        while (ReadFrame(c->fd, body)) {
            if (!Handle(c, body)) {
                break;
            }
        }
        std::lock_guard<std::mutex> g(lock);
        if (c->greeted) {
            conns.erase(c->id);
            if (c->kind == kKindChannel) {
                NotifyMonitors(*c, 1);
            }
        }
        all.erase(c);
        {
            std::lock_guard<std::mutex> og(c->outLock);
            c->outClosed = true;
            c->out.clear();
            c->outCv.notify_all();
        }
        // The descriptor is closed when the writer has let go as well.
        ::shutdown(c->fd, SHUT_RDWR);
    }

    // Caller holds `lock`: the ids of the channel's connections.
    void WritePresent(FrameWriter& w, const std::u16string& channel)
    {
        std::uint32_t n = 0;
        for (auto& [id, o] : conns) {
            n += o->kind == kKindChannel && o->channel == channel;
        }
        w.U32(n);
        for (auto& [id, o] : conns) {
            if (o->kind == kKindChannel && o->channel == channel) {
                w.Id(id);
            }
        }
    }

    static void Reply(Conn& c, std::uint32_t seq, std::int32_t result)
    {
        FrameWriter w(Op::Reply, seq);
        w.I32(result);
        c.Enqueue(w.Finish());
    }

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
    bool Handle(const std::shared_ptr<Conn>& self, const std::vector<std::uint8_t>& body)
    {
        Conn& c = *self;
        FrameReader r(body.data(), body.size());
        std::uint8_t op = 0;
        std::uint32_t seq = 0;
        if (!r.U8(op) || !r.U32(seq)) {
            return false;
        }
        std::lock_guard<std::mutex> g(lock);
        if (!c.greeted) {
            return static_cast<Op>(op) == Op::Hello && HandleHello(self, r, seq);
        }
        switch (static_cast<Op>(op)) {
        case Op::Listen:
        case Op::Unlisten: {
            std::uint32_t address = 0;
            if (!r.U32(address) || c.kind != kKindChannel) {
                return false;
            }
            const bool changed = static_cast<Op>(op) == Op::Listen ? c.addresses.insert(address).second
                                                                   : c.addresses.erase(address) != 0;
            Reply(c, seq, code::Ok);
            if (changed) {
                NotifyMonitors(c, 2);
            }
            return true;
        }
        case Op::Send:
            return HandleSend(c, r, seq);
        case Op::List: {
            FrameWriter w(Op::Reply, seq);
            w.I32(code::Ok);
            WritePresent(w, c.channel);
            c.Enqueue(w.Finish());
            return true;
        }
        case Op::Addresses: {
            Guid id;
            if (!r.Id(id)) {
                return false;
            }
            auto it = conns.find(id);
            if (it == conns.end() || it->second->kind != kKindChannel || it->second->channel != c.channel) {
                Reply(c, seq, code::NotFound);
                return true;
            }
            FrameWriter w(Op::Reply, seq);
            w.I32(code::Ok);
            w.U32(static_cast<std::uint32_t>(it->second->addresses.size()));
            for (std::uint32_t a : it->second->addresses) {
                w.U32(a);
            }
            c.Enqueue(w.Finish());
            return true;
        }
        case Op::WatchEvents: {
            // The answer lists the connections present: the new subscriber's
            // first notifications. Later events go to every subscriber.
            if (c.kind != kKindMonitor) {
                return false;
            }
            c.watching = true;
            FrameWriter w(Op::Reply, seq);
            w.I32(code::Ok);
            WritePresent(w, c.channel);
            c.Enqueue(w.Finish());
            return true;
        }
        default:
            return false;
        }
    }

    bool HandleHello(const std::shared_ptr<Conn>& self, FrameReader& r, std::uint32_t seq)
    {
        Conn& c = *self;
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
        conns.emplace(c.id, self);
        FrameWriter w(Op::Reply, seq);
        w.I32(code::Ok);
        w.Id(c.id);
        c.Enqueue(w.Finish());
        if (kind == kKindChannel) {
            NotifyMonitors(c, 0);
        }
        return true;
    }

    bool HandleSend(Conn& c, FrameReader& r, std::uint32_t seq)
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
        ids.insert(ids.end(), second.begin(), second.end());
        std::vector<Guid> delivered;
        for (auto& [id, to] : conns) {
            if (to->kind != kKindChannel || to->channel != c.channel || to->addresses.count(address) == 0 ||
                !MatchesTargets(*to, hasTargets != 0, ids, pairs)) {
                continue;
            }
            FrameWriter w(Op::Deliver, 0);
            w.U32(address);
            w.Id(c.id);
            w.U32(option);
            w.U32(len);
            w.Bytes(payload, len);
            to->Enqueue(w.Finish());
            delivered.push_back(id);
        }
        FrameWriter w(Op::Reply, seq);
        w.I32(code::Ok);
        w.U32(static_cast<std::uint32_t>(delivered.size()));
        for (const auto& id : delivered) {
            w.Id(id);
        }
        c.Enqueue(w.Finish());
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
    return m_impl->conns.size();
}

void OrnMsgBroker::DropConnectionForTesting(const GUID& id)
{
    std::lock_guard<std::mutex> g(m_impl->lock);
    auto it = m_impl->conns.find(id);
    if (it != m_impl->conns.end()) {
        ::shutdown(it->second->fd, SHUT_RDWR);
    }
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
    ::unlink(m.path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return CodeFromErrno(errno);
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m.path.c_str(), m.path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        const int err = errno;
        ::close(fd);
        return CodeFromErrno(err);
    }
    {
        std::lock_guard<std::mutex> g(m.lock);
        m.stopping = false;
    }
    m.listenFd = fd;
    m.StartThread(&Impl::AcceptLoop, nullptr);
    return code::Ok;
}

void OrnMsgBroker::Stop()
{
    Impl& m = *m_impl;
    if (m.listenFd < 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> g(m.lock);
        m.stopping = true;
        for (const auto& c : m.all) {
            ::shutdown(c->fd, SHUT_RDWR);
        }
    }
    ::shutdown(m.listenFd, SHUT_RDWR);
    {
        std::unique_lock<std::mutex> g(m.lock);
        m.threadsCv.wait(g, [&] { return m.threads == 0; });
    }
    ::close(m.listenFd);
    m.listenFd = -1;
    ::unlink(m.path.c_str());
}

} // namespace ornmsg
