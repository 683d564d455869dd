/*
 * Both operations forward to the same CreateSubscriptionRegistry, moving the output pointer from
 * first to last place, so the two registries differ only in what the hub stores in them.
 */
#include "messaging/CQMessageHubFactory.h"

OrnCode CQMessageHubFactory::CreateActionHandlerRegistry(IQSubscriptionRegistry** out, IOrnRefCounted* kept,
                                                         OrnLogger* logger)
{
    return CreateSubscriptionRegistry(kept, logger, out);
}

OrnCode CQMessageHubFactory::CreateActionTriggerRegistry(IQSubscriptionRegistry** out, IOrnRefCounted* kept,
                                                         OrnLogger* logger)
{
    return CreateSubscriptionRegistry(kept, logger, out);
}
