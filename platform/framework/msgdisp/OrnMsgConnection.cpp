#include "platform/framework/msgdisp/OrnMsgConnection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/framework/msgdisp/OrnMsgFrameAssembler.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ornmsg {
namespace {

// The queued call that tells a new connection sink which connections are
// present, in one go; it stops once the sink is released from inside it.
auto TellPresent(std::shared_ptr<const std::vector<Guid>> present)
{
    return [present = std::move(present)](Registration& rg) {
        for (const Guid& who : *present) {
            if (rg.closed) {
                break;
            }
            rg.connectionSink->OnEvent0(&who);
        }
    };
}

// Registrations whose callback runs on this thread: ending one of them from
// inside its own callback cannot wait for that callback.
thread_local std::vector<const Registration*> t_inCallback;


// How long an address without listeners stays listened at the broker, in
// case a listener comes again (a call listens on its reply address for each
// request it sends).
constexpr auto kRetireGraceTime = std::chrono::milliseconds(200);
// How often the retiring thread looks at connections that only keep taking
// their addresses back: a busy process's thread wakes this seldom, and an
// address it then gives up goes at most this much later.
constexpr auto kBusyLookInterval = 4 * kRetireGraceTime;

template <class Callback>
bool RunsOnReaderThread(Callback* callback)
{
    const auto* marked = dynamic_cast<const IOrnMsgInlineCallbacks*>(callback);
    return marked != nullptr && marked->RunsOnReaderThread();
}

// Wakes a waiter when an abort is set. The flag is read by the waiter under
// its own lock; the abort's lock is never taken while that lock is held.
struct AbortWaker {
    std::atomic<bool> set{false};
    std::mutex* lock = nullptr;
    std::condition_variable* cv = nullptr;

    static void Wake(void* context)
    {
        auto* w = static_cast<AbortWaker*>(context);
        w->set = true;
        std::lock_guard<std::mutex> g(*w->lock);
        w->cv->notify_all();
    }
};

} // namespace

struct Connection::Pending {
    bool done = false;
    bool stamped = false; // the answer ends with the channel's stamp
    bool watch = false;   // the answer fills the monitor's table
    bool counted = false; // a listen or unlisten counted on the clock
    Reply reply;
    // Only the threads waiting for this answer wake for it: with many
    // requests in flight on one connection, a shared wake-up would rouse
    // every waiter for every answer.
    std::condition_variable cv;
};

namespace {

// A count, then that many u32 addresses.
bool ReadAddresses(FrameReader& r, std::vector<std::uint32_t>& out)
{
    std::uint32_t n = 0;
    if (!r.U32(n) || !r.Fits(n, 4)) {
        return false;
    }
    out.resize(n);
    for (auto& a : out) {
        r.U32(a);
    }
    return true;
}

// The channel's stamp at the end of a frame; 0 when the frame has none.
std::uint64_t TrailingStamp(const std::uint8_t* data, std::size_t size)
{
    if (size < 8) {
        return 0;
    }
    FrameReader r(data + size - 8, 8);
    std::uint32_t lo = 0, hi = 0;
    r.U32(lo);
    r.U32(hi);
    return (std::uint64_t{hi} << 32) | lo;
}

// How long a question off the reader thread waits for the monitor's table
// to catch up before it asks the broker instead.
constexpr auto kCatchUpWait = std::chrono::milliseconds(50);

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

std::uint32_t RegistrationHandle::AddRef() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t RegistrationHandle::Release()
{
    const std::uint32_t old = m_count.fetch_sub(1, std::memory_order_acq_rel);
    if (old != 1) {
        return old - 1;
    }
    m_owner->Unregister(m_reg);
    delete this;
    return 0;
}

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

Connection::~Connection()
{
    m_clock->RemoveOwn(m_id);
    Close();
    ::close(m_fd);
}

void Connection::Close()
{
    std::lock_guard<std::mutex> g(m_closeLock);
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id()) {
        m_reader.join();
    }
}

bool Connection::Write(const std::vector<std::uint8_t>& frame)
{
    std::lock_guard<std::mutex> g(m_writeLock);
    return WriteAll(m_fd, frame.data(), frame.size());
}

