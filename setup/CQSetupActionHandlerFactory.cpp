/*
 * Builds the parts and readers of the setup action handler and passes a failure on as a code. The
 * executor and the publisher are made in two steps: allocated without throwing, then asked for
 * ConstructionStatus, because a constructor cannot return a code. The readers are left to their
 * own create functions.
 */
#include "setup/CQSetupActionHandlerFactory.h"

#include <chrono>
#include <new>

OrnCode CQSetupActionHandlerFactory::CreateInstallExecutor(IQSetupCallbacks* callbacks, CQDocStore* docStore,
                                                           CQComponentLoader* loader, OrnLogger* logger,
                                                           IQHostMessageEndpoint* endpoint,
                                                           CQDelayedPublisher* publisher,
                                                           std::unique_ptr<CQInstallExecutor>& out)
{
    std::unique_ptr<CQInstallExecutor> executor(new (std::nothrow) CQInstallExecutor(
        callbacks, docStore, loader, logger, endpoint, publisher, GetInstallExecutorFactory()));
    if (executor == nullptr) {
        return rc::OutOfMemory;
    }
    // The code is read while the local pointer still holds the object; the return then deletes it,
    // and out keeps its old value.
    if (OrnFailed(executor->ConstructionStatus())) {
        return executor->ConstructionStatus();
    }
    out = std::move(executor);
    return rc::Ok;
}

OrnCode CQSetupActionHandlerFactory::CreateDelayedPublisher(CQDocStore* docStore, IQSetupCallbacks* callbacks,
                                                            OrnLogger* logger,
                                                            std::unique_ptr<CQDelayedPublisher>& out)
{
    std::unique_ptr<CQDelayedPublisher> publisher(
        new (std::nothrow) CQDelayedPublisher(docStore, callbacks, logger, GetDelayedPublisherFactory()));
    if (publisher == nullptr) {
        return rc::OutOfMemory;
    }
    if (OrnFailed(publisher->ConstructionStatus())) {
        return publisher->ConstructionStatus();
    }
    // Handed over only after both checks, so a caller never receives a half-made publisher.
    out = std::move(publisher);
    return rc::Ok;
}

OrnCode CQSetupActionHandlerFactory::CreateUninstallReader(OrnLogger* logger, CQUninstallConfigReader** out)
{
    return CreateUninstallConfigReader(GetUninstallConfigReaderFactory(), logger, out);
}

OrnCode CQSetupActionHandlerFactory::CreateTreeReader(CQDocStore* store, CQDataTreeReader** out)
{
    return CreateSetupTreeReader(store, out);
}

// A steady clock does not jump when the system time is set, so the difference of two readings is
// time spent.
std::uint64_t CQSetupActionHandlerFactory::Milliseconds()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
