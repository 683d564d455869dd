/*
 * Opens one named channel and ties outgoing messages and local subscribers to it. Connect comes
 * first, since sending and subscribing are refused without what it opens. Notifications leave
 * through a plain sender, requests through a call whose replies are read back into the message.
 * For incoming traffic, Subscribe registers the router for an id and keeps that id's subscribers
 * in a registry, from which the snapshot methods build their lists. m_lock guards the maps and the
 * shutdown flag; m_channelEventsLock serialises the setup of channel events and is taken first
 * where both are needed.
 */
#include "messaging/CQMessageDispatchClient.h"

#include "base/containers/VectorBufferTraits.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "messaging/CQMessageParameterSet.h"
#include "messaging/HostMessageIds.h"
#include "messaging/IQChannelEventListener.h"

static constexpr char16_t kOrnLogFileId[] = u"{2D7A9C35-E14B-4F60-8B2E-7C5A0D3F9B16}";

namespace {

constexpr char16_t kChannelName[] = u"Qev";
const ComponentDescriptor kDispatcherComponent{u"Framework", u"1", u"ornmsgdispa", &ornmsg::kIidOrnMsgDispatcher};
constexpr std::uint32_t kAnyQualifier = 0xFFFFFFFFu;

// Serialises the message's payload onto `out` (a sender or a call; an empty
// payload sets none), sets a non-zero option word and names the targets:
// the connection given, or else the pair of the message's target peer.
template <class Outgoing>
OrnCode PrepareOutgoing(IQHostMessage& message, const GUID* connection, Outgoing& out,
                        CQMessageParameterSet& targets)
{
    ByteVector payload;
    OrnCode code = message.SerializePayload(MakeMutableBufferRef(payload));
    if (OrnSucceeded(code) && payload.Size() != 0) {
        code = out.SetPayload({payload.Data(), payload.Size()});
    }
    if (OrnFailed(code)) {
        return code;
    }
    // The result of setting the option is dropped, so a refused option does not stop the message.
    if (message.GetOptions() != 0) {
        (void)out.SetOption(message.GetOptions());
    }
    return connection != nullptr ? targets.AddConnection(*connection)
                                 : targets.AddPair(message.GetTarget(), kAnyQualifier);
}

// The maps hold plain pointers that own a reference, so clearing alone would leak the registries.
template <class Map>
void ReleaseRegistries(Map& map)
{
    for (auto& node : map) {
        ReleaseIfSet(node.value);
    }
    map.Clear();
}

} // namespace

// The loader is given a reference of its own; the factory and the logger are borrowed and must
// outlive the client.
CQMessageDispatchClient::CQMessageDispatchClient(OrnLogger* logger, CQComponentLoader* loader,
                                                 CQMessageDispatchFactory* factory)
    : m_logger(logger), m_factory(factory), m_loader(loader)
{
    m_closeSink.self = this;
    if (m_loader != nullptr) {
        m_loader->AddRef();
    }
    // A constructor cannot return a code, so the outcome is kept in m_status and Connect refuses
    // to go on if either lock failed.
    m_status = m_lock.Initialize();
    if (OrnSucceeded(m_status)) {
        m_status = m_channelEventsLock.Initialize();
    }
}

CQMessageDispatchClient::~CQMessageDispatchClient()
{
    {
        // Once the flag is set, Subscribe turns new subscribers away and the close sink stays
        // quiet. The lock is let go before the releases below, because OnChannelClosed takes it
        // and a release waiting for that callback would hang.
        OrnCriticalSectionLock lock;
        (void)lock.Acquire(m_lock);
        m_shuttingDown = true;
    }
    // The channel closes below: that is no loss to report.
    ReleaseInterfacePtr(m_closeSubscription);
    // Stopping cancels first, then waits: requests being answered end their
    // waits for acknowledgments before the releases below wait for them.
    if (m_routingClient != nullptr) {
        m_routingClient->CancelAcknowledgmentWaits();
    }
    // Stop the deliveries to the router and the broadcaster before anything
    // they use goes away.
    ReleaseInterfacePtr(m_monitorSubscription);
    ReleaseAddressRegistrations();
    ReleaseInterfacePtr(m_channelEventRegistry);
    // Goes after the monitor subscription that delivers to it, and before the monitor itself.
    delete m_broadcaster;
    m_broadcaster = nullptr;
    ReleaseInterfacePtr(m_monitor);
    ReleaseRegistries(m_requestRegistries);
    ReleaseRegistries(m_notificationRegistries);
    // The address registrations released above deliver to the router, so it can be deleted only
    // after them.
    delete m_router;
    m_router = nullptr;
    ReleaseInterfacePtr(m_routingClient);
    // The routing client was built on this channel, and the channel came from the dispatcher, so
    // they are let go in the reverse order of Connect.
    ReleaseIfSet(m_channel);
    ReleaseIfSet(m_dispatcher);
    ReleaseIfSet(m_loader);
    // Nobody to report to from a destructor.
    (void)m_channelEventsLock.Delete();
    (void)m_lock.Delete();
}