namespace {

// Runs one callback unless its registration was ended; counts it as running
// meanwhile, which is all a release waits for.
void RunOne(Registration& reg, const std::function<void(Registration&)>& call)
{
    {
        std::lock_guard<std::mutex> g(reg.lock);
        if (reg.closed) {
            return;
        }
        ++reg.running;
    }
    t_inCallback.push_back(&reg);
    call(reg);
    t_inCallback.pop_back();
    std::lock_guard<std::mutex> g(reg.lock);
    if (--reg.running == 0) {
        reg.idle.notify_all();
    }
}

} // namespace

void Connection::RunInline(InlineCalls& calls)
{
    for (auto& [reg, call] : calls) {
        RunOne(*reg, call);
    }
    calls.clear();
}

void Connection::PostCall(const std::shared_ptr<Registration>& reg, const Guid& key,
                          std::function<void(Registration&)> call, InlineCalls* inlineCalls, bool ordered)
{
    // Caller holds m_lock; the registration is open.
    if (reg->inlineCalls && inlineCalls != nullptr) {
        inlineCalls->emplace_back(reg, std::move(call));
        return;
    }
    if (!ordered) {
        m_pool->Post([reg, call = std::move(call)] { RunOne(*reg, call); });
        return;
    }
    {
        std::lock_guard<std::mutex> g(reg->lock);
        auto& queue = reg->queues[key];
        queue.push_back(std::move(call));
        if (queue.size() > 1) {
            return; // the task draining this queue runs it in turn
        }
    }
    m_pool->Post([reg, key] {
        std::unique_lock<std::mutex> g(reg->lock);
        for (;;) {
            auto it = reg->queues.find(key);
            if (reg->closed) {
                // Ended: what is still queued is dropped, not waited for.
                reg->queues.erase(it);
                return;
            }
            auto next = std::move(it->second.front());
            ++reg->running;
            g.unlock();
            t_inCallback.push_back(reg.get());
            next(*reg);
            t_inCallback.pop_back();
            next = nullptr;
            g.lock();
            if (--reg->running == 0) {
                reg->idle.notify_all();
            }
            it = reg->queues.find(key);
            it->second.pop_front();
            if (it->second.empty()) {
                reg->queues.erase(it);
                return;
            }
        }
    });
}

void Connection::ApplyEvent(std::uint32_t kind, const Guid& who, std::vector<std::uint32_t> addresses)
{
    // Caller holds m_lock.
    if (!m_tableValid) {
        return;
    }
    if (kind == 1) {
        m_table.erase(who);
        m_present = nullptr;
    } else {
        auto [it, fresh] = m_table.try_emplace(who);
        it->second = std::move(addresses);
        if (fresh) {
            m_present = nullptr;
        }
    }
}

void Connection::ChannelClock::Hear(std::uint64_t stamp)
{
    std::uint64_t seen = heard.load(std::memory_order_relaxed);
    while (stamp > seen && !heard.compare_exchange_weak(seen, stamp, std::memory_order_acq_rel)) {
    }
}

void Connection::ChannelClock::Begin()
{
    std::lock_guard<std::mutex> g(lock);
    ++unanswered;
}

void Connection::ChannelClock::End(std::size_t n)
{
    std::lock_guard<std::mutex> g(lock);
    unanswered -= n;
    if (unanswered == 0) {
        settled.notify_all();
    }
}

void Connection::ChannelClock::AddOwn(const Guid& id)
{
    std::lock_guard<std::mutex> g(lock);
    own.insert(id);
}

void Connection::ChannelClock::RemoveOwn(const Guid& id)
{
    std::lock_guard<std::mutex> g(lock);
    own.erase(id);
}

bool Connection::ChannelClock::WaitSettled(const Guid& about, std::uint32_t budget)
{
    {
        // Retiring addresses and unanswered unlistens belong to this
        // process's own connections: a question about another connection
        // does not give them up nor wait for them.
        std::lock_guard<std::mutex> g(lock);
        if (own.count(about) == 0) {
            return true;
        }
    }
    FlushAll();
    std::unique_lock<std::mutex> g(lock);
    auto done = [&] { return unanswered == 0; };
    if (budget == kInfinite) {
        settled.wait(g, done);
        return true;
    }
    return settled.wait_for(g, std::chrono::milliseconds(budget), done);
}

