#include "messaging/CQMessageDispatchClient.h"

#include "base/OrnLog.h"
#include "base/VectorBufferTraits.h"
#include "messaging/CQMessageParameterSet.h"
#include "messaging/HostMessageIds.h"

static constexpr char16_t kOrnLogFileId[] = u"{2D7A9C35-E14B-4F60-8B2E-7C5A0D3F9B16}";

namespace {

constexpr char16_t kChannelName[] = u"Qev";
constexpr std::uint32_t kAnyQualifier = 0xFFFFFFFFu;

template <class Map>
void ReleaseRegistries(Map& map)
{
    for (auto& node : map) {
        ReleaseIfSet(node.value);
    }
    map.Clear();
}

} // namespace

CQMessageDispatchClient::CQMessageDispatchClient(OrnLogger* logger, QevDispatcherCreator createDispatcher)
    : m_logger(logger), m_createDispatcher(std::move(createDispatcher))
{
    m_status = m_lock.Initialize();
}

CQMessageDispatchClient::~CQMessageDispatchClient()
{
    {
        OrnCriticalSectionLock lock;
        (void)lock.Acquire(m_lock);
        m_shuttingDown = true;
    }
    // Stop the deliveries to the router before anything it uses goes away.
    ReleaseAddressRegistrations();
    ReleaseRegistries(m_requestRegistries);
    ReleaseRegistries(m_notificationRegistries);
    delete m_router;
    m_router = nullptr;
    ReleaseInterfacePtr(m_routingClient);
    ReleaseIfSet(m_channel);
    ReleaseIfSet(m_dispatcher);
    m_lock.Delete();
}

void CQMessageDispatchClient::ReleaseAddressRegistrations()
{
    OrnMap<std::uint32_t, ornmsg::IOrnMsgHandle*> listens;
    {
        OrnCriticalSectionLock lock;
        (void)lock.Acquire(m_lock);
        listens.Swap(m_listenHandles);
    }
    for (auto& node : listens) {
        ReleaseIfSet(node.value);
    }
    m_routingRegistrations.Clear();
}

const GUID* CQMessageDispatchClient::GetConnectionId()
{
    return m_channel != nullptr ? m_channel->GetConnectionId() : nullptr;
}

