/*
 * Collects the replies to one request, passing each accepted delivery to the reply handler and
 * reporting completion at the end. Create starts listening, so replies can arrive before Start
 * turns the connections it is given into a pending set. Last deliveries, departures and address
 * changes shrink that set; Finish runs when it empties, when the channel closes, or on Close or
 * destruction, while Abandon ends the call silently. m_lock guards this state and stays held
 * during handler callbacks; a second lock guards the registrations, which are released with m_lock
 * free.
 */
#include "messaging/CQStreamingCall.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "messaging/CQMessageParameterSet.h"
#include "messaging/CQWireRecords.h"

#include <algorithm>
#include <new>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{2E9A7C50-D83B-4F16-A4C2-B970E15D6F38}";

OrnCode CQStreamingCall::Create(IQStreamingCall** out, IQStreamingReplyHandler* handler,
                                ornmsg::IOrnMsgChannel* channel, ornmsg::IOrnMsgChannelMonitor* monitor,
                                const GUID& callId, std::uint32_t targetAddress, std::uint32_t ownClientId,
                                OrnLogger* logger, std::atomic<std::uint32_t>* counter, std::uint32_t budget,
                                MsgAbort* abort)
{
    // Nothing is built without a place to return the call. The pointer found in *out is released
    // on success, so it must be null or a counted reference on entry; on failure it is left alone.
    if (out == nullptr) {
        return rc::BadArgument;
    }
    auto* c = new (std::nothrow)
        CQStreamingCall(handler, channel, monitor, callId, targetAddress, ownClientId, logger, counter);
    if (c == nullptr) {
        return rc::OutOfMemory;
    }
    const OrnCode code = c->Init(budget, abort);
    if (OrnFailed(code)) {
        // Abandon comes before Release because the destructor would otherwise run Finish and
        // report an aborted call to a handler whose caller already gets the error code.
        c->Abandon();
        c->Release();
        return code;
    }
    ReleaseInterfacePtr(*out);
    *out = c;
    return rc::Ok;
}

CQStreamingCall::CQStreamingCall(IQStreamingReplyHandler* handler, ornmsg::IOrnMsgChannel* channel,
                                 ornmsg::IOrnMsgChannelMonitor* monitor, const GUID& callId,
                                 std::uint32_t targetAddress, std::uint32_t ownClientId, OrnLogger* logger,
                                 std::atomic<std::uint32_t>* counter)
    : m_counter(counter), m_logger(logger), m_ownClientId(ownClientId), m_targetAddress(targetAddress), m_callId(callId),
      m_handler(OrnPtr<IQStreamingReplyHandler>::Share(handler)),
      m_monitor(OrnPtr<ornmsg::IOrnMsgChannelMonitor>::Share(monitor)),
      m_channel(OrnPtr<ornmsg::IOrnMsgChannel>::Share(channel))
{
    // Counts live calls: this increment is paired with the decrement at the end of the destructor,
    // so the counter must outlive the call.
    if (m_counter != nullptr) {
        m_counter->fetch_add(1);
    }
    // The sinks are plain members with a raw back pointer and hold no reference to the call. They
    // must be wired before Init registers them, since callbacks can start at once.
    m_receiver.self = this;
    m_connectionSink.self = this;
    m_channelSink.self = this;
}

CQStreamingCall::~CQStreamingCall()
{
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        (void)Finish(rc::CallAborted); // Finish logs its own failure
    }
    // No callback may still use the sinks, the channel or the monitor once they go away, so the
    // registrations are released before the pointers are cleared. Finish ran first, so a late
    // callback finds the call finished.
    ReleaseRegistrations();
    m_channel = nullptr;
    m_monitor = nullptr;
    m_handler = nullptr;
    if (m_counter != nullptr) {
        m_counter->fetch_sub(1);
    }
}

OrnCode CQStreamingCall::Init(std::uint32_t budget, MsgAbort* abort)
{
    std::lock_guard<std::mutex> g(m_registrationsLock);
    // Listening comes first; if it fails, the channel subscription is not tried. Whatever was
    // registered before a failure is released through Abandon in Create.
    OrnCode code = m_channel->Listen(m_ownClientId, &m_receiver, m_listen.Put(), budget, abort);
    if (OrnSucceeded(code)) {
        code = m_channel->Subscribe(&m_channelSink, m_channelSubscription.Put());
    }
    return code;
}

