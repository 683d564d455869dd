// The factory kind given to the message hub: its first operation makes the
// registry of action handlers, its second the registry of action triggers.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "messaging/CQSubscriptionRegistry.h"

class CQMessageHubFactory final : public CQComponentFactory {
public:
    // kept: an interface the registry holds for its whole life, or null.
    [[nodiscard]] virtual OrnCode CreateActionHandlerRegistry(IQSubscriptionRegistry** out,
                                                              IOrnRefCounted* kept, OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateActionTriggerRegistry(IQSubscriptionRegistry** out,
                                                              IOrnRefCounted* kept, OrnLogger* logger);
};

CQ_FACTORY_RAW_GETTER(MessageHubFactory)
