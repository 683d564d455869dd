// The broker's connections: every accepted one, the greeted ones by id, the
// ones with a running time-out, the frames queued for each and written at
// the end of a batch, and the bytes of unfinished frames across all of them.
// A connection is killed at once (its socket closed) and freed later by the
// broker, so that no walk over the tables is disturbed. Used on the broker's
// loop thread while it holds the broker's lock, or by the testing hooks
// under that lock.
#pragma once

#include "platform/framework/msgdisp/OrnMsgBrokerConn.h"
#include "platform/framework/msgdisp/OrnMsgBrokerLog.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ornmsg {

class BrokerConnectionSet {
public:
    explicit BrokerConnectionSet(BrokerLog& log) : m_log(log) {}

    // The epoll set the connections' sockets are watched in.
    void SetEpoll(int epollFd) { m_epollFd = epollFd; }

    // An accepted connection, its greeting's time-out running.
    void Add(std::unique_ptr<BrokerConn> c);
    bool IdTaken(const Guid& id) const { return m_greeted.count(id) != 0; }
    void Greet(BrokerConn& c) { m_greeted.emplace(c.id, &c); }
    // Greeted connections by id, dead ones among them until they are freed.
    const std::map<Guid, BrokerConn*, GuidLess>& Greeted() const { return m_greeted; }
    BrokerConn* Find(const Guid& id) const;

    // Queues a frame, written at the end of the batch (FlushQueued). A
    // connection that lets too much output pile up is killed.
    void Enqueue(BrokerConn& c, const BrokerFrame& f);
    void Enqueue(BrokerConn& c, FrameWriter& w) { Enqueue(c, MakeBrokerFrame(w)); }
    // Writes what the socket takes now; the rest waits for EPOLLOUT.
    void Flush(BrokerConn& c);
    void FlushQueued();

    // Ends a connection at once; TakeDying hands it over to be freed.
    void Kill(BrokerConn& c);
    bool HasDying() const { return !m_dying.empty(); }
    std::vector<BrokerConn*> TakeDying();
    // Freeing a dying connection: its id goes first, its memory last.
    void Ungreet(BrokerConn& c) { m_greeted.erase(c.id); }
    void Forget(BrokerConn& c) { m_all.erase(&c); }

    // After a read: c's buffered bytes in the total of unfinished frames.
    void Recount(BrokerConn& c);
    // Whether c's time-out runs (not greeted yet, or within a frame).
    void SetTimed(BrokerConn& c, bool timed);
    // Over the cap on unfinished bytes, drops connections of other
    // processes, stalest first. False when `reader` itself went.
    bool KeepUnfinishedUnderCap(BrokerConn& reader, std::size_t cap);
    // Kills the connections whose time-out ran out; the next deadline, 0
    // when none runs.
    std::uint64_t CheckDeadlines(std::uint64_t now, std::uint32_t timeoutMs);

    // After the broker's loop ended: every socket closed, the tables emptied.
    void CloseAll();

    std::size_t GreetedCount() const;
    std::size_t AcceptedCount() const;
    std::size_t BufferedBytes() const;

private:
    void SetWriteInterest(BrokerConn& c, bool want);

    BrokerLog& m_log;
    int m_epollFd = -1;
    std::map<Guid, BrokerConn*, GuidLess> m_greeted;
    std::unordered_map<BrokerConn*, std::unique_ptr<BrokerConn>> m_all; // every accepted one
    // Bytes of unfinished frames buffered, all connections together.
    std::size_t m_unfinishedBytes = 0;
    std::vector<BrokerConn*> m_dying;
    // Connections with a running time-out: not greeted yet, or within a
    // frame. Only these are looked at for their deadlines.
    std::unordered_set<BrokerConn*> m_timed;
    std::vector<BrokerConn*> m_toFlush; // connections with frames queued in this batch
};

} // namespace ornmsg
