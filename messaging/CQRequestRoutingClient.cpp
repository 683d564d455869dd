/*
 * Turns messages arriving on a dispatcher channel into handler calls, sends the answers back, and
 * creates the calls that go the other way. A registration finds or creates the handler list and
 * listen of its address. A message for that address reaches OnRequestMessage, which decodes it,
 * looks up the list and lets DispatchCollect or DispatchStream run the handlers and answer through
 * SendTo. The handler map and the streaming calls have a lock each, and neither is held while
 * handlers run. One stop event, shared with the peer monitors, cuts their acknowledgment waits
 * short.
 */
#include "messaging/CQRequestRoutingClient.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "messaging/CQMessageCall.h"
#include "messaging/CQMessageParameterSet.h"
#include "messaging/CQMessagePeerMonitor.h"
#include "messaging/CQStreamingCall.h"
#include "messaging/CQWireRecords.h"

#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{4A7E1C93-B25D-4F60-8D1A-6E3F92C05B74}";

namespace {

const ComponentDescriptor kDispatcherComponent{u"Framework", u"1", u"ornmsgdispa", &ornmsg::kIidOrnMsgDispatcher};

// What RegisterRequestHandler hands out; its last release removes the
// handler, and the address's listen with the last handler.
class CQRegistrationHandle final : public OrnRefCounted<IOrnRefCounted> {
public:
    // The count goes up at construction, not in Attach, so a handle whose Attach fails is counted
    // too and the destructor can subtract unconditionally. Owner and handler are plain pointers;
    // no count is taken here.
    CQRegistrationHandle(CQRequestRoutingClient* owner, std::uint32_t address, IQRequestHandler* handler,
                         std::atomic<std::uint32_t>* counter)
        : m_owner(owner), m_address(address), m_handler(handler), m_counter(counter)
    {
        m_counter->fetch_add(1);
    }

    // Adds the handler to the list and keeps the resulting registration. Only success sets
    // m_registered, so a handle that never attached skips OnRegistrationClosed when it is
    // destroyed.
    OrnCode Attach(IQRequestHandlerList* list)
    {
        m_list = OrnPtr<IQRequestHandlerList>::Share(list);
        CQHandlerRegistration* r = nullptr;
        const OrnCode code = list->AddHandler(&r, m_handler);
        if (OrnSucceeded(code)) {
            m_registration = OrnPtr<CQHandlerRegistration>::Adopt(r);
            m_registered = true;
        }
        return code;
    }

private:
    ~CQRegistrationHandle() override
    {
        // This has to precede the release of the registration: OnRegistrationClosed recognises the
        // last handler by counting the list while this one is still in it.
        if (m_registered) {
            // The registration counts the client, so it is still alive here.
            m_owner->OnRegistrationClosed(m_address, m_handler);
        }
        // Releasing the registration takes the handler out of the list, which can wait for
        // dispatches in flight; the list reference is dropped only afterwards.
        m_registration = nullptr;
        m_list = nullptr;
        m_counter->fetch_sub(1);
    }

    CQRequestRoutingClient* m_owner;
    std::uint32_t m_address;
    IQRequestHandler* m_handler;
    std::atomic<std::uint32_t>* m_counter;
    bool m_registered = false;
    OrnPtr<IQRequestHandlerList> m_list;
    OrnPtr<CQHandlerRegistration> m_registration;
};

} // namespace

OrnCode CQRequestRoutingClient::CreateClient(IQRequestRoutingClient** out, ornmsg::IOrnMsgChannel* channel,
                                             OrnLogger* logger, std::uint32_t clientId)
{
    return CreateWithOptions(out, channel, nullptr, logger, clientId);
}

