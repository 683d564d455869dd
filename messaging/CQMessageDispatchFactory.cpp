/*
 * Thin creation layer in which each operation forwards to a shared creator and hands back its code
 * unchanged. The three registries come from the same CreateSubscriptionRegistry call and differ
 * only in the role the caller gives them; that call takes the output pointer last, while the
 * operations here take it first. The router and the broadcaster are built through
 * CQCreateComponent, each with the subscriber source it is given.
 */
#include "messaging/CQMessageDispatchFactory.h"

#include "messaging/CQRequestRoutingClientFactory.h"
#include "messaging/HostMessageIds.h"

#include <new>

OrnCode CQMessageDispatchFactory::CreateNotificationRegistry(IQSubscriptionRegistry** out,
                                                             IOrnRefCounted* kept, OrnLogger* logger)
{
    return CreateSubscriptionRegistry(kept, logger, out);
}

OrnCode CQMessageDispatchFactory::CreateRequestRegistry(IQSubscriptionRegistry** out, IOrnRefCounted* kept,
                                                        OrnLogger* logger)
{
    return CreateSubscriptionRegistry(kept, logger, out);
}

OrnCode CQMessageDispatchFactory::CreateRouter(CQHostMessageRouter** out,
                                               IQHostSubscriberRegistry* subscribers, OrnLogger* logger)
{
    return CQCreateComponent<CQHostMessageRouter>(out, subscribers, logger);
}

OrnCode CQMessageDispatchFactory::CreateRoutingClient(IQRequestRoutingClient** out,
                                                      ornmsg::IOrnMsgChannel* channel, OrnLogger* logger)
{
    // The creator is a local that is gone when this returns, so only the client in out remains.
    // The client id is fixed here and cannot be chosen by the caller.
    CQRequestRoutingClientFactory creator;
    return creator.CreateClient(out, channel, logger, kQevOwnClientId);
}

OrnCode CQMessageDispatchFactory::CreateChannelEventRegistry(IQSubscriptionRegistry** out,
                                                             IOrnRefCounted* kept, OrnLogger* logger)
{
    return CreateSubscriptionRegistry(kept, logger, out);
}

OrnCode CQMessageDispatchFactory::CreateEventBroadcaster(CQEventBroadcaster** out,
                                                         IQChannelEventRegistry* subscribers,
                                                         OrnLogger* logger)
{
    return CQCreateComponent<CQEventBroadcaster>(out, subscribers, logger);
}
