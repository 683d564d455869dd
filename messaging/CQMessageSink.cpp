/*
 * Turns a component's subscriptions and sends into calls on the host endpoint. The two subscribe
 * methods meet in Subscribe and the four send methods in Send, with flags that choose the endpoint
 * call. Subscription handles live in one map keyed by id, which notifications and requests share.
 * The endpoint may be null at construction; subscribing and sending then answer NotOpened once
 * their argument checks have passed.
 */
#include "messaging/CQMessageSink.h"

#include "base/log/OrnLog.h"

static constexpr char16_t kOrnLogFileId[] = u"{0F3B7C21-8E54-4A9D-B6C3-5D2E1A7F9042}";

CQMessageSink::CQMessageSink(IQHostMessageEndpoint* endpoint, OrnLogger* logger)
    : m_logger(logger), m_endpoint(endpoint)
{
    if (m_endpoint != nullptr) {
        m_endpoint->AddRef();
    }
}

CQMessageSink::~CQMessageSink()
{
    // The subscriptions name this object as the receiver, so they are dropped before the endpoint
    // that made them.
    m_subscriptions.Clear();
    ReleaseInterfacePtr(m_endpoint);
}

OrnCode CQMessageSink::SubscribeNotification(std::uint32_t id)
{
    return Subscribe(id, false);
}

OrnCode CQMessageSink::SubscribeRequest(std::uint32_t id)
{
    return Subscribe(id, true);
}

OrnCode CQMessageSink::Subscribe(std::uint32_t id, bool request)
{
    // Checked before the endpoint is asked, so a duplicate never registers there a second time.
    // The kind does not matter: SubscribeRequest(7) after SubscribeNotification(7) gives
    // BadArgument.
    if (m_subscriptions.Contains(id)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{rc::BadArgument});
        return rc::BadArgument;
    }
    if (m_endpoint == nullptr) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{rc::NotOpened});
        return rc::NotOpened;
    }
    IQSubscription* handle = nullptr;
    const OrnCode code =
        request
            ? m_endpoint->RegisterRequestHandler(id, static_cast<IQHostRequestHandler*>(this), &handle)
            : m_endpoint->SubscribeNotification(id, static_cast<IQHostNotificationListener*>(this), &handle);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        return code;
    }
    // A success with information (the endpoint shutting down) brings no
    // handle; the id is still taken.
    const OrnCode inserted = m_subscriptions.Insert(id, handle);
    ReleaseIfSet(handle); // the map holds its own reference, or undoes it on failure
    if (OrnFailed(inserted)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{inserted});
        return inserted;
    }
    return rc::Ok;
}

void CQMessageSink::UnsubscribeAll()
{
    m_subscriptions.Clear();
}

OrnCode CQMessageSink::SendNotification(IQHostMessage& message)
{
    return Send(message, false, false, nullptr);
}

OrnCode CQMessageSink::SendRequest(IQHostMessage& message)
{
    return Send(message, true, false, nullptr);
}

OrnCode CQMessageSink::BroadcastNotification(IQHostMessage& message, const GUID* connection)
{
    return Send(message, false, true, connection);
}

OrnCode CQMessageSink::BroadcastRequest(IQHostMessage& message, const GUID* connection)
{
    return Send(message, true, true, connection);
}

OrnCode CQMessageSink::Send(IQHostMessage& message, bool request, bool broadcast, const GUID* connection)
{
    const std::uint32_t id = message.GetId();
    const std::uint32_t target = message.GetTarget();
    ORN_LOG_TRACE(m_logger, id, target);
    // Sending needs a target peer, broadcasting needs none.
    if ((target == 0) != broadcast) {
        ORN_LOG_ERROR(m_logger, id, target, OrnLogResult{rc::WrongTargetKind});
        return rc::WrongTargetKind;
    }
    if (m_endpoint == nullptr) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{rc::NotOpened});
        return rc::NotOpened;
    }
    // Only the two broadcast methods can bring a connection here; the plain sends pass null.
    const OrnCode code = request ? m_endpoint->SendRequest(message, connection, nullptr)
                                 : m_endpoint->SendNotification(message, connection);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        return code;
    }
    // A success code that carries information is flattened to Ok, so callers see either Ok or a
    // failure.
    return rc::Ok;
}
