// The module's endpoint on the host's message dispatcher: opens the channel
// "Qev", creates the request-routing client and the router, and offers the
// rest of the module sending, per-id subscriptions and channel events.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "base/containers/OrnMap.h"
#include "base/sync/OrnCriticalSection.h"
#include "messaging/CQHostMessageRouter.h"
#include "messaging/CQMessageDispatchFactory.h"
#include "messaging/CQMessageIdMap.h"
#include "messaging/CQMessageParameterSet.h"
#include "messaging/CQRequestRoutingClient.h"
#include "messaging/IQChannelLossListener.h"
#include "messaging/IQHostMessageEndpoint.h"

#include <atomic>

class CQMessageDispatchClient final : public OrnRefCounted<IQHostMessageEndpoint>,
                                      public IQHostSubscriberRegistry,
                                      public IQChannelEventRegistry {
public:
    // The dispatcher "ornmsgdispa" is created through the component loader
    // (counted here); the factory makes everything else (not counted).
    CQMessageDispatchClient(OrnLogger* logger, CQComponentLoader* loader, CQMessageDispatchFactory* factory);

    [[nodiscard]] OrnCode Connect(std::uint32_t a, const GUID& id, std::uint32_t b) override;
    [[nodiscard]] OrnCode SendNotification(IQHostMessage& message, const GUID* connection) override;
    [[nodiscard]] OrnCode SendRequest(IQHostMessage& message, const GUID* connection,
                                      ornmsg::IOrnMsgAbort* abort) override;
    [[nodiscard]] OrnCode SubscribeNotification(std::uint32_t id, IQHostNotificationListener* listener,
                                                IQSubscription** handle) override;
    [[nodiscard]] OrnCode RegisterRequestHandler(std::uint32_t id, IQHostRequestHandler* handler,
                                                 IQSubscription** handle) override;
    // The first subscription subscribes the event broadcaster on the
    // channel monitor of "Qev".
    [[nodiscard]] OrnCode SubscribeChannelEvents(IQChannelEventListener* listener,
                                                 IQSubscription** handle) override;

    [[nodiscard]] OrnCode GetNotificationSubscribers(std::uint32_t id,
                                                     IQSubscriptionSnapshot** snapshot) override;
    [[nodiscard]] OrnCode GetRequestHandlers(std::uint32_t id, IQSubscriptionSnapshot** snapshot) override;
    [[nodiscard]] OrnCode GetChannelEventSubscribers(IQSubscriptionSnapshot** snapshot) override;

    // The connection id of the module's channel (null before Connect).
    const GUID* GetConnectionId();
    // Before Connect: the listener (counted) is told when the channel opened
    // by Connect closes before the client's destruction.
    void WatchChannelLoss(IQChannelLossListener* listener);

private:
    ~CQMessageDispatchClient() override;

    // Each live subscription holds one count on it.
    class SubscriptionCounter final : public IOrnRefCounted {
    public:
        std::uint32_t AddRef() override { return ++m_count; }
        std::uint32_t Release() override { return --m_count; }
        std::uint32_t Count() const { return m_count.load(); }

    private:
        std::atomic<std::uint32_t> m_count{0};
    };

    [[nodiscard]] OrnCode Subscribe(std::uint32_t id, bool request, std::uintptr_t subscriber,
                                    IQSubscription** handle);
    void ReleaseAddressRegistrations();
    [[nodiscard]] OrnCode Snapshot(std::uint32_t id, bool request, IQSubscriptionSnapshot** snapshot);
    // id: the message id, only logged (0 for channel events).
    [[nodiscard]] OrnCode BuildSnapshot(IQSubscriptionRegistry* registry, std::uint32_t id,
                                        IQSubscriptionSnapshot** snapshot);
    [[nodiscard]] OrnCode EnsureChannelEventRegistry(IQSubscriptionRegistry** registry);
    [[nodiscard]] OrnCode EnsureMonitorSubscription();

    struct ChannelCloseSink final : ornmsg::IOrnMsgChannelSink {
        CQMessageDispatchClient* self = nullptr;
        void OnChannelClosed() override;
    };

    OrnLogger* m_logger;
    CQMessageDispatchFactory* m_factory;
    CQComponentLoader* m_loader;
    ornmsg::IOrnMsgDispatcher* m_dispatcher = nullptr;
    SubscriptionCounter m_subscriptionCounter;
    ornmsg::IOrnMsgChannel* m_channel = nullptr;
    OrnPtr<IQChannelLossListener> m_lossListener;
    ChannelCloseSink m_closeSink;
    ornmsg::IOrnMsgHandle* m_closeSubscription = nullptr;
    IQRequestRoutingClient* m_routingClient = nullptr;
    CQHostMessageRouter* m_router = nullptr;
    // Address registrations: listen handles of notification ids, routing
    // registrations of request ids (ids of the two kinds never overlap).
    OrnMap<std::uint32_t, ornmsg::IOrnMsgHandle*> m_listenHandles;
    CQMessageIdMap m_routingRegistrations;
    OrnMap<std::uint32_t, IQSubscriptionRegistry*> m_notificationRegistries;
    OrnMap<std::uint32_t, IQSubscriptionRegistry*> m_requestRegistries;
    ornmsg::IOrnMsgChannelMonitor* m_monitor = nullptr;
    CQEventBroadcaster* m_broadcaster = nullptr;
    ornmsg::IOrnMsgHandle* m_monitorSubscription = nullptr;
    IQSubscriptionRegistry* m_channelEventRegistry = nullptr;
    // Serialises setting up channel events (the four fields above); the
    // registry pointer is published under m_lock for the broadcaster.
    OrnCriticalSection m_channelEventsLock;
    OrnCriticalSection m_lock;
    OrnCode m_status = rc::Ok;
    bool m_shuttingDown = false;
};
