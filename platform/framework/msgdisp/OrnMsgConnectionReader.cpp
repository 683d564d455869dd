// A connection's reader thread: it takes the broker's frames and decodes
// them, one handler per frame kind.
#include "platform/framework/msgdisp/OrnMsgConnection.h"
#include "platform/framework/msgdisp/OrnMsgFrameAssembler.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

namespace ornmsg {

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
    switch (static_cast<Op>(op)) {
    case Op::Reply:
        return HandleReply(seq, data, size, r);
    case Op::Deliver:
        return HandleDeliver(data, size, r, inlineCalls);
    case Op::Event:
        return HandleEvent(data, size, r, inlineCalls);
    default:
        return false;
    }
}

bool Connection::HandleReply(std::uint32_t seq, const std::uint8_t* data, std::size_t size, FrameReader& r)
{
    std::int32_t result = 0;
    if (!r.I32(result)) {
        return false;
    }
    const std::uint8_t* rest = data + size - r.Left();
    std::unique_lock<std::mutex> g(m_lock);
    auto it = m_pending.find(seq);
    if (it == m_pending.end()) {
        return true;
    }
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
        FrameReader fields(rest, r.Left());
        FillTable(fields, stamp);
    }
    // Kept alive until its waiters are woken, once the lock is free.
    const std::shared_ptr<Pending> answered = std::move(it->second);
    m_pending.erase(it);
    g.unlock();
    answered->cv.notify_all(); // several listeners may wait on one acknowledgment
    return true;
}

void Connection::FillTable(FrameReader& fields, std::uint64_t stamp)
{
    // The connections present and then their addresses: the table every
    // later event updates.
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

bool Connection::HandleDeliver(const std::uint8_t* data, std::size_t size, FrameReader& r, InlineCalls& inlineCalls)
{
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

bool Connection::HandleEvent(const std::uint8_t* data, std::size_t size, FrameReader& r, InlineCalls& inlineCalls)
{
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

} // namespace ornmsg
