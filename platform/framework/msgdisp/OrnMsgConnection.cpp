#include "platform/framework/msgdisp/OrnMsgConnection.h"

#include <algorithm>
#include <chrono>

#include <sys/ioctl.h>
#include <sys/socket.h>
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

// How long a question off the reader thread waits for the monitor's table
// to catch up before it asks the broker instead.
constexpr auto kCatchUpWait = std::chrono::milliseconds(50);

} // namespace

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
                    st->second.retireAt = std::chrono::steady_clock::now() + ChannelClock::kRetireGraceTime;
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
