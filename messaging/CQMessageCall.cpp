/*
 * Sends one request to an address and, in collect mode, gathers the answers. Prepare encodes the
 * request under a fresh call id; Send puts its three sinks in place before the request goes out,
 * works out which receiving connections listen on the target address, and waits for those. The
 * sinks run on other threads and reach the waiting one only through the shared CQMessageCallState.
 * SendStreaming registers its call id with the streaming registry before sending and leaves the
 * answers to the call it gets back.
 */
#include "messaging/CQMessageCall.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "messaging/CQMessageCallState.h"
#include "messaging/CQMessageParameterSet.h"
#include "messaging/CQWireRecords.h"

#include <algorithm>
#include <new>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{9D2F6B18-C47A-4E35-A0B9-15E8D7C3F246}";

namespace {

// Sends the call id to the address the replier named, aimed at its connection alone. Failures end
// it quietly: AddReplies has already run, so the call's own result does not depend on the
// acknowledgment.
void Acknowledge(ornmsg::IOrnMsgChannel* channel, const GUID& callId, std::uint32_t replierAddress,
                 const GUID& connection)
{
    OrnPtr<ornmsg::IOrnMsgSender> sender;
    if (OrnFailed(channel->CreateSender(sender.Put(), replierAddress))) {
        return;
    }
    CQWireGuidRecord ack;
    ack.callId = callId;
    if (OrnFailed(EncodeToSender(sender.Get(), ack))) {
        return;
    }
    CQMessageParameterSet targets(connection);
    sender->Send(&targets, kReplySendBudgetMs, nullptr, nullptr, kReplySendBudgetMs);
}

// Receives the reply lists of one send. Runs on the channel's reader thread:
// recording the replies only sets an event, and the acknowledgment is
// written without waiting for the broker, so the waiting call wakes without
// a hand-off to a delivery thread.
struct CallReplyReceiver final : ornmsg::IOrnMsgReceiver, ornmsg::IOrnMsgInlineCallbacks {
    // Reply lists of other sends can arrive at the same address, since the client listens under
    // its own id; this id picks out the ones that belong here.
    GUID callId{};
    CQMessageCallState* state = nullptr;
    ornmsg::IOrnMsgChannel* channel = nullptr;

    void OnMessage(std::uint32_t, const GUID* sender, const ornmsg::ConstBytes* bytes) override
    {
        CQWireReplyList list;
        // A blob that does not decode, or one for another call, is neither recorded nor
        // acknowledged.
        if (OrnFailed(WireDeserializeFromBlob(list, bytes->data, bytes->size)) || list.callId != callId) {
            return;
        }
        // The reader thread has no one to tell: a list that cannot be kept
        // is as one never received, and the call's wait ends by its budget.
        (void)state->AddReplies(*sender, list);
        if (*sender != *channel->GetConnectionId()) {
            Acknowledge(channel, callId, list.replierAddress, *sender);
        }
    }
};

// Runs on the monitor's reader thread: its address question is answered from
// the monitor's own table there, and marking a connection only sets an
// event, so a change of any connection costs no question to the broker.
struct CallConnectionSink final : ornmsg::IOrnMsgConnectionSink, ornmsg::IOrnMsgInlineCallbacks {
    std::uint32_t targetAddress = 0;
    CQMessageCallState* state = nullptr;
    ornmsg::IOrnMsgChannelMonitor* monitor = nullptr;
    CQMsgEvent stop{true, false}; // aborts the sink's own monitor queries