bool Connection::ChannelClock::Retire(const std::weak_ptr<Connection>& connection)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!retirerRunning) {
            return false;
        }
        first = retiring.empty();
        retiring.push_back(connection);
    }
    if (first) {
        wake.notify_all(); // the thread sleeps while nothing retires
    }
    return true;
}

void Connection::ChannelClock::FlushAll()
{
    std::vector<std::weak_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> g(lock);
        all.swap(retiring);
    }
    for (const auto& w : all) {
        if (auto c = w.lock()) {
            c->FlushRetiring(true);
        }
    }
}

void Connection::ChannelClock::StartRetirer()
{
    std::lock_guard<std::mutex> g(lock);
    retirerRunning = true;
    retirer = std::thread(&ChannelClock::RetireLoop, this);
}

void Connection::ChannelClock::StopRetirer()
{
    {
        std::lock_guard<std::mutex> g(lock);
        if (!retirerRunning) {
            return;
        }
        retirerRunning = false;
        wake.notify_all();
    }
    retirer.join();
    FlushAll();
}

void Connection::ChannelClock::RetireLoop()
{
    std::unique_lock<std::mutex> g(lock);
    bool soon = true; // an address retires: looked at again after the grace time
    while (retirerRunning) {
        if (retiring.empty()) {
            wake.wait(g);
            soon = true;
            continue;
        }
        wake.wait_for(g, soon ? kRetireGraceTime : kBusyLookInterval);
        std::vector<std::weak_ptr<Connection>> due;
        due.swap(retiring);
        g.unlock();
        std::vector<std::weak_ptr<Connection>> still;
        soon = false;
        for (const auto& w : due) {
            bool retires = false;
            if (auto c = w.lock(); c != nullptr && c->FlushRetiring(false, &retires)) {
                still.push_back(w);
            }
            soon = soon || retires;
        }
        g.lock();
        retiring.insert(retiring.end(), still.begin(), still.end());
    }
}

bool Connection::Unread() const
{
    int n = 0;
    return ::ioctl(m_fd, FIONREAD, &n) != 0 || n > 0;
}

bool Connection::TableCurrent(std::unique_lock<std::mutex>& g, std::uint32_t budget)
{
    if (!m_tableValid) {
        return false;
    }
    // A callback on the reader thread answers from the table: it is exactly
    // as current as the events that callback has seen.
    if (OnReaderThread()) {
        return true;
    }
    // Elsewhere the table answers once it holds every event this process
    // has heard of (the stamps of the broker's answers and deliveries), and
    // every event the broker has written to this monitor (nothing unread in
    // the socket, nothing taken and not yet applied). It catches up within
    // moments; when it does not, the broker is asked.
    const auto deadline =
        std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(kCatchUpWait, std::chrono::milliseconds(budget));
    for (;;) {
        if (!m_tableValid || m_closed) {
            return false;
        }
        if (m_tableStamp >= m_clock->Heard() && !m_readerBusy && !Unread()) {
            return true;
        }
        if (m_cv.wait_until(g, deadline) == std::cv_status::timeout) {
            return false;
        }
    }
}

const std::shared_ptr<const std::vector<Guid>>& Connection::Present()
{
    if (m_present == nullptr) {
        std::vector<Guid> ids;
        ids.reserve(m_table.size());
        for (const auto& [id, addresses] : m_table) {
            ids.push_back(id);
        }
        m_present = std::make_shared<const std::vector<Guid>>(std::move(ids));
    }
    return m_present;
}

bool Connection::LocalConnections(std::vector<Guid>& out, std::uint32_t budget)
{
    std::unique_lock<std::mutex> g(m_lock);
    if (!TableCurrent(g, budget)) {
        return false;
    }
    const auto& present = Present();
    out.insert(out.end(), present->begin(), present->end());
    return true;
}

bool Connection::LocalAddresses(const Guid& id, std::vector<std::uint32_t>& out, std::int32_t& result,
                                std::uint32_t budget)
{
    std::unique_lock<std::mutex> g(m_lock);
    if (!TableCurrent(g, budget)) {
        return false;
    }
    auto it = m_table.find(id);
    if (it == m_table.end()) {
        result = code::NotFound;
    } else {
        out.insert(out.end(), it->second.begin(), it->second.end());
        result = code::Ok;
    }
    return true;
}

