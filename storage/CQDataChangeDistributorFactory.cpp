/*
 * Creates the apps view and the serializer with non-throwing new, so a failed allocation leaves
 * out null and is answered as OutOfMemory; whatever out held before is destroyed either way. The
 * listener list comes from CreateSubscriptionRegistry.
 */
#include "storage/CQDataChangeDistributorFactory.h"

#include <new>

OrnCode CQDataChangeDistributorFactory::CreateAppsView(std::unique_ptr<CQLocalAppsView>& out, OrnLogger* logger)
{
    out.reset(new (std::nothrow) CQLocalAppsView(logger));
    return out != nullptr ? rc::Ok : rc::OutOfMemory;
}

OrnCode CQDataChangeDistributorFactory::CreateSerializer(std::unique_ptr<CQDocSerializer>& out, OrnLogger* logger)
{
    out.reset(new (std::nothrow) CQDocSerializer(logger));
    return out != nullptr ? rc::Ok : rc::OutOfMemory;
}

OrnCode CQDataChangeDistributorFactory::CreateListenerList(IQSubscriptionRegistry** out, OrnLogger* logger)
{
    return CreateSubscriptionRegistry(nullptr, logger, out);
}