void CQStreamingCall::ReleaseRegistrations()
{
    // The handles are moved to locals so that the waiting releases happen after the registrations
    // lock is dropped too. A second call moves out empty handles and does nothing.
    OrnPtr<ornmsg::IOrnMsgHandle> listen, channelSubscription, monitorSubscription;
    {
        std::lock_guard<std::mutex> g(m_registrationsLock);
        listen = std::move(m_listen);
        channelSubscription = std::move(m_channelSubscription);
        monitorSubscription = std::move(m_monitorSubscription);
    }
    // Each release waits for the callbacks of its registration in flight
    // (deferred when made from inside one of them); no call lock is held.
    listen = nullptr;
    channelSubscription = nullptr;
    monitorSubscription = nullptr;
}

OrnCode CQStreamingCall::Start(const GuidVector& delivered, std::uint32_t budget, MsgAbort* abort)
{
    // The monitor queries below share one budget, measured from here, so time spent on an earlier
    // step leaves less for the later ones.
    const std::uint32_t t0 = MsgGetTimestamp();
    auto remaining = [&] { return MsgRemainingBudget(budget, t0, MsgGetTimestamp()); };
    {
        OrnPtr<ornmsg::IOrnMsgHandle> subscription;
        // Subscribing before listing closes a gap: a connection that leaves earlier is absent from
        // the list, and one that leaves later is reported to ConnectionDone, which waits for
        // m_lock until the pending set is filled.
        ORN_RETURN_IF_FAILED(m_monitor->Subscribe(&m_connectionSink, subscription.Put()));
        std::lock_guard<std::mutex> g(m_registrationsLock);
        m_monitorSubscription = std::move(subscription);
    }
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<GUID> present;
    OrnCode code = m_monitor->ListConnections(present, remaining(), abort);
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code});
        return code;
    }
    // Sorts each connection into done, pending or silent. With A, B and C delivered, A's last
    // reply already in, B listening on the target address and C gone, A is skipped, m_pending
    // becomes {B} and m_silent {C}.
    for (const GUID& id : delivered) {
        if (m_finishedBeforeStart.count(id) != 0) {
            continue;
        }
        if (std::find(present.begin(), present.end(), id) != present.end()) {
            std::vector<std::uint32_t> addresses;
            const std::int32_t looked = m_monitor->GetConnectionAddresses(&id, addresses, remaining(), abort);
            if (OrnFailed(looked)) {
                ORN_LOG_WARNING(m_logger, OrnLogResult{looked});
            }
            // Being connected is not enough: the connection must listen on the target address. A
            // failed lookup counts as not listening, so the call does not wait for a connection it
            // cannot confirm.
            if (OrnSucceeded(looked) &&
                std::find(addresses.begin(), addresses.end(), m_targetAddress) != addresses.end()) {
                try {
                    m_pending.insert(id);
                } catch (const std::bad_alloc&) {
                    return rc::OutOfMemory;
                }
                continue;
            }
        }
        ORN_RETURN_IF_FAILED(m_silent.PushBack(id));
    }
    // With nobody left to wait for, no later event would complete the call, so it ends here,
    // possibly before Start returns.
    return m_pending.empty() ? Finish(rc::Ok) : rc::Ok;
}

bool CQStreamingCall::IsFinished()
{
    // Finish sets the event before it calls the handler, but holds m_lock throughout; another
    // thread asking here therefore waits until that callback has returned.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_finished;
}

OrnCode CQStreamingCall::Finish(std::uint32_t result)
{
    // The first ending wins: later calls return Ok and their result is dropped.
    if (m_finished) {
        return rc::Ok;
    }
    ORN_LOG_VERBOSE(m_logger, result);
    // Set before the callback, so a handler that re-enters through the recursive lock cannot
    // trigger a second completion.
    m_finished = true;
    m_finishedEvent.Set();
    // Connections still pending at an early end are reported as silent. On a normal end the set is
    // already empty.
    for (const GUID& id : m_pending) {
        ORN_RETURN_IF_FAILED_LOG(m_logger, m_silent.PushBack(id));
    }
    m_pending.clear();
    if (m_handler) {
        m_handler->OnComplete(result, &m_answers, &m_silent);
    }
    // Dropping the handler here ends the reference from the call to it, even if the call itself
    // lives on.
    m_handler = nullptr;
    return rc::Ok;
}

OrnCode CQStreamingCall::Close()
{
    ORN_LOG_VERBOSE(m_logger);
    // Must precede taking m_lock: the release waits for running callbacks, and those may
    // themselves be waiting for m_lock.
    ReleaseRegistrations();
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return Finish(static_cast<std::uint32_t>(orncode::CallClosed));
}

void CQStreamingCall::Abandon()
{
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (m_finished) {
            return;
        }
        ORN_LOG_VERBOSE(m_logger);
        m_finished = true;
        m_finishedEvent.Set();
        m_handler = nullptr; // never told
        m_pending.clear();
    }
    ReleaseRegistrations();
}