    // A connection that stays up but no longer lists the target address cannot be expected to
    // answer, so it counts as gone and Wait need not spend its budget on it. Marking a connection
    // nobody expects does no harm, because Wait looks up expected ids only.
    void OnConnectionChanged(const GUID* connection) override
    {
        std::vector<std::uint32_t> addresses;
        // The query has no time limit; the stop event is what ends it when Send unwinds. A failed
        // query leaves the connection as it was.
        if (OrnSucceeded(monitor->GetConnectionAddresses(connection, addresses, kNoBudgetLimit, &stop)) &&
            std::find(addresses.begin(), addresses.end(), targetAddress) == addresses.end()) {
            state->MarkConnectionGone(*connection);
        }
    }
    void OnConnectionGone(const GUID* connection) override { state->MarkConnectionGone(*connection); }
};

// After a close no further reply can arrive, so the cancel ends the wait with ChannelClosed
// instead of letting the budget run out.
struct CallChannelSink final : ornmsg::IOrnMsgChannelSink, ornmsg::IOrnMsgInlineCallbacks {
    CQMessageCallState* state = nullptr;
    void OnChannelClosed() override { state->Cancel(); }
};

} // namespace

OrnCode CQMessageCall::Create(IQMessageCall** out, std::uint32_t targetAddress, std::uint32_t ownClientId,
                              ornmsg::IOrnMsgChannel* channel, ornmsg::IOrnMsgChannelMonitor* monitor,
                              IQStreamingCallRegistry* registry, IOrnRefCounted* registryOwner, OrnLogger* logger,
                              std::atomic<std::uint32_t>* counter)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    auto* c = new (std::nothrow)
        CQMessageCall(targetAddress, ownClientId, channel, monitor, registry, registryOwner, logger, counter);
    if (c == nullptr) {
        return rc::OutOfMemory;
    }
    // Released only once the new call exists, so a failed Create leaves the caller's pointer
    // alone. The slot must hold null or a reference of its own on entry.
    ReleaseInterfacePtr(*out);
    *out = c;
    return rc::Ok;
}

// The registry is kept as a plain pointer and the reference is taken on registryOwner beside it.
// Logger and counter are borrowed and must outlive the call; the destructor still writes to the
// counter.
CQMessageCall::CQMessageCall(std::uint32_t targetAddress, std::uint32_t ownClientId, ornmsg::IOrnMsgChannel* channel,
                             ornmsg::IOrnMsgChannelMonitor* monitor, IQStreamingCallRegistry* registry,
                             IOrnRefCounted* registryOwner, OrnLogger* logger, std::atomic<std::uint32_t>* counter)
    : m_counter(counter), m_logger(logger), m_targetAddress(targetAddress), m_ownClientId(ownClientId), m_registry(registry),
      m_registryOwner(OrnPtr<IOrnRefCounted>::Share(registryOwner)),
      m_channel(OrnPtr<ornmsg::IOrnMsgChannel>::Share(channel)),
      m_monitor(OrnPtr<ornmsg::IOrnMsgChannelMonitor>::Share(monitor))
{
    if (m_counter != nullptr) {
        m_counter->fetch_add(1);
    }
}

CQMessageCall::~CQMessageCall()
{
    if (m_counter != nullptr) {
        m_counter->fetch_sub(1);
    }
}

OrnCode CQMessageCall::SetPayload(ornmsg::ConstBytes bytes)
{
    // Null data is accepted only together with size zero.
    if (bytes.data == nullptr && bytes.size != 0) {
        return rc::BadArgument;
    }
    std::lock_guard<std::mutex> g(m_lock);
    return m_payload.Assign(static_cast<const std::uint8_t*>(bytes.data), bytes.size);
}

OrnCode CQMessageCall::SetOption(std::uint32_t option)
{
    // Payload and option are set under separate holds of the lock, so a send running on another
    // thread may pair a new payload with the old option.
    std::lock_guard<std::mutex> g(m_lock);
    m_option = option;
    return rc::Ok;
}

