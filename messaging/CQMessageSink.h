// The base of every component that exchanges numbered messages with the
// host: default receivers that answer "not handled" (0xE001003C), per-id
// subscriptions kept until the component stops, and four send operations
// that enforce the target rules before a message reaches the endpoint.
#pragma once

#include "messaging/CQMessageIdMap.h"
#include "messaging/IQHostMessageEndpoint.h"
#include "platform/framework/log/OrnLogger.h"

class IQMessageSinkBase {
public:
    virtual ~IQMessageSinkBase() = default;
};

#define QEV_DEFAULT_LISTENER_METHOD(id, method, Payload)                                                     \
    [[nodiscard]] OrnCode method(const Payload&, const GUID&) override                                       \
    {                                                                                                        \
        return rc::NotImplemented;                                                                           \
    }
#define QEV_DEFAULT_HANDLER_METHOD(id, method, Request, Reply)                                               \
    [[nodiscard]] OrnCode method(const Request&, const GUID&, Reply&) override                               \
    {                                                                                                        \
        return rc::NotImplemented;                                                                           \
    }

class CQMessageSink : public IQHostNotificationListener,
                      public IQHostRequestHandler,
                      public IQMessageSinkBase {
public:
    CQMessageSink(IQHostMessageEndpoint* endpoint, OrnLogger* logger);
    ~CQMessageSink() override;
    CQMessageSink(const CQMessageSink&) = delete;
    CQMessageSink& operator=(const CQMessageSink&) = delete;

    QEV_HOST_NOTIFICATIONS(QEV_DEFAULT_LISTENER_METHOD)
    QEV_HOST_REQUESTS(QEV_DEFAULT_HANDLER_METHOD)

    // 0xE0010002 when this object already subscribed the id.
    [[nodiscard]] OrnCode SubscribeNotification(std::uint32_t id);
    [[nodiscard]] OrnCode SubscribeRequest(std::uint32_t id);
    // Drops every subscription; a notification id can be subscribed again.
    void UnsubscribeAll();

    // To the message's one target peer (target 0 is refused: 0xE0010056).
    [[nodiscard]] OrnCode SendNotification(IQHostMessage& message);
    [[nodiscard]] OrnCode SendRequest(IQHostMessage& message);
    // Without a target peer (a target is refused: 0xE0010056), to the
    // connection given or, without one, to the target pair of peer 0.
    [[nodiscard]] OrnCode BroadcastNotification(IQHostMessage& message, const GUID* connection);
    [[nodiscard]] OrnCode BroadcastRequest(IQHostMessage& message, const GUID* connection);

protected:
    OrnLogger* Logger() const { return m_logger; }
    IQHostMessageEndpoint* Endpoint() const { return m_endpoint; }

private:
    [[nodiscard]] OrnCode Subscribe(std::uint32_t id, bool request);
    [[nodiscard]] OrnCode Send(IQHostMessage& message, bool request, bool broadcast, const GUID* connection);

    OrnLogger* m_logger;
    IQHostMessageEndpoint* m_endpoint;
    CQMessageIdMap m_subscriptions;
};

#undef QEV_DEFAULT_LISTENER_METHOD
#undef QEV_DEFAULT_HANDLER_METHOD