// Hands the client out only once Initialize has succeeded. On failure *out keeps its old value; on
// success the old pointer goes to ReleaseInterfacePtr, so the caller must have initialised it.
OrnCode CQRequestRoutingClient::CreateWithOptions(IQRequestRoutingClient** out, ornmsg::IOrnMsgChannel* channel,
                                                  ornmsg::IOrnMsgDispatcher* dispatcher, OrnLogger* logger,
                                                  std::uint32_t clientId)
{
    if (out == nullptr || channel == nullptr) {
        return rc::BadArgument;
    }
    auto* c = new (std::nothrow) CQRequestRoutingClient(channel, dispatcher, logger, clientId);
    if (c == nullptr) {
        return rc::OutOfMemory;
    }
    // A null name becomes an empty string, because constructing a std::u16string from a null
    // pointer is undefined.
    const char16_t* name = channel->GetName();
    const OrnCode code = c->Initialize(name != nullptr ? std::u16string(name) : std::u16string());
    if (OrnFailed(code)) {
        // A client whose Initialize failed is destroyed through Release as well, so the destructor
        // has to cope with a monitor or dispatcher that was never set.
        c->Release();
        return code;
    }
    ReleaseInterfacePtr(*out);
    *out = c;
    return rc::Ok;
}

CQRequestRoutingClient::CQRequestRoutingClient(ornmsg::IOrnMsgChannel* channel, ornmsg::IOrnMsgDispatcher* dispatcher,
                                               OrnLogger* logger, std::uint32_t clientId)
    : m_logger(logger), m_clientId(clientId), m_dispatcher(OrnPtr<ornmsg::IOrnMsgDispatcher>::Share(dispatcher)),
      m_channel(OrnPtr<ornmsg::IOrnMsgChannel>::Share(channel))
{
    // The receiver is what every Listen call is given, and it forwards to the client through this
    // uncounted pointer, so it is set before a registration can happen.
    m_receiver.self = this;
}

OrnCode CQRequestRoutingClient::Initialize(const std::u16string& name)
{
    // Client ids lie strictly below kFirstMessageAddress; an id equal to it is refused too.
    if (m_clientId >= kFirstMessageAddress) {
        ORN_LOG_ERROR(m_logger, m_clientId);
        return rc::BadArgument;
    }
    if (!m_dispatcher) {
        // The component "ornmsgdispa", through the module's verifying object
        // factory like every framework component.
        CQTracedObjectFactory* factory = nullptr;
        OrnCode code = CreateObjectFactory(&factory);
        if (OrnFailed(code)) {
            return code;
        }
        m_objectFactory = OrnPtr<CQTracedObjectFactory>::Adopt(factory);
        // The descriptor carries the interface id of IOrnMsgDispatcher, the type m_dispatcher
        // points to. The cast to void** relies on that match, so the two must change together.
        code = m_objectFactory->CreateObject(kDispatcherComponent, reinterpret_cast<void**>(m_dispatcher.Put()));
        if (OrnFailed(code)) {
            ORN_LOG_WARNING(m_logger, OrnLogResult{code});
            // The caller sees one general code for a failed dispatcher step; the underlying code
            // is found only in the log.
            return rc::DispatcherStepFailed;
        }
    }
    const std::int32_t code = m_dispatcher->OpenChannelMonitor(m_monitor.Put(), name.data(), name.size());
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return rc::DispatcherStepFailed;
    }
    return rc::Ok;
}

// Releases what the client holds in a fixed order: streaming calls, handler entries, then channel,
// monitor, dispatcher and factory. Doing it in the body keeps the counters, the stop event and the
// receiver alive meanwhile; they are declared later, so member destruction alone would end them
// first.
CQRequestRoutingClient::~CQRequestRoutingClient()
{
    {
        // The calls are swapped out under the lock and released after it, last one first, so
        // nothing a release triggers runs with m_callsLock held.
        std::vector<OrnPtr<IQStreamingCall>> calls;
        {
            std::lock_guard<std::mutex> g(m_callsLock);
            calls.swap(m_streamingCalls);
        }
        while (!calls.empty()) {
            calls.pop_back();
        }
    }
    std::map<std::uint32_t, Entry> handlers;
    {
        std::lock_guard<std::mutex> g(m_mapLock);
        handlers.swap(m_handlers);
    }
    // Entry declares listen after list, so each entry releases its listen handle before its list.
    // The map lock is free by now, which matters because a request in progress may need it to
    // finish.
    handlers.clear();
    m_channel = nullptr;
    m_monitor = nullptr;
    m_dispatcher = nullptr;
    m_objectFactory = nullptr;
}