OrnCode CQMessageCall::Prepare(bool collect, GUID& callId, OrnPtr<ornmsg::IOrnMsgSender>& sender)
{
    CQWireMessage request;
    OrnCode code = MsgCreateCallId(request.callId);
    if (OrnFailed(code)) {
        return code;
    }
    request.replyAddress = m_ownClientId;
    request.mode = collect;
    code = m_channel->CreateSender(sender.Put(), m_targetAddress);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, m_targetAddress, OrnLogResult{code});
        return code;
    }
    {
        // The lock covers just the copy of the payload and the option; encoding then works on the
        // copy, so a setter is not held up by it.
        std::lock_guard<std::mutex> g(m_lock);
        code = request.payload.Assign(m_payload);
        // Zero means no option was chosen, and the sender is then left at its default.
        if (OrnSucceeded(code) && m_option != 0) {
            code = sender->SetOption(m_option);
        }
    }
    if (OrnSucceeded(code)) {
        code = EncodeToSender(sender.Get(), request);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, m_targetAddress, OrnLogResult{code});
    }
    callId = request.callId;
    return code;
}

OrnCode CQMessageCall::Send(ornmsg::IOrnMsgTargets* targets, QueuedMessageVector* answers, GuidVector* silent,
                            std::uint32_t budget, MsgAbort* abort, std::uint32_t sendTimeout)
{
    const std::uint32_t t0 = MsgGetTimestamp();
    // Each step below gets what is left of one budget counted from t0, so a slow Listen shortens
    // the later wait instead of lengthening the whole send.
    auto remaining = [&] { return MsgRemainingBudget(budget, t0, MsgGetTimestamp()); };
    GUID callId{};
    OrnPtr<ornmsg::IOrnMsgSender> sender;
    OrnCode code = Prepare(true, callId, sender);
    if (OrnFailed(code)) {
        return code;
    }
    CQMessageCallState* s = nullptr;
    ORN_RETURN_IF_FAILED_LOG(m_logger, CQMessageCallState::Create(&s, m_logger));
    OrnPtr<CQMessageCallState> state = OrnPtr<CQMessageCallState>::Adopt(s);

    // The callbacks live during this send only: each registration's release
    // below waits for its callbacks in flight.
    CallConnectionSink connectionSink;
    connectionSink.targetAddress = m_targetAddress;
    connectionSink.state = s;
    connectionSink.monitor = m_monitor.Get();
    CallReplyReceiver receiver;
    receiver.callId = callId;
    receiver.state = s;
    receiver.channel = m_channel.Get();
    CallChannelSink channelSink;
    channelSink.state = s;
    OrnPtr<ornmsg::IOrnMsgHandle> monitorSubscription, listen, channelSubscription;
    // Declared after the sinks and the state, so it is destroyed before them on every return path.
    // The stop event must come first: a monitor query in flight has no time limit, and releasing
    // the monitor subscription would wait for it.
    struct Cleanup {
        CallConnectionSink& sink;
        OrnPtr<ornmsg::IOrnMsgHandle>& a;
        OrnPtr<ornmsg::IOrnMsgHandle>& b;
        OrnPtr<ornmsg::IOrnMsgHandle>& c;
        ~Cleanup()
        {
            sink.stop.Set();
            b = nullptr;
            c = nullptr;
            a = nullptr;
        }
    } cleanup{connectionSink, monitorSubscription, listen, channelSubscription};

    // All three registrations precede the send. A reply or a departure that comes before Wait
    // starts is then already recorded in the state; sending first could lose a fast reply.
    code = m_monitor->Subscribe(&connectionSink, monitorSubscription.Put());
    if (OrnSucceeded(code)) {
        code = m_channel->Listen(m_ownClientId, &receiver, listen.Put(), remaining(), abort);
    }
    if (OrnSucceeded(code)) {
        code = m_channel->Subscribe(&channelSink, channelSubscription.Put());
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, m_targetAddress, OrnLogResult{code});
        return code;
    }
    std::vector<GUID> delivered;
    code = sender->Send(targets, remaining(), &delivered, abort, sendTimeout);
    std::vector<GUID> present;
    if (OrnSucceeded(code)) {
        code = m_monitor->ListConnections(present, remaining(), abort);
    }
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, m_targetAddress, OrnLogResult{code});
        return code;
    }
    CQMessageCallState::ConnectionSet expected;
    for (const GUID& id : delivered) {
        // Sorts each delivered id into expected or silent. If A, B and C received the request, A
        // lists the target address, B is present without it and C has left, then expected becomes
        // {A} and silent gets B and C.
        bool listens = false;
        if (std::find(present.begin(), present.end(), id) != present.end()) {
            std::vector<std::uint32_t> addresses;
            const std::int32_t looked = m_monitor->GetConnectionAddresses(&id, addresses, remaining(), abort);
            // A failed look-up counts as not listening, so one connection's trouble does not fail
            // the whole send.
            if (OrnFailed(looked)) {
                ORN_LOG_WARNING(m_logger, OrnLogResult{looked});
            }
            listens = OrnSucceeded(looked) &&
                      std::find(addresses.begin(), addresses.end(), m_targetAddress) != addresses.end();
        }
        if (listens) {
            try {
                expected.insert(id);
            } catch (const std::bad_alloc&) {
                return rc::OutOfMemory;
            }
        } else if (silent != nullptr && OrnFailed(code = silent->PushBack(id))) {
            return code;
        }
    }
    // An abort that came while the connections were being looked up can
    // make those look-ups fail; report it as the abort it is rather than
    // waiting for a smaller set of connections.
    if (abort != nullptr && abort->IsSet()) {
        ORN_LOG_WARNING(m_logger, m_targetAddress, OrnLogResult{rc::CallAborted});
        return rc::CallAborted;
    }
    // Wait appends the expected connections that gave no answer to the same silent list, after
    // those found above.
    code = state->Wait(expected, answers, silent, remaining(), abort);
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, m_targetAddress, OrnLogResult{code});
    }
    return code;
}