void CQStreamingCall::OnDelivery(const GUID& sender, const ornmsg::ConstBytes& bytes)
{
    CQWireDelivery delivery;
    const OrnCode decoded = WireDeserializeFromBlob(delivery, bytes.data, bytes.size);
    if (OrnFailed(decoded)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{decoded});
        return;
    }
    // Deliveries for other calls can arrive at the same client, so a foreign call id is ignored
    // rather than logged as an error.
    if (delivery.callId != m_callId) {
        return;
    }
    ORN_LOG_VERBOSE(m_logger, delivery.result, delivery.isLast);
    {
        // The reply is handed on under the same lock that counts the last
        // deliveries, so no connection's reply can follow the completion.
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (m_finished) {
            return;
        }
        QueuedMessage answer;
        answer.result = delivery.result;
        answer.connection = sender;
        // A failed copy still passes the delivery on.
        OrnCode kept = answer.bytes.Assign(delivery.bytes);
        if (OrnSucceeded(kept)) {
            kept = m_answers.PushBackSwap(answer);
        }
        if (OrnFailed(kept)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{kept});
        }
        // Tells whether this delivery shortened the wait. Before Start the pending set is empty as
        // well, and without this flag an early last delivery would complete the call too soon.
        bool removed = false;
        if (delivery.isLast) {
            if (m_pending.erase(sender) != 0) {
                removed = true;
            } else {
                try {
                    // Kept so that Start does not wait for a connection that has already finished.
                    m_finishedBeforeStart.insert(sender);
                } catch (const std::bad_alloc&) {
                    ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
                }
            }
        }
        if (m_handler) {
            // This view borrows the decoded delivery's bytes and is valid only during OnReply.
            const ornmsg::ConstBytes reply{delivery.bytes.Data(), delivery.bytes.Size()};
            m_handler->OnReply(delivery.result, &sender, &reply);
        }
        if (removed && m_pending.empty()) {
            (void)Finish(rc::Ok);
        }
    }
    // The last delivery is acknowledged to the replier's address unless it came from this
    // channel's own connection. Sending happens after m_lock is released, so a slow send does not
    // block other callbacks; a failure is only logged.
    if (delivery.isLast && sender != *m_channel->GetConnectionId()) {
        OrnPtr<ornmsg::IOrnMsgSender> ackSender;
        CQWireGuidRecord ack;
        ack.callId = m_callId;
        OrnCode sent = m_channel->CreateSender(ackSender.Put(), delivery.replierAddress);
        if (OrnSucceeded(sent)) {
            sent = EncodeToSender(ackSender.Get(), ack);
        }
        if (OrnSucceeded(sent)) {
            CQMessageParameterSet targets(sender);
            sent = ackSender->Send(&targets, kReplySendBudgetMs, nullptr, nullptr, kReplySendBudgetMs);
        }
        if (OrnFailed(sent)) {
            ORN_LOG_WARNING(m_logger, OrnLogResult{sent});
        }
    }
}

void CQStreamingCall::ConnectionDone(const GUID& connection)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Only the first report for a connection counts. Its last reply, its departure and an address
    // change can race, and the losers find nothing to erase.
    if (m_pending.erase(connection) == 0) {
        return;
    }
    // A connection missing from the silent list still ends its wait.
    const OrnCode kept = m_silent.PushBack(connection);
    if (OrnFailed(kept)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{kept});
    }
    if (m_pending.empty()) {
        (void)Finish(rc::Ok);
    }
}

void CQStreamingCall::OnConnectionChanged(const GUID& connection)
{
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        // An early exit that spares the lookup. The lock is dropped before the monitor is asked,
        // and ConnectionDone checks the set again in case the connection finished meanwhile.
        if (m_pending.count(connection) == 0) {
            return;
        }
    }
    std::vector<std::uint32_t> addresses;
    const std::int32_t looked = m_monitor->GetConnectionAddresses(&connection, addresses, kNoBudgetLimit, nullptr);
    if (OrnFailed(looked)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{looked});
        // An empty list makes a failed lookup read as having left the target address, so the wait
        // ends instead of hanging on that connection.
        addresses.clear();
    }
    if (std::find(addresses.begin(), addresses.end(), m_targetAddress) == addresses.end()) {
        ConnectionDone(connection);
    }
}

void CQStreamingCall::ChannelSink::OnChannelClosed()
{
    // A closed channel ends the call with Ok rather than an error; the connections still pending
    // show up in the silent list.
    ORN_LOG_INFO(self->m_logger);
    std::lock_guard<std::recursive_mutex> g(self->m_lock);
    (void)self->Finish(rc::Ok);
}