// This and the next four methods forward to the channel without a null check: CreateWithOptions
// refuses a null channel, and m_channel is cleared only in the destructor.
const GUID* CQRequestRoutingClient::GetConnectionId() { return m_channel->GetConnectionId(); }

std::int32_t CQRequestRoutingClient::ReservedSlot5() { return m_channel->ReservedSlot5(); }

const char16_t* CQRequestRoutingClient::GetName() { return m_channel->GetName(); }

std::int32_t CQRequestRoutingClient::ReservedSlot7() { return m_channel->ReservedSlot7(); }

std::int32_t CQRequestRoutingClient::Subscribe(ornmsg::IOrnMsgChannelSink* sink, ornmsg::IOrnMsgHandle** out)
{
    return m_channel->Subscribe(sink, out);
}

OrnCode CQRequestRoutingClient::CreateObjectFactory(CQTracedObjectFactory** out)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    *out = nullptr;
    return CreateTracedObjectFactory(out, m_logger);
}

OrnCode CQRequestRoutingClient::CreateHandlerList(IQRequestHandlerList** out)
{
    CQRequestHandlerList* list = nullptr;
    // The list gets the client as a weak owner. A counted one would form a cycle, since the
    // client's map holds the list, and neither would ever be destroyed.
    const OrnCode code = CQRequestHandlerList::Create(&list, this, true, m_logger);
    if (OrnSucceeded(code)) {
        *out = list;
    }
    return code;
}

// Each peer monitor was given a pointer to this event, and OnRequestMessage tests it before making
// a new one. Nothing in this class clears it, so the effect lasts.
void CQRequestRoutingClient::CancelAcknowledgmentWaits() { m_stopping.Set(); }

// Finds or creates the entry for the address, then attaches a new handle to its list. Only the
// first handler of an address calls Listen, so the budget and abort of later registrations go
// unused.
OrnCode CQRequestRoutingClient::RegisterRequestHandler(std::uint32_t address, IQRequestHandler* handler,
                                                       IOrnRefCounted** out, std::uint32_t budget, MsgAbort* abort)
{
    if (address == m_clientId || out == nullptr) {
        ORN_LOG_ERROR(m_logger, address);
        return rc::BadArgument;
    }
    auto* handle = new (std::nothrow) CQRegistrationHandle(this, address, handler, &m_liveRegistrations);
    if (handle == nullptr) {
        return rc::OutOfMemory;
    }
    // Declared before the lock guard, so on an early return the guard unlocks first and the handle
    // is destroyed afterwards, without m_mapLock held.
    OrnPtr<CQRegistrationHandle> holder = OrnPtr<CQRegistrationHandle>::Adopt(handle);
    // Held from the lookup through Attach, so no closing registration can erase the entry in
    // between.
    std::lock_guard<std::mutex> g(m_mapLock);
    auto it = m_handlers.find(address);
    if (it == m_handlers.end()) {
        Entry entry;
        OrnCode code = CreateHandlerList(entry.list.Put());
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, address, OrnLogResult{code});
            return code;
        }
        // Requests can arrive as soon as this succeeds, before the entry is in the map.
        // OnRequestMessage then blocks on m_mapLock until the handler is attached, instead of
        // finding no list.
        code = m_channel->Listen(address, &m_receiver, entry.listen.Put(), budget, abort);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, address, OrnLogResult{code});
            return rc::DispatcherStepFailed;
        }
        try {
            it = m_handlers.emplace(address, std::move(entry)).first;
        } catch (const std::bad_alloc&) {
            ORN_LOG_ERROR(m_logger, address, OrnLogResult{rc::OutOfMemory});
            return rc::OutOfMemory;
        }
    }
    const OrnCode attached = handle->Attach(it->second.list.Get());
    if (OrnFailed(attached)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{attached});
        return rc::DispatcherStepFailed;
    }
    ReleaseInterfacePtr(*out);
    *out = holder.Detach();
    return rc::Ok;
}