void Connection::ReaderLoop()
{
    // Frames are cut from what one read brings, so a read takes every frame
    // that has arrived. A monitor's thread is marked busy while it handles
    // bytes it took: a question to the monitor's table knows the table is
    // complete when the thread is idle and nothing is unread in the socket.
    // Readers wait in poll, not in a blocking read: the broker taking this
    // connection's own frames wakes a thread blocked in a read of the same
    // socket, but not one that polls for input.
    const bool marked = m_kind == kKindMonitor;
    FrameAssembler in;
    std::vector<std::uint8_t> chunk(64u * 1024u);
    InlineCalls inlineCalls;
    bool open = true;
    while (open) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            break;
        }
        if (marked) {
            std::lock_guard<std::mutex> g(m_lock);
            m_readerBusy = true;
        }
        for (;;) {
            const ssize_t n = ::recv(m_fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            if (n <= 0 || !in.Append(chunk.data(), static_cast<std::size_t>(n))) {
                open = false;
                break;
            }
            const std::uint8_t* body = nullptr;
            std::size_t size = 0;
            while (open && in.Next(body, size)) {
                open = HandleFrame(body, size, inlineCalls);
            }
            if (!open || in.Failed()) {
                open = false;
                break;
            }
            if (static_cast<std::size_t>(n) < chunk.size()) {
                break;
            }
        }
        if (marked) {
            std::lock_guard<std::mutex> g(m_lock);
            m_readerBusy = false;
            m_cv.notify_all();
        }
    }
    OnClosed();
}

bool Connection::HandleFrame(const std::uint8_t* data, std::size_t size, InlineCalls& inlineCalls)
{
    FrameReader r(data, size);
    std::uint8_t op = 0;
    std::uint32_t seq = 0;
    if (!r.U8(op) || !r.U32(seq)) {
        return false;
    }
    if (op == static_cast<std::uint8_t>(Op::Reply)) {
        std::int32_t result = 0;
        if (!r.I32(result)) {
            return false;
        }
        const std::uint8_t* rest = data + size - r.Left();
        FrameReader fields(rest, r.Left());
        std::unique_lock<std::mutex> g(m_lock);
        auto it = m_pending.find(seq);
        if (it != m_pending.end()) {
            const std::uint64_t stamp = it->second->stamped ? TrailingStamp(rest, r.Left()) : 0;
            // Heard before the waiter wakes: its next question to a monitor
            // waits for the table to reach this stamp.
            m_clock->Hear(stamp);
            if (it->second->counted) {
                --m_unanswered;
                m_clock->End();
            }
            it->second->done = true;
            it->second->reply.result = result;
            it->second->reply.body.assign(rest, data + size);
            if (it->second->watch && result >= 0 && !m_tableValid) {
                // The connections present and then their addresses: the
                // table every later event updates.
                std::vector<Guid> ids;
                bool ok = ReadIdList(fields, ids);
                std::map<Guid, std::vector<std::uint32_t>, GuidLess> table;
                for (std::size_t i = 0; ok && i < ids.size(); ++i) {
                    ok = ReadAddresses(fields, table[ids[i]]);
                }
                if (ok) {
                    m_table.swap(table);
                    m_present = nullptr;
                    m_tableValid = true;
                    m_tableStamp = stamp;
                }
            }
            // Kept alive until its waiters are woken, once the lock is free.
            const std::shared_ptr<Pending> answered = std::move(it->second);
            m_pending.erase(it);
            g.unlock();
            answered->cv.notify_all(); // several listeners may wait on one acknowledgment
        }
        return true;
    }
    if (op == static_cast<std::uint8_t>(Op::Deliver)) {
        std::uint32_t address = 0, option = 0, len = 0;
        Guid sender;
        const std::uint8_t* p = nullptr;
        if (!r.U32(address) || !r.Id(sender) || !r.U32(option) || !r.U32(len) || !r.Bytes(len, p)) {
            return false;
        }
        m_clock->Hear(r.Left() >= 8 ? TrailingStamp(data, size) : 0);
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(p, p + len);
        {
            std::lock_guard<std::mutex> g(m_lock);
            for (const auto& reg : m_regs) {
                if (reg->kind == Registration::Kind::Listen && reg->address == address && !reg->closed) {
                    // Blocks from another connection arrive in their
                    // order; this connection's own may nest inside each
                    // other.
                    PostCall(
                        reg, sender,
                        [address, sender, bytes](Registration& rg) {
                            const ConstBytes span{bytes->data(), bytes->size()};
                            rg.receiver->OnMessage(address, &sender, &span);
                        },
                        &inlineCalls, !(sender == m_id));
                }
            }
        }
        RunInline(inlineCalls);
        return true;
    }
    if (op == static_cast<std::uint8_t>(Op::Event)) {
        std::uint32_t kind = 0;
        Guid who;
        std::vector<std::uint32_t> addresses;
        if (!r.U32(kind) || !r.Id(who) || kind > 2 || !ReadAddresses(r, addresses)) {
            return false;
        }
        const std::uint64_t stamp = r.Left() >= 8 ? TrailingStamp(data, size) : 0;
        {
            std::lock_guard<std::mutex> g(m_lock);
            ApplyEvent(kind, who, std::move(addresses));
            if (m_tableValid && stamp > m_tableStamp) {
                m_tableStamp = stamp;
            }
            for (const auto& reg : m_regs) {
                if (reg->kind == Registration::Kind::ConnectionSink && !reg->closed) {
                    PostCall(
                        reg, Guid{},
                        [kind, who](Registration& rg) {
                            if (kind == 0) {
                                rg.connectionSink->OnEvent0(&who);
                            } else if (kind == 1) {
                                rg.connectionSink->OnConnectionGone(&who);
                            } else {
                                rg.connectionSink->OnConnectionChanged(&who);
                            }
                        },
                        &inlineCalls);
                }
            }
        }
        RunInline(inlineCalls);
        return true;
    }
    return false;
}