void CQMessageDispatchClient::ReleaseAddressRegistrations()
{
    OrnMap<std::uint32_t, ornmsg::IOrnMsgHandle*> listens;
    {
        OrnCriticalSectionLock lock;
        (void)lock.Acquire(m_lock);
        // The handles are moved out under the lock and released without it: a delivery in progress
        // may need the lock in the router, and a release that waits for that delivery would never
        // return.
        listens.Swap(m_listenHandles);
    }
    for (auto& node : listens) {
        ReleaseIfSet(node.value);
    }
    // Needs no lock, because the shutdown flag already keeps Subscribe from reading or adding
    // entries.
    m_routingRegistrations.Clear();
}

// Null as long as no channel is open.
const GUID* CQMessageDispatchClient::GetConnectionId()
{
    return m_channel != nullptr ? m_channel->GetConnectionId() : nullptr;
}

// Has to be called before Connect, which subscribes the close sink only if a listener is set by
// then.
void CQMessageDispatchClient::WatchChannelLoss(IQChannelLossListener* listener)
{
    m_lossListener = OrnPtr<IQChannelLossListener>::Share(listener);
}

void CQMessageDispatchClient::ChannelCloseSink::OnChannelClosed()
{
    {
        OrnCriticalSectionLock lock;
        (void)lock.Acquire(self->m_lock);
        if (self->m_shuttingDown) {
            return;
        }
    }
    ORN_LOG_ERROR(self->m_logger, OrnLogResult{rc::ChannelClosed});
    // Called after the lock is released, so the listener may call back into the client.
    self->m_lossListener->OnChannelLost(rc::ChannelClosed);
}

// Opens things in the order they need each other: the loader makes the dispatcher, the dispatcher
// opens the channel, and the routing client is built on the channel. A failure returns at that
// step and leaves what was opened before it to the destructor. The members are written without
// m_lock, so Connect must finish before other threads use the client.
OrnCode CQMessageDispatchClient::Connect(std::uint32_t a, const GUID& id, std::uint32_t b)
{
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
        return m_status;
    }
    if (m_factory == nullptr || m_loader == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument});
        return rc::BadArgument;
    }
    CQHostMessageRouter* router = nullptr;
    OrnCode code = m_factory->CreateRouter(&router, this, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    delete m_router;
    m_router = router;
    ReleaseInterfacePtr(m_dispatcher);
    ORN_RETURN_IF_FAILED_LOG(
        m_logger, m_loader->CreateObject(kDispatcherComponent, reinterpret_cast<void**>(&m_dispatcher)));
    ReleaseInterfacePtr(m_closeSubscription); // the channel it watched goes now
    ReleaseInterfacePtr(m_channel);
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_dispatcher->OpenChannel(&m_channel, kChannelName, 3, a, &id, b));
    if (m_lossListener) {
        ORN_RETURN_IF_FAILED_LOG(m_logger, m_channel->Subscribe(&m_closeSink, &m_closeSubscription));
    }
    // SendRequest and Subscribe answer NotOpened without a routing client, while SendNotification
    // needs the channel only.
    ReleaseInterfacePtr(m_routingClient);
    code = m_factory->CreateRoutingClient(&m_routingClient, m_channel, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQMessageDispatchClient::SendNotification(IQHostMessage& message, const GUID* connection)
{
    if (m_channel == nullptr) {
        ORN_LOG_ERROR(m_logger);
        return rc::NotOpened;
    }
    const std::uint32_t id = message.GetId();
    ornmsg::IOrnMsgSender* sender = nullptr;
    // The message id serves as the channel address, the same number on which Subscribe listens for
    // notifications.
    OrnCode code = m_channel->CreateSender(&sender, id);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        return code;
    }
    CQMessageParameterSet targets;
    code = PrepareOutgoing(message, connection, *sender, targets);
    if (OrnSucceeded(code)) {
        // One way: neither the receiving connections nor an abort are passed, so the message's own
        // two time limits are what bounds the send.
        code = sender->Send(&targets, message.GetTimeout(), nullptr, nullptr, message.GetSendTimeout());
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
    }
    sender->Release();
    return code;
}