// Drops the address's entry and its listen when the closing handler is the only one left in the
// list.
void CQRequestRoutingClient::OnRegistrationClosed(std::uint32_t address, IQRequestHandler* /*handler*/)
{
    // Takes over the listen handle so that it outlives the guard's scope. Releasing it under
    // m_mapLock could deadlock, as a request being answered may itself be waiting for that lock.
    OrnPtr<ornmsg::IOrnMsgHandle> listen;
    {
        std::lock_guard<std::mutex> g(m_mapLock);
        auto it = m_handlers.find(address);
        if (it == m_handlers.end()) {
            return;
        }
        CQHandlerListSnapshot* snapshot = nullptr;
        const OrnCode code = it->second.list->Snapshot(&snapshot);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, address, OrnLogResult{code});
            return;
        }
        // The closing handler is still counted: with two handlers the size is 2 and the entry
        // stays, with one it is 1 and the entry goes.
        const bool last = snapshot->GetHandlers().size() == 1;
        // Gives up the shared hold on the list's lock, which the handle's removal of its
        // registration needs exclusively next.
        snapshot->Release();
        if (last) {
            listen = std::move(it->second.listen);
            m_handlers.erase(it);
        }
    }
    // Outside the map lock: this waits for requests still being answered.
    listen = nullptr;
}

OrnCode CQRequestRoutingClient::CreateCall(IQMessageCall** out, std::uint32_t address)
{
    if (address == m_clientId) {
        ORN_LOG_ERROR(m_logger, address);
        return rc::BadArgument;
    }
    // The call receives the client as its streaming registry, which is how it can reach the
    // private RegisterStreamingCall.
    const OrnCode code = CQMessageCall::Create(out, address, m_clientId, m_channel.Get(), m_monitor.Get(),
                                               static_cast<IQStreamingCallRegistry*>(this), this, m_logger,
                                               &m_liveCalls);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return rc::DispatcherStepFailed;
    }
    return code;
}

