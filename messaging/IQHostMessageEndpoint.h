// The module's endpoint on the host channel, as components see it, and the
// two registries of it that the router and the event broadcaster read.
#pragma once

#include "messaging/CQSubscriptionRegistry.h"
#include "messaging/IQHostMessage.h"
#include "messaging/IQHostMessageSinks.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"
#include "platform/sys/Guid.h"

#include <cstdint>

class IQChannelEventListener;

// Lifetime goes by reference count here, unlike the two registries below, which carry no count.
class IQHostMessageEndpoint : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode Connect(std::uint32_t a, const GUID& id, std::uint32_t b) = 0;
    // connection: one 16-byte connection id, or null to address the
    // message's target peer.
    [[nodiscard]] virtual OrnCode SendNotification(IQHostMessage& message, const GUID* connection) = 0;
    [[nodiscard]] virtual OrnCode SendRequest(IQHostMessage& message, const GUID* connection,
                                              ornmsg::IOrnMsgAbort* abort) = 0;
    // The listener interface has a method for each notification id, so one object can be
    // subscribed under several ids; the id given here selects which messages it is subscribed to.
    [[nodiscard]] virtual OrnCode SubscribeNotification(std::uint32_t id,
                                                        IQHostNotificationListener* listener,
                                                        IQSubscription** handle) = 0;
    // A request id takes one handler for the endpoint's whole life, so this is not a list to join
    // as with notifications.
    [[nodiscard]] virtual OrnCode RegisterRequestHandler(std::uint32_t id, IQHostRequestHandler* handler,
                                                         IQSubscription** handle) = 0;
    [[nodiscard]] virtual OrnCode SubscribeChannelEvents(IQChannelEventListener* listener,
                                                         IQSubscription** handle) = 0;
};

// Notifications and requests are looked up through separate methods, so the caller must already
// know the kind of an id.
class IQHostSubscriberRegistry {
public:
    [[nodiscard]] virtual OrnCode GetNotificationSubscribers(std::uint32_t id,
                                                             IQSubscriptionSnapshot** snapshot) = 0;
    [[nodiscard]] virtual OrnCode GetRequestHandlers(std::uint32_t id, IQSubscriptionSnapshot** snapshot) = 0;

protected:
    // Protected and not virtual: a holder of this interface cannot delete the object through it.
    ~IQHostSubscriberRegistry() = default;
};

class IQChannelEventRegistry {
public:
    // Takes no id or kind, because a listener hears every channel event and gets the kind as an
    // argument.
    [[nodiscard]] virtual OrnCode GetChannelEventSubscribers(IQSubscriptionSnapshot** snapshot) = 0;

protected:
    ~IQChannelEventRegistry() = default;
};