OrnCode CQMessageDispatchClient::Connect(std::uint32_t a, const GUID& id, std::uint32_t b)
{
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
        return m_status;
    }
    delete m_router;
    m_router = new (std::nothrow) CQHostMessageRouter(this, m_logger);
    if (m_router == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    if (m_dispatcher != nullptr) {
        m_dispatcher->Release();
        m_dispatcher = nullptr;
    }
    OrnCode code = m_createDispatcher ? m_createDispatcher(&m_dispatcher) : rc::NotOpened;
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    if (m_channel != nullptr) {
        m_channel->Release();
        m_channel = nullptr;
    }
    code = m_dispatcher->OpenChannel(&m_channel, kChannelName, 3, a, &id, b);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    ReleaseInterfacePtr(m_routingClient);
    code =
        CQRequestRoutingClient::CreateWithOptions(&m_routingClient, m_channel, m_dispatcher, kQevOwnClientId);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQMessageDispatchClient::SerializeAndTarget(IQHostMessage& message, const GUID* connection,
                                                    ByteVector& payload, CQMessageParameterSet& targets)
{
    OrnCode code = message.SerializePayload(MakeMutableBufferRef(payload));
    if (OrnFailed(code)) {
        return code;
    }
    // With a connection id: that connection alone; else the target peer's pair.
    return connection != nullptr ? targets.AddConnection(*connection)
                                 : targets.AddPair(message.GetTarget(), kAnyQualifier);
}

OrnCode CQMessageDispatchClient::SendNotification(IQHostMessage& message, const GUID* connection)
{
    if (m_channel == nullptr) {
        ORN_LOG_ERROR(m_logger);
        return rc::NotOpened;
    }
    const std::uint32_t id = message.GetId();
    ornmsg::IOrnMsgSender* sender = nullptr;
    OrnCode code = m_channel->CreateSender(&sender, id);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        return code;
    }
    ByteVector payload;
    CQMessageParameterSet targets;
    code = SerializeAndTarget(message, connection, payload, targets);
    if (OrnSucceeded(code) && payload.Size() != 0) {
        code = sender->SetPayload({payload.Data(), payload.Size()});
    }
    if (OrnSucceeded(code)) {
        if (message.GetOptions() != 0) {
            (void)sender->SetOption(message.GetOptions());
        }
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
    ByteVector payload;
    CQMessageParameterSet targets;
    code = SerializeAndTarget(message, connection, payload, targets);
    if (OrnSucceeded(code) && payload.Size() != 0) {
        code = call->SetPayload({payload.Data(), payload.Size()});
    }
    QueuedMessageVector replies;
    if (OrnSucceeded(code)) {
        if (message.GetOptions() != 0) {
            (void)call->SetOption(message.GetOptions());
        }
        code = call->Send(&targets, &replies, nullptr, message.GetTimeout(), abort, message.GetSendTimeout());
    }
    if (OrnSucceeded(code)) {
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
    bool needAddress = false;
    {
        OrnCriticalSectionLock lock;
        const OrnCode code = lock.Acquire(m_lock);
        if (OrnFailed(code)) {
            return code;
        }
        if (m_shuttingDown) {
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
        needAddress = request ? !m_routingRegistrations.Contains(id) : m_listenHandles.Find(id) == nullptr;
    }

    ornmsg::IOrnMsgHandle* listen = nullptr;
    IOrnRefCounted* registration = nullptr;
    if (needAddress) {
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
        // Keep the address registration unless another thread made one first.
        if (OrnSucceeded(code) && listen != nullptr && m_listenHandles.Find(id) == nullptr) {
            std::uint32_t key = id;
            ornmsg::IOrnMsgHandle* value = listen;
            code = m_listenHandles.Insert(key, value, nullptr, nullptr);
            if (OrnSucceeded(code)) {
                listen = nullptr;
            }
        }
        if (OrnSucceeded(code) && registration != nullptr && !m_routingRegistrations.Contains(id)) {
            code = m_routingRegistrations.Insert(id, registration);
        }
        if (OrnSucceeded(code)) {
            if (auto* node = registries.Find(id)) {
                registry = node->value;
            } else {
                code = CreateSubscriptionRegistry(nullptr, m_logger, &registry);
                if (OrnSucceeded(code)) {
                    code = registry->SetOwner(&m_subscriptionCounter, false);
                }
                if (OrnSucceeded(code)) {
                    std::uint32_t key = id;
                    IQSubscriptionRegistry* value = registry;
                    code = registries.Insert(key, value, nullptr, nullptr);
                }
                if (OrnFailed(code)) {
                    ReleaseInterfacePtr(registry);
                }
            }
        }
    }
    // Registrations not kept (failure, or another thread's came first).
    ReleaseIfSet(listen);
    ReleaseIfSet(registration);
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

OrnCode CQMessageDispatchClient::SubscribeChannelEvents(IQChannelEventListener*, IQSubscription** handle)
{
    *handle = nullptr;
    ORN_LOG_ERROR(m_logger, OrnLogResult{rc::NotImplemented});
    return rc::NotImplemented;
}

OrnCode CQMessageDispatchClient::Snapshot(std::uint32_t id, bool request, IQSubscriptionSnapshot** snapshot)
{
    IQSubscriptionRegistry* registry = nullptr;
    {
        OrnCriticalSectionLock lock;
        const OrnCode code = lock.Acquire(m_lock);
        if (OrnFailed(code)) {
            return code;
        }
        const auto& registries = request ? m_requestRegistries : m_notificationRegistries;
        if (const auto* node = registries.Find(id)) {
            registry = node->value;
        }
    }
    if (registry == nullptr) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{rc::Absent});
        return rc::Absent;
    }
    // Registries live as long as the client, so the registry is used
    // outside the client's lock.
    IQSubscriptionSnapshot* built = nullptr;
    const OrnCode code = registry->Build(&built);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        return code;
    }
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

OrnCode CQMessageDispatchClient::GetChannelEventSubscribers(IQSubscriptionSnapshot**)
{
    ORN_LOG_ERROR(m_logger);
    return rc::WrongTargetKind;
}