// Creates a streaming call, stores one reference in m_streamingCalls and gives the caller another.
// Finished calls are swept out here, so they stay listed until the next registration or the
// client's destruction.
OrnCode CQRequestRoutingClient::RegisterStreamingCall(IQStreamingCall** out, IQStreamingReplyHandler* handler,
                                                      const GUID& callId, std::uint32_t targetAddress,
                                                      std::uint32_t budget, MsgAbort* abort)
{
    IQStreamingCall* call = nullptr;
    ORN_RETURN_IF_FAILED_LOG(m_logger,
                             CQStreamingCall::Create(&call, handler, m_channel.Get(), m_monitor.Get(), callId,
                                                     targetAddress, m_clientId, m_logger,
                                                     &m_liveStreamingCalls, budget, abort));
    OrnPtr<IQStreamingCall> held = OrnPtr<IQStreamingCall>::Adopt(call);
    // Declared outside the locked scope, so the swept calls are released after unlocking even when
    // the function returns early.
    std::vector<OrnPtr<IQStreamingCall>> finished;
    {
        std::lock_guard<std::mutex> g(m_callsLock);
        // Walking backwards keeps erase harmless to the loop: it shifts only elements already
        // checked. With three calls i takes 2, 1, 0, and the test ends the loop before a wrapped
        // index is used.
        for (std::size_t i = m_streamingCalls.size(); i-- > 0;) {
            if (m_streamingCalls[i]->IsFinished()) {
                finished.push_back(std::move(m_streamingCalls[i]));
                m_streamingCalls.erase(m_streamingCalls.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        try {
            // Copies the pointer, so held still owns a reference for the caller. If the vector
            // cannot grow, held releases the new call on return.
            m_streamingCalls.push_back(held);
        } catch (const std::bad_alloc&) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
            return rc::OutOfMemory;
        }
    }
    // Finished calls are released outside the lock.
    finished.clear();
    ReleaseInterfacePtr(*out);
    *out = held.Detach();
    return rc::Ok;
}

// Counts the stored calls, including finished ones that no later registration has swept out yet.
std::size_t CQRequestRoutingClient::LiveStreamingCallsForTesting()
{
    std::lock_guard<std::mutex> g(m_callsLock);
    return m_streamingCalls.size();
}

// Entry point for incoming requests, called through RequestReceiver. It answers on the calling
// thread and returns only after the handlers have run and any acknowledgment wait has ended.
void CQRequestRoutingClient::OnRequestMessage(std::uint32_t address, const GUID* sender,
                                              const ornmsg::ConstBytes* bytes)
{
    CQWireMessage request;
    const OrnCode decoded = WireDeserializeFromBlob(request, bytes->data, bytes->size);
    // An undecodable message gets no answer, because the call id and reply address would have to
    // come from the message itself.
    if (OrnFailed(decoded)) {
        ORN_LOG_ERROR(m_logger, address, OrnLogResult{decoded});
        return;
    }
    // A counted copy taken under the lock: the handlers run without m_mapLock, and the list
    // survives even if its entry is erased meanwhile.
    OrnPtr<IQRequestHandlerList> list;
    {
        std::lock_guard<std::mutex> g(m_mapLock);
        auto it = m_handlers.find(address);
        if (it != m_handlers.end()) {
            list = it->second.list;
        }
    }
    if (!list) {
        // The address's last handler went while the request was on its way:
        // the requester learns that nobody handled it, not a success.
        ORN_LOG_WARNING(m_logger, address);
        AnswerUnhandled(*sender, request);
        return;
    }
    // Stays empty for a request from the client's own connection, which is therefore answered
    // without an acknowledgment wait. Otherwise it is created before the dispatch, so it already
    // exists when the first answer is sent.
    OrnPtr<CQMessagePeerMonitor> monitor;
    // Once the stop began, a request is answered with no wait for its
    // acknowledgment; a wait in progress ends when the stop begins.
    if (*sender != *m_channel->GetConnectionId() && !m_stopping.IsSet()) {
        CQMessagePeerMonitor* m = nullptr;
        // Without a monitor the request is still answered, with no wait for
        // the acknowledgment.
        const OrnCode code =
            CQMessagePeerMonitor::Create(&m, m_channel.Get(), m_monitor.Get(), request.callId, *sender,
                                         request.replyAddress, m_clientId, m_logger, kNoBudgetLimit, &m_stopping);
        if (OrnSucceeded(code)) {
            monitor = OrnPtr<CQMessagePeerMonitor>::Adopt(m);
        } else {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        }
    }
    // Both paths release their snapshot before returning, so the list's lock is no longer held
    // when the acknowledgment wait begins.
    if (request.mode) {
        DispatchCollect(list.Get(), address, *sender, request);
    } else {
        DispatchStream(list.Get(), address, *sender, request);
    }
    // The monitor's release waits (bounded) for the requester's acknowledgment.
    monitor = nullptr;
    list = nullptr;
}

// Answers in the shape the requester's mode expects: a reply list with a single entry in collect
// mode, a single delivery in stream mode.
void CQRequestRoutingClient::AnswerUnhandled(const GUID& sender, const CQWireMessage& request)
{
    ByteVector bytes;
    OrnCode code = rc::Ok;
    if (request.mode) {
        CQWireReplyList replies;
        replies.callId = request.callId;
        replies.replierAddress = m_clientId;
        TaggedBlob entry;
        entry.tag = static_cast<std::uint32_t>(rc::NotImplemented);
        code = replies.replies.PushBackSwap(entry);
        if (OrnSucceeded(code)) {
            code = WireSerializeToBlob(replies, bytes);
        }
    } else {
        CQWireDelivery delivery;
        delivery.callId = request.callId;
        // This is the only delivery for the request, so it must also be the one marked last.
        delivery.isLast = true;
        delivery.replierAddress = m_clientId;
        delivery.result = static_cast<std::uint32_t>(rc::NotImplemented);
        code = WireSerializeToBlob(delivery, bytes);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return;
    }
    SendTo(sender, request.replyAddress, bytes);
}

// Sends the bytes to one connection at the given address. Each step runs only if the one before
// succeeded, so the single log entry at the end names the first failure. Callers get no result.
void CQRequestRoutingClient::SendTo(const GUID& connection, std::uint32_t address, const ByteVector& bytes)
{
    OrnPtr<ornmsg::IOrnMsgSender> sender;
    OrnCode code = m_channel->CreateSender(sender.Put(), address);
    if (OrnSucceeded(code)) {
        code = sender->SetPayload({bytes.Data(), bytes.Size()});
    }
    if (OrnSucceeded(code)) {
        CQMessageParameterSet targets(connection);
        code = sender->Send(&targets, kReplySendBudgetMs, nullptr, nullptr, kReplySendBudgetMs);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, address, OrnLogResult{code});
    }
}

// Runs all handlers first and sends one combined reply afterwards. ForEachHandler has released the
// snapshot by then, so a slow send does not hold up the removal of handlers.
void CQRequestRoutingClient::DispatchCollect(IQRequestHandlerList* list, std::uint32_t address, const GUID& sender,
                                             const CQWireMessage& request)
{
    CQWireReplyList replies;
    replies.callId = request.callId;
    replies.replierAddress = m_clientId;
    const ornmsg::ConstBytes payload{request.payload.Data(), request.payload.Size()};
    std::size_t called = 0;
    // A failed snapshot calls no handler and is answered as unhandled below.
    (void)ForEachHandler(list, [&](IQRequestHandler* h) {
        // Counts handlers run, not replies stored. If three run and one reply cannot be added,
        // called is 3, the list carries two replies, and the request still counts as handled.
        ++called;
        TaggedBlob entry;
        h->Handle(address, &sender, &payload, &entry.tag, &entry.bytes);
        // A failed growth loses this entry only.
        const OrnCode grown = replies.replies.PushBackSwap(entry);
        if (OrnFailed(grown)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{grown});
        }
    });
    if (called == 0) {
        // The list's last handler left (or its snapshot failed): not handled.
        AnswerUnhandled(sender, request);
        return;
    }
    ByteVector bytes;
    const OrnCode encoded = WireSerializeToBlob(replies, bytes);
    if (OrnFailed(encoded)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{encoded});
        return;
    }
    SendTo(sender, request.replyAddress, bytes);
}