OrnCode CQMessageDispatchClient::SendRequest(IQHostMessage& message, const GUID* connection,
                                             ornmsg::IOrnMsgAbort* abort)
{
    if (m_routingClient == nullptr) {
        ORN_LOG_ERROR(m_logger);
        return rc::NotOpened;
    }
    const std::uint32_t id = message.GetId();
    IQMessageCall* call = nullptr;
    OrnCode code = m_routingClient->CreateCall(&call, id);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        return code;
    }
    CQMessageParameterSet targets;
    code = PrepareOutgoing(message, connection, *call, targets);
    QueuedMessageVector replies;
    if (OrnSucceeded(code)) {
        // The null argument is the list of silent connections, so a receiver that gave no answer
        // is not reported to the caller.
        code = call->Send(&targets, &replies, nullptr, message.GetTimeout(), abort, message.GetSendTimeout());
    }
    if (OrnSucceeded(code)) {
        // Runs once per reply, not per connection: a connection that sent two replies is read
        // twice. A reply that cannot be read does not fail the request, and after a failed send
        // nothing is read into the message.
        for (const QueuedMessage& reply : replies) {
            (void)message.ReadReplies(reply);
        }
    } else {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
    }
    call->Release();
    return code;
}

OrnCode CQMessageDispatchClient::SubscribeNotification(std::uint32_t id, IQHostNotificationListener* listener,
                                                       IQSubscription** handle)
{
    // Listeners and handlers travel as integers so that both kinds share Subscribe. Whoever takes
    // one out of a registry must cast it back to exactly the interface type it had here.
    return Subscribe(id, false, reinterpret_cast<std::uintptr_t>(listener), handle);
}

OrnCode CQMessageDispatchClient::RegisterRequestHandler(std::uint32_t id, IQHostRequestHandler* handler,
                                                        IQSubscription** handle)
{
    return Subscribe(id, true, reinterpret_cast<std::uintptr_t>(handler), handle);
}

