#include "platform/framework/msgdisp/OrnMsgBrokerConnectionSet.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ornmsg {
namespace {

// A connection that lets this much output pile up is dropped.
constexpr std::size_t kMaxQueuedBytes = 64u * 1024u * 1024u;
// Frames written to one connection in one call.
constexpr std::size_t kFlushFrames = 64;

} // namespace

void BrokerConnectionSet::Add(std::unique_ptr<BrokerConn> c)
{
    BrokerConn* raw = c.get();
    m_all.emplace(raw, std::move(c));
    m_timed.insert(raw);
}

BrokerConn* BrokerConnectionSet::Find(const Guid& id) const
{
    auto it = m_greeted.find(id);
    return it == m_greeted.end() ? nullptr : it->second;
}

void BrokerConnectionSet::SetWriteInterest(BrokerConn& c, bool want)
{
    if (c.wantWrite == want || c.dead) {
        return;
    }
    c.wantWrite = want;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (want ? EPOLLOUT : 0u);
    ev.data.ptr = &c;
    ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, c.fd, &ev);
}

// As many frames as the socket takes in one call.
void BrokerConnectionSet::Flush(BrokerConn& c)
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

// Frames queued while a batch of events is handled are written at its end:
// a connection that gets several of them (a server with many requesters)
// takes them in one write and wakes once.
void BrokerConnectionSet::FlushQueued()
{
    for (BrokerConn* c : m_toFlush) {
        c->flushQueued = false;
        Flush(*c);
    }
    m_toFlush.clear();
}

void BrokerConnectionSet::Enqueue(BrokerConn& c, const BrokerFrame& f)
{
    if (c.dead) {
        return;
    }
    c.outBytes += f->size();
    if (c.outBytes > kMaxQueuedBytes) {
        m_log.Log("msgdisp broker: dropped a connection of uid " + std::to_string(c.uid) +
                  " that does not read its input");
        Kill(c);
        return;
    }
    c.out.push_back(f);
    if (!c.wantWrite && !c.flushQueued) {
        c.flushQueued = true;
        m_toFlush.push_back(&c);
    }
}

// Its bookkeeping (and the monitors' news of it) follows when the broker
// frees it, so that no walk over the tables is disturbed.
void BrokerConnectionSet::Kill(BrokerConn& c)
{
    if (c.dead) {
        return;
    }
    c.dead = true;
    m_unfinishedBytes -= c.counted;
    c.counted = 0;
    m_timed.erase(&c);
    if (c.flushQueued) {
        c.flushQueued = false;
        m_toFlush.erase(std::find(m_toFlush.begin(), m_toFlush.end(), &c));
    }
    ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    c.out.clear();
    c.outBytes = 0;
    m_dying.push_back(&c);
}

std::vector<BrokerConn*> BrokerConnectionSet::TakeDying()
{
    std::vector<BrokerConn*> batch;
    batch.swap(m_dying);
    return batch;
}

void BrokerConnectionSet::Recount(BrokerConn& c)
{
    m_unfinishedBytes = m_unfinishedBytes - c.counted + c.in.Buffered();
    c.counted = c.in.Buffered();
}

void BrokerConnectionSet::SetTimed(BrokerConn& c, bool timed)
{
    if (timed) {
        m_timed.insert(&c);
    } else {
        m_timed.erase(&c);
    }
}

// Many peers each holding part of a large frame could take the host's
// memory. Over the cap, the connections of other processes whose frames
// progressed least recently go first: a peer that keeps sending is not
// dropped for those that hold their part and wait.
bool BrokerConnectionSet::KeepUnfinishedUnderCap(BrokerConn& reader, std::size_t cap)
{
    while (m_unfinishedBytes > cap) {
        BrokerConn* stalest = nullptr;
        for (BrokerConn* c : m_timed) {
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
        m_log.Log("msgdisp broker: dropped a connection of uid " + std::to_string(stalest->uid) + " pid " +
                  std::to_string(stalest->pid) + ": unfinished frames would hold more than " +
                  std::to_string(cap) + " bytes");
        Kill(*stalest);
        if (stalest == &reader) {
            return false;
        }
    }
    return true;
}

// Greetings that stay unfinished, and frames that stall, end their
// connection.
std::uint64_t BrokerConnectionSet::CheckDeadlines(std::uint64_t now, std::uint32_t timeoutMs)
{
    std::uint64_t next = 0;
    std::vector<BrokerConn*> late;
    for (BrokerConn* c : m_timed) {
        if (c->dead || (c->greeted && !c->in.Partial())) {
            continue;
        }
        const std::uint64_t due = c->since + timeoutMs;
        if (now >= due) {
            late.push_back(c);
        } else if (next == 0 || due < next) {
            next = due;
        }
    }
    for (BrokerConn* c : late) { // Kill changes `m_timed`
        m_log.Log(std::string("msgdisp broker: dropped a connection of uid ") + std::to_string(c->uid) +
                  (c->greeted ? " that left a frame unfinished" : " that did not greet in time"));
        Kill(*c);
    }
    return next;
}

void BrokerConnectionSet::CloseAll()
{
    for (auto& [raw, c] : m_all) {
        if (!c->dead) {
            c->dead = true;
            ::close(c->fd);
        }
    }
    m_all.clear();
    m_greeted.clear();
    m_timed.clear();
    m_toFlush.clear();
    m_unfinishedBytes = 0;
    m_dying.clear();
}

std::size_t BrokerConnectionSet::GreetedCount() const
{
    std::size_t n = 0;
    for (const auto& [id, c] : m_greeted) {
        n += !c->dead;
    }
    return n;
}

std::size_t BrokerConnectionSet::AcceptedCount() const
{
    std::size_t n = 0;
    for (const auto& [raw, c] : m_all) {
        n += !c->dead;
    }
    return n;
}

std::size_t BrokerConnectionSet::BufferedBytes() const
{
    std::size_t n = 0;
    for (const auto& [raw, c] : m_all) {
        n += c->in.Buffered();
    }
    return n;
}

} // namespace ornmsg
