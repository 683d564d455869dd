/*
 * Three callback sinks and an abort waker all feed one event, and the destructor waits on it.
 * Create builds the object and Start makes the registrations in turn: channel, connections, then
 * listening on the own client id. The destructor waits only if all three succeeded. The event is
 * manual-reset and nothing here resets it, so an acknowledgment that comes before the destruction
 * still counts. Afterwards the waker and the registrations are taken down while the sinks they
 * call still exist.
 */
#include "messaging/CQMessagePeerMonitor.h"

#include "base/log/OrnLog.h"
#include "messaging/CQWireRecords.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{7B0D3E96-F14C-4A28-B6E3-85C2A9D01F47}";

namespace {

OrnCode WaitOnEvent(CQMsgEvent& e, std::uint32_t timeoutMs) { return e.Wait(timeoutMs); }

// Atomic because a destructor on another thread may read it while a test swaps it.
std::atomic<CQMessagePeerMonitor::AckWait> g_ackWait{&WaitOnEvent};

} // namespace

// Null puts the real wait back.
void CQMessagePeerMonitor::SetAckWaitForTesting(AckWait wait) { g_ackWait = wait != nullptr ? wait : &WaitOnEvent; }

OrnCode CQMessagePeerMonitor::Create(CQMessagePeerMonitor** out, ornmsg::IOrnMsgChannel* channel,
                                     ornmsg::IOrnMsgChannelMonitor* monitor, const GUID& callId,
                                     const GUID& requester, std::uint32_t replyAddress, std::uint32_t ownClientId,
                                     OrnLogger* logger, std::uint32_t budget, MsgAbort* abort)
{
    auto* m = new (std::nothrow)
        CQMessagePeerMonitor(channel, monitor, callId, requester, replyAddress, ownClientId, logger);
    if (m == nullptr) {
        return rc::OutOfMemory;
    }
    const OrnCode code = m->Start(budget, abort);
    if (OrnFailed(code)) {
        // The destructor of a monitor that failed to start does not wait, since m_started is still
        // false; it only drops the registrations made so far. The caller's out pointer is left
        // untouched.
        m->Release();
        return code;
    }
    *out = m;
    return rc::Ok;
}

CQMessagePeerMonitor::CQMessagePeerMonitor(ornmsg::IOrnMsgChannel* channel, ornmsg::IOrnMsgChannelMonitor* monitor,
                                           const GUID& callId, const GUID& requester, std::uint32_t replyAddress,
                                           std::uint32_t ownClientId, OrnLogger* logger)
    : m_logger(logger), m_ownClientId(ownClientId), m_replyAddress(replyAddress), m_callId(callId), m_requester(requester),
      m_monitor(OrnPtr<ornmsg::IOrnMsgChannelMonitor>::Share(monitor)),
      m_channel(OrnPtr<ornmsg::IOrnMsgChannel>::Share(channel))
{
    // The back pointers must be in place before Start hands the sinks out, because a callback may
    // follow at once.
    m_receiver.self = this;
    m_connectionSink.self = this;
    m_channelSink.self = this;
}

OrnCode CQMessagePeerMonitor::Start(std::uint32_t budget, MsgAbort* abort)
{
    // Set before the subscriptions: their callbacks run on the connections'
    // reader threads as soon as they are made, and read it.
    m_abort = abort;
    OrnCode code = m_channel->Subscribe(&m_channelSink, m_channelSubscription.Put());
    if (OrnSucceeded(code)) {
        code = m_monitor->Subscribe(&m_connectionSink, m_monitorSubscription.Put());
    }
    if (OrnSucceeded(code)) {
        code = m_channel->Listen(m_ownClientId, &m_receiver, m_listen.Put(), budget, abort);
    }
    if (OrnSucceeded(code)) {
        m_started = true;
        if (abort != nullptr) {
            // If the abort is a CQMsgEvent that is set already, AddWaker runs the waker right
            // away, so a stop that came before this line is not missed.
            m_abortWaker = abort->AddWaker(&CQMessagePeerMonitor::WakeOnAbort, this);
            m_wakerAdded = true;
        }
    } else {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

void CQMessagePeerMonitor::WakeOnAbort(void* self) { static_cast<CQMessagePeerMonitor*>(self)->m_event.Set(); }

bool CQMessagePeerMonitor::RequesterStillListens()
{
    std::vector<std::uint32_t> addresses;
    // A failed query counts as not listening, so the destructor skips the wait instead of spending
    // the whole time-out on a requester it cannot see.
    if (OrnFailed(m_monitor->GetConnectionAddresses(&m_requester, addresses, kNoBudgetLimit, m_abort))) {
        return false;
    }
    return std::find(addresses.begin(), addresses.end(), m_replyAddress) != addresses.end();
}

CQMessagePeerMonitor::~CQMessagePeerMonitor()
{
    if (m_started) {
        m_started = false;
        // A requester that is gone or no longer listens will not
        // acknowledge; a stop that began does not wait for it.
        const bool stopping = m_abort != nullptr && m_abort->IsSet();
        if (!stopping && RequesterStillListens()) {
            const OrnCode waited = g_ackWait.load()(m_event, kPeerAckWaitMs);
            // A time-out is only logged; the destruction goes on.
            if (waited != rc::Ok) {
                ORN_LOG_WARNING(m_logger, OrnLogResult{waited});
            }
        }
    }
    if (m_wakerAdded) {
        // Has to come before m_event is destroyed. With a CQMsgEvent as the abort, RemoveWaker
        // returns only when the waker is not running, so WakeOnAbort cannot reach a dead monitor.
        m_abort->RemoveWaker(m_abortWaker);
    }
    // Each release waits for the callbacks of its registration in flight.
    m_monitorSubscription = nullptr;
    // The sinks are declared after the handles and would be destroyed before them, so the handles
    // are released by hand here, while the sinks are still alive.
    m_channelSubscription = nullptr;
    m_listen = nullptr;
    // The handles above were obtained from these two objects, so the objects are let go last.
    m_channel = nullptr;
    m_monitor = nullptr;
}

void CQMessagePeerMonitor::Receiver::OnMessage(std::uint32_t, const GUID*, const ornmsg::ConstBytes* bytes)
{
    CQWireGuidRecord ack;
    // Bytes that do not deserialize and acknowledgments of another call are ignored, and the wait
    // goes on.
    if (OrnSucceeded(WireDeserializeFromBlob(ack, bytes->data, bytes->size)) && ack.callId == self->m_callId) {
        self->m_event.Set();
    }
}

void CQMessagePeerMonitor::ConnectionSink::OnConnectionGone(const GUID* connection)
{
    if (*connection == self->m_requester) {
        self->m_event.Set();
    }
}

void CQMessagePeerMonitor::ConnectionSink::OnConnectionChanged(const GUID* connection)
{
    // A change that keeps the reply address does not end the wait. A failed address query does,
    // since it reads as no longer listening.
    if (*connection == self->m_requester && !self->RequesterStillListens()) {
        self->m_event.Set();
    }
}

void CQMessagePeerMonitor::ChannelSink::OnChannelClosed() { self->m_event.Set(); }
