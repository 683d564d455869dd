/*
 * Opens channels and monitors by name and turns calls on them into frames on a broker connection.
 * The dispatcher opens one connection per object and passes it the common delivery pool and the
 * clock kept for that channel name. The object closes its connection when destroyed; senders share
 * their channel's connection. A question takes a fresh sequence number, waits in Request, and then
 * checks two results, its own and the broker's, before the reply body is read.
 */
#include "platform/framework/msgdisp/OrnMsgClientObjects.h"

#include "platform/framework/msgdisp/OrnMsgBroker.h"

#include <new>

namespace ornmsg {

std::int32_t OrnMsgCreateDispatcher(const char* socketPath, IOrnMsgDispatcher** out)
{
    if (out == nullptr) {
        return code::BadArgument;
    }
    auto* d = new (std::nothrow)
        MsgDispatcher(socketPath == nullptr || *socketPath == '\0' ? OrnMsgBroker::DefaultSocketPath() : socketPath);
    if (d == nullptr) {
        return code::OutOfMemory;
    }
    // The reference already in *out is released, so *out must be null or a valid object on entry;
    // an uninitialized pointer would be called through.
    if (*out != nullptr) {
        (*out)->Release();
    }
    *out = d;
    return code::Ok;
}

std::int32_t OrnMsgCreateDispatcherComponent(void** object)
{
    if (object == nullptr) {
        return code::BadArgument;
    }
    // Starts as null because OrnMsgCreateDispatcher releases whatever it finds here. The old
    // content of *object is overwritten without a release.
    IOrnMsgDispatcher* dispatcher = nullptr;
    const std::int32_t result = OrnMsgCreateDispatcher(nullptr, &dispatcher);
    *object = result < 0 ? nullptr : dispatcher;
    return result;
}

// Moves the caller's reference into *out without an AddRef, after releasing the one held there.
// The same rule for *out applies as above: null or a valid object.
template <class I>
static void HandOut(I** out, I* object)
{
    if (*out != nullptr) {
        (*out)->Release();
    }
    *out = object;
}

MsgDispatcher::MsgDispatcher(std::string socketPath)
    : m_socketPath(std::move(socketPath)), m_pool(std::make_shared<DeliveryPool>())
{
}

// Addresses still retiring are given up now; channels that outlive the
// dispatcher give theirs up at once from here on.
MsgDispatcher::~MsgDispatcher()
{
    // The retiring thread works on the clock through a plain pointer, so it must be joined before
    // m_clocks drops what may be the last reference to that clock.
    for (auto& [name, clock] : m_clocks) {
        clock->StopRetirer();
    }
}

// A channel and a monitor of the same name get the same clock, which lets the monitor wait for
// unlistens sent by this process's channels. The lock is held until the new clock's thread is
// started, so two threads opening one name at once cannot make two clocks. An entry stays even if
// the open that made it fails.
std::shared_ptr<Connection::ChannelClock> MsgDispatcher::ClockOf(const std::u16string& channel)
{
    std::lock_guard<std::mutex> g(m_clocksLock);
    auto& clock = m_clocks[channel];
    if (clock == nullptr) {
        clock = std::make_shared<Connection::ChannelClock>();
        clock->StartRetirer();
    }
    return clock;
}

std::int32_t MsgDispatcher::OpenChannel(IOrnMsgChannel** out, const char16_t* name, std::size_t nameLength,
                                        std::uint32_t /*number*/, const Guid* /*id*/, std::uint32_t /*flags*/)
{
    // A null name is accepted with length zero and opens the channel with the empty name.
    if (out == nullptr || (name == nullptr && nameLength != 0)) {
        return code::BadArgument;
    }
    std::shared_ptr<Connection> conn;
    const std::int32_t rc =
        Connection::Open(m_socketPath, kKindChannel, std::u16string(name, nameLength), m_pool,
                         ClockOf(std::u16string(name, nameLength)), conn);
    if (rc < 0) {
        return rc;
    }
    HandOut<IOrnMsgChannel>(out, new MsgChannel(std::move(conn)));
    return code::Ok;
}

std::int32_t MsgDispatcher::OpenChannelMonitor(IOrnMsgChannelMonitor** out, const char16_t* name,
                                               std::size_t nameLength)
{
    if (out == nullptr || (name == nullptr && nameLength != 0)) {
        return code::BadArgument;
    }
    std::shared_ptr<Connection> conn;
    const std::int32_t rc =
        Connection::Open(m_socketPath, kKindMonitor, std::u16string(name, nameLength), m_pool,
                         ClockOf(std::u16string(name, nameLength)), conn);
    if (rc < 0) {
        return rc;
    }
    HandOut<IOrnMsgChannelMonitor>(out, new MsgChannelMonitor(std::move(conn)));
    return code::Ok;
}

MsgChannel::MsgChannel(std::shared_ptr<Connection> conn) : m_conn(std::move(conn)), m_id(m_conn->Id()) {}

// Releasing the channel closes it: subscriptions still held hear the close.
MsgChannel::~MsgChannel() { m_conn->Close(); }

const Guid* MsgChannel::GetConnectionId() { return &m_id; }

std::int32_t MsgChannel::ReservedSlot5() { return code::NotImplemented; }

const char16_t* MsgChannel::GetName() { return m_conn->ChannelName().c_str(); }

std::int32_t MsgChannel::ReservedSlot7() { return code::NotImplemented; }

// Subscribing to a channel that has already closed still succeeds; the connection then posts the
// close notification to the new sink.
std::int32_t MsgChannel::Subscribe(IOrnMsgChannelSink* sink, IOrnMsgHandle** out)
{
    IOrnMsgHandle* h = nullptr;
    const std::int32_t rc = m_conn->SubscribeChannel(sink, &h);
    if (rc >= 0) {
        HandOut(out, h);
    }
    return rc;
}

std::int32_t MsgChannel::Listen(std::uint32_t address, IOrnMsgReceiver* receiver, IOrnMsgHandle** out,
                                std::uint32_t budget, IOrnMsgAbort* abort)
{
    // The handle arrives in a local first, so a listen that fails, times out or is aborted leaves
    // *out and its reference alone.
    IOrnMsgHandle* h = nullptr;
    const std::int32_t rc = m_conn->Listen(address, receiver, budget, abort, &h);
    if (rc >= 0) {
        HandOut(out, h);
    }
    return rc;
}

std::int32_t MsgChannel::CreateSender(IOrnMsgSender** out, std::uint32_t address)
{
    if (out == nullptr) {
        return code::BadArgument;
    }
    // The sender keeps the connection object alive but not open: once the channel is destroyed its
    // socket is shut down, and later sends cannot reach the broker.
    auto* s = new (std::nothrow) MsgSender(m_conn, address);
    if (s == nullptr) {
        return code::OutOfMemory;
    }
    HandOut<IOrnMsgSender>(out, s);
    return code::Ok;
}

MsgChannelMonitor::MsgChannelMonitor(std::shared_ptr<Connection> conn) : m_conn(std::move(conn)) {}

MsgChannelMonitor::~MsgChannelMonitor() { m_conn->Close(); }

std::int32_t MsgChannelMonitor::ListConnections(std::vector<Guid>& out, std::uint32_t budget, IOrnMsgAbort* abort)
{
    // A callback on the monitor's reader thread is answered from its table,
    // which is exactly as current as the events that callback has seen.
    if (m_conn->LocalConnections(out, budget)) {
        return code::Ok;
    }
    // Reached when the table is not valid or did not catch up in the short wait LocalConnections
    // allows. On the reader thread Request refuses with BadArgument, since that thread would have
    // to read its own answer.
    const std::uint32_t seq = m_conn->NextSeq();
    FrameWriter w(Op::List, seq);
    Connection::Reply reply;
    std::int32_t rc = m_conn->Request(seq, w, budget, abort, reply);
    // A negative rc means that no answer was obtained (time-out, abort, closed connection); a
    // negative reply.result is the broker's own answer.
    if (rc < 0 || reply.result < 0) {
        return rc < 0 ? rc : reply.result;
    }
    FrameReader r(reply.body.data(), reply.body.size());
    std::vector<Guid> ids;
    if (!ReadIdList(r, ids)) {
        return code::BadData;
    }
    // The ids are added after what out already holds, and a malformed reply returns before this,
    // leaving out unchanged.
    out.insert(out.end(), ids.begin(), ids.end());
    return code::Ok;
}

std::int32_t MsgChannelMonitor::ReservedSlot5() { return code::NotImplemented; }

std::int32_t MsgChannelMonitor::ReservedSlot6() { return code::NotImplemented; }

std::int32_t MsgChannelMonitor::GetConnectionAddresses(const Guid* connection, std::vector<std::uint32_t>& out,
                                                       std::uint32_t budget, IOrnMsgAbort* abort)
{
    if (connection == nullptr) {
        return code::BadArgument;
    }
    // For a connection of this process, gives up its retiring addresses and waits until the broker
    // has answered the unlistens. Without this the answer could still list an address whose last
    // listener was already released. For other connections it returns at once.
    if (!m_conn->WaitSettled(*connection, budget)) {
        return code::TimeOut;
    }
    std::int32_t local = code::Ok;
    // A current table without this connection is an answer too: local becomes NotFound and the
    // broker is not asked.
    if (m_conn->LocalAddresses(*connection, out, local, budget)) {
        return local;
    }
    const std::uint32_t seq = m_conn->NextSeq();
    FrameWriter w(Op::Addresses, seq);
    w.Id(*connection);
    Connection::Reply reply;
    std::int32_t rc = m_conn->Request(seq, w, budget, abort, reply);
    if (rc < 0 || reply.result < 0) {
        return rc < 0 ? rc : reply.result;
    }
    FrameReader r(reply.body.data(), reply.body.size());
    std::uint32_t n = 0;
    // The count is tested at four bytes per address before out grows; the loop below relies on
    // that and ignores what U32 returns.
    if (!r.U32(n) || !r.Fits(n, 4)) {
        return code::BadData;
    }
    // Appends: with 2 addresses in out and 3 in the reply, first is 2, the size becomes 5 and
    // slots 2 to 4 are filled.
    const std::size_t first = out.size();
    out.resize(first + n);
    for (std::uint32_t i = 0; i < n; ++i) {
        r.U32(out[first + i]);
    }
    return code::Ok;
}

std::int32_t MsgChannelMonitor::Subscribe(IOrnMsgConnectionSink* sink, IOrnMsgHandle** out)
{
    IOrnMsgHandle* h = nullptr;
    const std::int32_t rc = m_conn->SubscribeConnections(sink, &h);
    if (rc >= 0) {
        HandOut(out, h);
    }
    return rc;
}

MsgSender::MsgSender(std::shared_ptr<Connection> conn, std::uint32_t address)
    : m_conn(std::move(conn)), m_address(address)
{
}

// Copies the bytes, so the caller may reuse its buffer at once. A refused call keeps the earlier
// payload; null with size zero empties it.
std::int32_t MsgSender::SetPayload(ConstBytes bytes)
{
    if (bytes.data == nullptr && bytes.size != 0) {
        return code::BadArgument;
    }
    if (bytes.size > kMaxPayload) {
        return code::BadArgument;
    }
    const auto* p = static_cast<const std::uint8_t*>(bytes.data);
    m_payload.assign(p, p + bytes.size);
    return code::Ok;
}

std::int32_t MsgSender::SetOption(std::uint32_t option)
{
    m_option = option;
    return code::Ok;
}

std::int32_t MsgSender::Send(IOrnMsgTargets* targets, std::uint32_t budget, std::vector<Guid>* delivered,
                             IOrnMsgAbort* abort, std::uint32_t sendTimeout)
{
    // The targets are asked for all three lists before a sequence number is taken, so a failure in
    // any of them sends nothing.
    std::vector<Guid> ids, second;
    std::vector<AddressPair> pairs;
    if (targets != nullptr) {
        std::int32_t rc = targets->GetConnections(ids);
        if (rc >= 0) {
            rc = targets->GetAddresses(pairs);
        }
        if (rc >= 0) {
            rc = targets->GetSecondConnections(second);
        }
        if (rc < 0) {
            return rc;
        }
    }
    const std::uint32_t seq = m_conn->NextSeq();
    // The broker's answer only says who got the block. A sender that does
    // not ask writes the block and goes on: the broker applies it in order
    // with the connection's later frames, and a callback on the reader
    // thread could not wait for the answer anyway (that thread reads it).
    const bool quiet = delivered == nullptr;
    FrameWriter w(quiet ? Op::Post : Op::Send, seq);
    w.U32(m_address);
    w.U32(m_option);
    // Tells a send without targets from one whose target lists are all empty; both write three
    // zero counts below.
    w.U8(targets != nullptr ? 1 : 0);
    w.U32(static_cast<std::uint32_t>(ids.size()));
    for (const Guid& g : ids) {
        w.Id(g);
    }
    w.U32(static_cast<std::uint32_t>(pairs.size()));
    for (const AddressPair& p : pairs) {
        w.U32(p.address);
        w.U32(p.qualifier);
    }
    w.U32(static_cast<std::uint32_t>(second.size()));
    for (const Guid& g : second) {
        w.Id(g);
    }
    w.U32(static_cast<std::uint32_t>(m_payload.size()));
    w.Bytes(m_payload.data(), m_payload.size());
    // SetPayload bounds the payload alone, while the target lists add to the frame: 1000 address
    // pairs take 8000 bytes. The frame's first four bytes are left out of the comparison.
    if (w.Finish().size() - 4 > kMaxFrameBody) {
        return code::BadArgument;
    }
    if (quiet) {
        // The abort is looked at once, before writing. Budget and send time-out are not used on
        // this path, as no answer is awaited, and Ok says nothing about who received the block.
        if (abort != nullptr && abort->IsSet()) {
            return code::Aborted;
        }
        return m_conn->Post(w) ? code::Ok : code::ChannelClosed;
    }
    // The broker answers once the block is queued for every recipient; the
    // send time-out bounds that wait as well as the budget does.
    Connection::Reply reply;
    // With a budget of 5000 and a send time-out of 2000 the wait is 2000. A time-out or abort does
    // not recall the block: the frame is already written and only the pending entry is dropped, so
    // recipients may still get it.
    std::int32_t rc = m_conn->Request(seq, w, std::min(budget, sendTimeout), abort, reply, false, true);
    if (rc < 0 || reply.result < 0) {
        return rc < 0 ? rc : reply.result;
    }
    FrameReader r(reply.body.data(), reply.body.size());
    std::vector<Guid> got;
    if (!ReadIdList(r, got)) {
        return code::BadData;
    }
    if (delivered != nullptr) {
        delivered->insert(delivered->end(), got.begin(), got.end());
    }
    return code::Ok;
}

} // namespace ornmsg