// The client's lock is never held while the channel, the routing client or
// a registry is called: those take locks of their own that their delivery
// threads hold while they call the router, which takes the client's lock.
OrnCode CQMessageDispatchClient::Subscribe(std::uint32_t id, bool request, std::uintptr_t subscriber,
                                           IQSubscription** handle)
{
    *handle = nullptr;
    // Works in three steps: check under the lock, register the address without it, then lock again
    // and repeat the checks, since another thread or the destructor may have come in between.
    bool needAddress = false;
    {
        OrnCriticalSectionLock lock;
        ORN_RETURN_IF_FAILED(lock.Acquire(m_lock));
        if (m_shuttingDown) {
            // This is a success code that comes with a null handle, so callers cannot rely on the
            // code alone to know that they are subscribed.
            return rc::SubscribedDuringDestruction;
        }
        if (m_channel == nullptr || m_routingClient == nullptr) {
            ORN_LOG_ERROR(m_logger, id, OrnLogResult{rc::NotOpened});
            return rc::NotOpened;
        }
        // A request id takes one handler for the client's whole life.
        if (request && m_requestRegistries.Find(id) != nullptr) {
            ORN_LOG_ERROR(m_logger, id, OrnLogResult{rc::AlreadyExists});
            return rc::AlreadyExists;
        }
        // The address is registered once per id. The first listener for id 7 makes the channel
        // listen; a second one finds the handle and only joins the registry. A request id can have
        // its registration but no registry if an earlier attempt failed after registering.
        needAddress = request ? !m_routingRegistrations.Contains(id) : m_listenHandles.Find(id) == nullptr;
    }

    ornmsg::IOrnMsgHandle* listen = nullptr;
    IOrnRefCounted* registration = nullptr;
    if (needAddress) {
        // Both calls run without a time limit or an abort and may block for long, one more reason
        // not to hold the lock here.
        const OrnCode code = request ? m_routingClient->RegisterRequestHandler(id, m_router, &registration,
                                                                               kNoBudgetLimit, nullptr)
                                     : m_channel->Listen(id, m_router, &listen, kNoBudgetLimit, nullptr);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
            return code;
        }
    }

    IQSubscriptionRegistry* registry = nullptr;
    OrnCode code = rc::Ok;
    {
        OrnCriticalSectionLock lock;
        code = lock.Acquire(m_lock);
        auto& registries = request ? m_requestRegistries : m_notificationRegistries;
        if (OrnSucceeded(code) && m_shuttingDown) {
            code = rc::SubscribedDuringDestruction;
        } else if (OrnSucceeded(code) && request && registries.Find(id) != nullptr) {
            code = rc::AlreadyExists; // another thread registered the id meanwhile
        }
        // Keep the address registration unless another thread made one first
        // or the client is being destroyed (its refusal is a success code, and
        // the destruction has already taken the registrations it releases).
        if (code == rc::Ok && listen != nullptr && m_listenHandles.Find(id) == nullptr) {
            std::uint32_t key = id;
            ornmsg::IOrnMsgHandle* value = listen;
            code = m_listenHandles.Insert(key, value, nullptr, nullptr);
            if (OrnSucceeded(code)) {
                listen = nullptr;
            }
        }
        if (code == rc::Ok && registration != nullptr && !m_routingRegistrations.Contains(id)) {
            // Unlike the listen handle, the local reference is released below in either case, so
            // the container has to hold one of its own.
            code = m_routingRegistrations.Insert(id, registration);
        }
        if (code == rc::Ok) {
            // Only notifications can find a registry here, as a request id that has one was
            // refused above.
            if (auto* node = registries.Find(id)) {
                registry = node->value;
            } else {
                code = request ? m_factory->CreateRequestRegistry(&registry, nullptr, m_logger)
                               : m_factory->CreateNotificationRegistry(&registry, nullptr, m_logger);
                if (OrnSucceeded(code)) {
                    code = registry->SetOwner(&m_subscriptionCounter, false);
                }
                if (OrnSucceeded(code)) {
                    std::uint32_t key = id;
                    IQSubscriptionRegistry* value = registry;
                    code = registries.Insert(key, value, nullptr, nullptr);
                }
                // A registry that could not be set up or stored is dropped, so the map holds
                // complete ones only and a later call starts afresh.
                if (OrnFailed(code)) {
                    ReleaseInterfacePtr(registry);
                }
            }
        }
    }
    // Registrations not kept (failure, or another thread's came first).
    ReleaseIfSet(listen);
    ReleaseIfSet(registration);
    // The destruction code has to be tested by name, because it passes as success while no
    // registry was picked for the Add below.
    if (OrnFailed(code) || code == rc::SubscribedDuringDestruction) {
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        }
        return code;
    }
    // Registries live as long as the client: adding outside its lock is safe.
    code = registry->Add(handle, subscriber, 0);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        return code;
    }
    ORN_LOG_INFO(m_logger, id);
    return code;
}

// The listener is added before the broadcaster is subscribed, so that it
// also hears the monitor's first notifications; nothing is called out under
// the client's lock (see Subscribe).
OrnCode CQMessageDispatchClient::SubscribeChannelEvents(IQChannelEventListener* listener, IQSubscription** handle)
{
    *handle = nullptr;
    {
        OrnCriticalSectionLock lock;
        ORN_RETURN_IF_FAILED(lock.Acquire(m_lock));
        if (m_shuttingDown) {
            return rc::SubscribedDuringDestruction;
        }
        // The dispatcher is what opens the monitor further down, so channel events need Connect
        // first, though not a subscribed address.
        if (m_dispatcher == nullptr) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::NotOpened});
            return rc::NotOpened;
        }
    }
    IQSubscriptionRegistry* registry = nullptr;
    OrnCode code = EnsureChannelEventRegistry(&registry);
    if (OrnFailed(code)) {
        return code;
    }
    // Kept in a local until the monitor is subscribed as well, so that the caller's handle stays
    // null on failure.
    IQSubscription* added = nullptr;
    ORN_RETURN_IF_FAILED_LOG(m_logger, registry->Add(&added, reinterpret_cast<std::uintptr_t>(listener), 0));
    code = EnsureMonitorSubscription();
    if (OrnFailed(code)) {
        // Undoes the Add, so a failed call leaves no listener behind.
        added->Release();
        return code;
    }
    *handle = added;
    ORN_LOG_INFO(m_logger);
    return rc::Ok;
}

