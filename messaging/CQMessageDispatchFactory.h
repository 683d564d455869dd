// The factory kind given to the message dispatch client: its operations, in
// their fixed order, make the notification registry, the request registry,
// the router, the routing client, the channel-event registry and the event
// broadcaster.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "messaging/CQEventBroadcaster.h"
#include "messaging/CQHostMessageRouter.h"
#include "messaging/CQRequestRoutingClient.h"
#include "messaging/CQSubscriptionRegistry.h"

class CQMessageDispatchFactory final : public CQComponentFactory {
public:
    // kept: an interface the registry holds for its whole life, or null.
    [[nodiscard]] virtual OrnCode CreateNotificationRegistry(IQSubscriptionRegistry** out,
                                                             IOrnRefCounted* kept, OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateRequestRegistry(IQSubscriptionRegistry** out, IOrnRefCounted* kept,
                                                        OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateRouter(CQHostMessageRouter** out,
                                               IQHostSubscriberRegistry* subscribers, OrnLogger* logger);
    // Always with the module's own client id 8888.
    [[nodiscard]] virtual OrnCode CreateRoutingClient(IQRequestRoutingClient** out,
                                                      ornmsg::IOrnMsgChannel* channel, OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateChannelEventRegistry(IQSubscriptionRegistry** out,
                                                             IOrnRefCounted* kept, OrnLogger* logger);
    [[nodiscard]] virtual OrnCode
    CreateEventBroadcaster(CQEventBroadcaster** out, IQChannelEventRegistry* subscribers, OrnLogger* logger);
};

CQ_FACTORY_RAW_GETTER(MessageDispatchFactory)