void Connection::OnClosed()
{
    ::shutdown(m_fd, SHUT_RDWR);
    InlineCalls inlineCalls;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_closed = true;
        m_tableValid = false;
        m_table.clear();
        m_present = nullptr;
        for (const auto& [seq, pending] : m_pending) {
            pending->cv.notify_all();
        }
        m_pending.clear();
        if (m_unanswered != 0) {
            m_clock->End(m_unanswered); // never to be answered now
            m_unanswered = 0;
        }
        m_cv.notify_all();
        for (const auto& reg : m_regs) {
            if (reg->kind == Registration::Kind::ChannelSink && !reg->closed) {
                PostCall(reg, Guid{}, [](Registration& rg) { rg.channelSink->OnChannelClosed(); }, &inlineCalls);
            }
        }
    }
    RunInline(inlineCalls);
}

std::int32_t Connection::WaitPending(const std::shared_ptr<Pending>& p, std::uint32_t budget, IOrnMsgAbort* abort,
                                     Reply& reply)
{
    AbortWaker waker;
    waker.lock = &m_lock;
    waker.cv = &p->cv;
    std::uint64_t cookie = 0;
    if (abort != nullptr) {
        cookie = abort->AddWaker(&AbortWaker::Wake, &waker);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget);
    std::int32_t result = code::Ok;
    {
        std::unique_lock<std::mutex> g(m_lock);
        auto ready = [&] { return p->done || m_closed || waker.set; };
        if (budget == kInfinite) {
            p->cv.wait(g, ready);
        } else {
            p->cv.wait_until(g, deadline, ready);
        }
        if (p->done) {
            reply = p->reply; // several listeners may wait on one acknowledgment
        } else if (m_closed) {
            result = code::ChannelClosed;
        } else if (waker.set) {
            result = code::Aborted;
        } else {
            result = code::TimeOut;
        }
    }
    if (abort != nullptr) {
        abort->RemoveWaker(cookie);
    }
    return result;
}