OrnCode CQMessageCall::SendStreaming(ornmsg::IOrnMsgTargets* targets, IQStreamingReplyHandler* handler,
                                     IQStreamingCall** out, std::uint32_t budget, MsgAbort* abort,
                                     std::uint32_t sendTimeout)
{
    const std::uint32_t t0 = MsgGetTimestamp();
    auto remaining = [&] { return MsgRemainingBudget(budget, t0, MsgGetTimestamp()); };
    GUID callId{};
    OrnPtr<ornmsg::IOrnMsgSender> sender;
    OrnCode code = Prepare(false, callId, sender);
    if (OrnFailed(code)) {
        return code;
    }
    IQStreamingCall* c = nullptr;
    // Registered before the request goes out, so that the call id is known by the time the first
    // answer can arrive.
    code = m_registry->RegisterStreamingCall(&c, handler, callId, m_targetAddress, remaining(), abort);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, m_targetAddress, OrnLogResult{code});
        return code;
    }
    OrnPtr<IQStreamingCall> call = OrnPtr<IQStreamingCall>::Adopt(c);
    std::vector<GUID> delivered;
    code = sender->Send(targets, remaining(), &delivered, abort, sendTimeout);
    GuidVector deliveredIds;
    if (OrnSucceeded(code)) {
        // Unlike in Send, the delivered ids are passed on without checking which connections
        // listen on the address.
        code = deliveredIds.Assign(delivered.data(), delivered.size());
    }
    if (OrnSucceeded(code)) {
        code = call->Start(deliveredIds, remaining(), abort);
    }
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, m_targetAddress, OrnLogResult{code});
        // The call is registered by now, so dropping the local reference is not enough on failure;
        // it has to be given up explicitly.
        call->Abandon();
        return code;
    }
    // Detach hands the reference to the caller. Without an out slot the local reference is dropped
    // on return.
    if (out != nullptr) {
        ReleaseInterfacePtr(*out);
        *out = call.Detach();
    }
    return rc::Ok;
}