// Sends one delivery after each handler, in list order. The snapshot is held across the sends as
// well, so removing a handler from another thread waits for the whole loop.
void CQRequestRoutingClient::DispatchStream(IQRequestHandlerList* list, std::uint32_t address, const GUID& sender,
                                            const CQWireMessage& request)
{
    CQHandlerListSnapshot* snapshot = nullptr;
    const OrnCode code = list->Snapshot(&snapshot);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, address, OrnLogResult{code});
        AnswerUnhandled(sender, request);
        return;
    }
    OrnPtr<CQHandlerListSnapshot> held = OrnPtr<CQHandlerListSnapshot>::Adopt(snapshot);
    // A reference into the snapshot, valid only as long as held keeps it alive.
    const auto& handlers = held->GetHandlers();
    if (handlers.empty()) {
        AnswerUnhandled(sender, request);
        return;
    }
    const ornmsg::ConstBytes payload{request.payload.Data(), request.payload.Size()};
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        CQWireDelivery delivery;
        delivery.callId = request.callId;
        // With three handlers, i = 0 compares 1 with 3 and gives false; i = 2 compares 3 with 3
        // and marks the last delivery.
        delivery.isLast = i + 1 == handlers.size();
        delivery.replierAddress = m_clientId;
        handlers[i]->Handle(address, &sender, &payload, &delivery.result, &delivery.bytes);
        ByteVector bytes;
        const OrnCode encoded = WireSerializeToBlob(delivery, bytes);
        if (OrnFailed(encoded)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{encoded});
            continue;
        }
        SendTo(sender, request.replyAddress, bytes);
    }
}