OrnCode CQMessageDispatchClient::EnsureChannelEventRegistry(IQSubscriptionRegistry** registry)
{
    // Held across the whole creation, so two first subscribers cannot each make a registry.
    OrnCriticalSectionLock setup;
    OrnCode code = setup.Acquire(m_channelEventsLock);
    if (OrnFailed(code)) {
        return code;
    }
    ORN_LOG_VERBOSE(m_logger, m_channelEventRegistry != nullptr);
    if (m_channelEventRegistry == nullptr) {
        IQSubscriptionRegistry* created = nullptr;
        code = m_factory->CreateChannelEventRegistry(&created, nullptr, m_logger);
        if (OrnSucceeded(code)) {
            code = created->SetOwner(&m_subscriptionCounter, false);
        }
        if (OrnFailed(code)) {
            ReleaseIfSet(created);
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
            return code;
        }
        // Taken just to publish the pointer, since GetChannelEventSubscribers reads it under
        // m_lock alone. The test above does without it, because the setup lock keeps other writers
        // out.
        OrnCriticalSectionLock lock;
        (void)lock.Acquire(m_lock);
        m_channelEventRegistry = created;
    }
    // The registry lives as long as the client.
    *registry = m_channelEventRegistry;
    return rc::Ok;
}

OrnCode CQMessageDispatchClient::EnsureMonitorSubscription()
{
    OrnCriticalSectionLock setup;
    OrnCode code = setup.Acquire(m_channelEventsLock);
    if (OrnFailed(code)) {
        return code;
    }
    ORN_LOG_VERBOSE(m_logger, m_monitorSubscription != nullptr);
    // The subscription marks the setup as complete. If an earlier attempt failed it is still null,
    // and the steps below start over with a new broadcaster and a new monitor.
    if (m_monitorSubscription != nullptr) {
        return rc::Ok;
    }
    CQEventBroadcaster* broadcaster = nullptr;
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_factory->CreateEventBroadcaster(&broadcaster, this, m_logger));
    delete m_broadcaster; // never subscribed, or its subscription failed
    m_broadcaster = broadcaster;
    ReleaseInterfacePtr(m_monitor);
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_dispatcher->OpenChannelMonitor(&m_monitor, kChannelName, 3));
    // Only the setup lock is held here. A notification that asks for the subscribers meanwhile
    // takes m_lock, so it does not wait for this call to end.
    code = m_monitor->Subscribe(m_broadcaster, &m_monitorSubscription);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQMessageDispatchClient::Snapshot(std::uint32_t id, bool request, IQSubscriptionSnapshot** snapshot)
{
    IQSubscriptionRegistry* registry = nullptr;
    {
        OrnCriticalSectionLock lock;
        ORN_RETURN_IF_FAILED(lock.Acquire(m_lock));
        // Only the pointer is fetched under the lock. An id that nobody subscribed to gives Absent
        // and leaves the caller's snapshot as it was.
        const auto& registries = request ? m_requestRegistries : m_notificationRegistries;
        if (const auto* node = registries.Find(id)) {
            registry = node->value;
        }
    }
    if (registry == nullptr) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{rc::Absent});
        return rc::Absent;
    }
    return BuildSnapshot(registry, id, snapshot);
}

// Registries live as long as the client, so the registry is used outside
// the client's lock.
OrnCode CQMessageDispatchClient::BuildSnapshot(IQSubscriptionRegistry* registry, std::uint32_t id,
                                               IQSubscriptionSnapshot** snapshot)
{
    IQSubscriptionSnapshot* built = nullptr;
    const OrnCode code = registry->Build(&built);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        return code;
    }
    // The slot is both input and output: it must hold null or a reference, which is released when
    // a different snapshot takes its place. A failed build leaves it untouched.
    if (*snapshot != built) {
        ReleaseIfSet(*snapshot);
    }
    *snapshot = built;
    ORN_LOG_INFO(m_logger, id);
    return code;
}

OrnCode CQMessageDispatchClient::GetNotificationSubscribers(std::uint32_t id,
                                                            IQSubscriptionSnapshot** snapshot)
{
    return Snapshot(id, false, snapshot);
}

OrnCode CQMessageDispatchClient::GetRequestHandlers(std::uint32_t id, IQSubscriptionSnapshot** snapshot)
{
    return Snapshot(id, true, snapshot);
}

OrnCode CQMessageDispatchClient::GetChannelEventSubscribers(IQSubscriptionSnapshot** snapshot)
{
    IQSubscriptionRegistry* registry = nullptr;
    {
        OrnCriticalSectionLock lock;
        ORN_RETURN_IF_FAILED(lock.Acquire(m_lock));
        registry = m_channelEventRegistry;
    }
    // Null until SubscribeChannelEvents has run for the first time.
    if (registry == nullptr) {
        ORN_LOG_ERROR(m_logger);
        return rc::WrongTargetKind;
    }
    // Channel events have no message id; the zero is used for logging only.
    return BuildSnapshot(registry, 0, snapshot);
}