std::int32_t Connection::Request(std::uint32_t seq, FrameWriter& frame, std::uint32_t budget, IOrnMsgAbort* abort,
                                 Reply& reply, bool watch, bool stamped)
{
    if (OnReaderThread()) {
        return code::BadArgument; // its answer would have to be read by this thread
    }
    auto p = std::make_shared<Pending>();
    p->watch = watch;
    p->stamped = stamped || watch;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_closed) {
            return code::ChannelClosed;
        }
        m_pending.emplace(seq, p);
    }
    if (!Write(frame.Finish())) {
        std::lock_guard<std::mutex> g(m_lock);
        m_pending.erase(seq);
        return code::ChannelClosed;
    }
    const std::int32_t result = WaitPending(p, budget, abort, reply);
    if (result < 0) {
        std::lock_guard<std::mutex> g(m_lock);
        m_pending.erase(seq);
    }
    return result;
}

std::int32_t Connection::Listen(std::uint32_t address, IOrnMsgReceiver* receiver, std::uint32_t budget,
                                IOrnMsgAbort* abort, IOrnMsgHandle** out)
{
    if (receiver == nullptr || out == nullptr || m_kind != kKindChannel) {
        return code::BadArgument;
    }
    auto reg = std::make_shared<Registration>();
    reg->kind = Registration::Kind::Listen;
    reg->address = address;
    reg->receiver = receiver;
    reg->inlineCalls = RunsOnReaderThread(receiver);
    std::shared_ptr<Pending> ack;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_closed) {
            return code::ChannelClosed;
        }
        AddressState& st = m_addresses[address];
        if (st.count++ == 0 && st.retiring) {
            // Still listened at the broker: taken back without a word.
            st.retiring = false;
            st.retaken = true;
        } else if (st.count == 1) {
            // The first listener of an address tells the broker; the frame
            // goes out under the lock so listen and unlisten keep their order.
            const std::uint32_t seq = NextSeq();
            st.listenAck = std::make_shared<Pending>();
            st.listenAck->stamped = true;
            m_pending.emplace(seq, st.listenAck);
            FrameWriter w(Op::Listen, seq);
            w.U32(address);
            if (!Write(w.Finish())) {
                m_pending.erase(seq);
                if (--st.count == 0) {
                    m_addresses.erase(address);
                }
                return code::ChannelClosed;
            }
        }
        ack = st.listenAck;
        m_regs.push_back(reg);
    }
    // Once Listen returns, every process that asks the broker sees the
    // address (a peer may announce by other means that it listens).
    Reply reply;
    std::int32_t result = WaitPending(ack, budget, abort, reply);
    if (result >= 0) {
        result = reply.result;
    }
    if (result < 0) {
        Unregister(reg);
        return result;
    }
    *out = new RegistrationHandle(shared_from_this(), reg);
    return code::Ok;
}

std::int32_t Connection::SubscribeChannel(IOrnMsgChannelSink* sink, IOrnMsgHandle** out)
{
    if (sink == nullptr || out == nullptr) {
        return code::BadArgument;
    }
    auto reg = std::make_shared<Registration>();
    reg->kind = Registration::Kind::ChannelSink;
    reg->channelSink = sink;
    reg->inlineCalls = RunsOnReaderThread(sink);
    InlineCalls inlineCalls;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_regs.push_back(reg);
        if (m_closed) {
            PostCall(reg, Guid{}, [](Registration& rg) { rg.channelSink->OnChannelClosed(); }, &inlineCalls);
        }
    }
    RunInline(inlineCalls);
    *out = new RegistrationHandle(shared_from_this(), reg);
    return code::Ok;
}

std::int32_t Connection::SubscribeConnections(IOrnMsgConnectionSink* sink, IOrnMsgHandle** out)
{
    if (sink == nullptr || out == nullptr || m_kind != kKindMonitor) {
        return code::BadArgument;
    }
    auto reg = std::make_shared<Registration>();
    reg->kind = Registration::Kind::ConnectionSink;
    reg->connectionSink = sink;
    reg->inlineCalls = RunsOnReaderThread(sink);
    InlineCalls inlineCalls;
    bool local = false;
    {
        // Once the monitor watches, its table and the events after it are
        // what every sink hears: the connections in the table now are this
        // sink's first notifications, and it hears every event the reader
        // takes from here on. No question to the broker is needed.
        std::lock_guard<std::mutex> g(m_lock);
        if (m_tableValid) {
            local = true;
            m_regs.push_back(reg);
            // One call for all of them: a table of many connections costs
            // one queued call, not one per connection.
            PostCall(reg, Guid{}, TellPresent(Present()), &inlineCalls);
        }
    }
    if (local) {
        RunInline(inlineCalls);
        *out = new RegistrationHandle(shared_from_this(), reg);
        return code::Ok;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_regs.push_back(reg);
    }
    // The broker answers with the connections present, which this sink alone
    // hears about as first notifications; later events go to every sink.
    const std::uint32_t seq = NextSeq();
    FrameWriter w(Op::WatchEvents, seq);
    Reply reply;
    std::int32_t result = Request(seq, w, kInfinite, nullptr, reply, true);
    if (result >= 0) {
        result = reply.result;
    }
    std::vector<Guid> present;
    FrameReader r(reply.body.data(), reply.body.size());
    if (result >= 0 && !ReadIdList(r, present)) {
        result = code::BadData;
    }
    if (result < 0) {
        Unregister(reg);
        return result;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        PostCall(reg, Guid{}, TellPresent(std::make_shared<const std::vector<Guid>>(std::move(present))),
                 &inlineCalls);
    }
    RunInline(inlineCalls);
    *out = new RegistrationHandle(shared_from_this(), reg);
    return code::Ok;
}

void Connection::SendUnlisten(std::uint32_t address)
{
    // Not waited for: the broker applies it in order with this connection's
    // later frames, and this process's monitors wait for its answer before
    // they answer.
    const std::uint32_t seq = NextSeq();
    FrameWriter w(Op::Unlisten, seq);
    w.U32(address);
    auto ack = std::make_shared<Pending>();
    ack->counted = true;
    ack->stamped = true;
    m_pending.emplace(seq, ack);
    m_clock->Begin();
    ++m_unanswered;
    if (!Write(w.Finish())) {
        m_pending.erase(seq);
        --m_unanswered;
        m_clock->End();
    }
}

bool Connection::FlushRetiring(bool all, bool* retires)
{
    const auto now = std::chrono::steady_clock::now();
    bool left = false;
    // A connection that keeps taking its addresses back (a caller's reply
    // address, once per request) stays listed: otherwise each of its
    // releases would wake the retiring thread only for it to find the
    // address in use again, a wake-up per cycle in every busy process.
    bool busy = false;
    std::lock_guard<std::mutex> g(m_lock);
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        AddressState& st = it->second;
        busy = busy || (st.retaken && !all && !m_closed);
        st.retaken = false;
        if (!st.retiring || st.count != 0) {
            ++it;
        } else if (all || m_closed || st.retireAt <= now) {
            if (!m_closed) {
                SendUnlisten(it->first);
            }
            it = m_addresses.erase(it);
        } else {
            left = true;
            ++it;
        }
    }
    // Listed with the retiring thread only while something retires or was
    // taken back since the last look.
    m_retireListed = left || busy;
    if (retires != nullptr) {
        *retires = left;
    }
    return m_retireListed;
}

void Connection::Unregister(const std::shared_ptr<Registration>& reg)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = std::find(m_regs.begin(), m_regs.end(), reg);
        if (it == m_regs.end()) {
            return;
        }
        m_regs.erase(it);
        reg->closed = true;
        if (reg->kind == Registration::Kind::Listen) {
            auto st = m_addresses.find(reg->address);
            if (st != m_addresses.end() && --st->second.count == 0) {
                if (!m_closed && (m_retireListed || m_clock->Retire(weak_from_this()))) {
                    m_retireListed = true;
                    st->second.retiring = true;
                    st->second.retireAt = std::chrono::steady_clock::now() + kRetireGraceTime;
                } else {
                    m_addresses.erase(st);
                    if (!m_closed) {
                        SendUnlisten(reg->address);
                    }
                }
            }
        }
    }
    // Wait for callbacks running on other threads; from inside one of its
    // own callbacks the registration just ends (no new callback starts).
    // Callbacks still queued never start, so nothing here waits for a free
    // delivery thread.
    if (std::find(t_inCallback.begin(), t_inCallback.end(), reg.get()) != t_inCallback.end()) {
        return;
    }
    std::unique_lock<std::mutex> g(reg->lock);
    reg->idle.wait(g, [&] { return reg->running == 0; });
}

} // namespace ornmsg
