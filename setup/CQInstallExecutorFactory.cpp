/*
 * Creates the parts of the install executor and turns failed allocations and constructions into
 * codes, which the executor passes on. The parts receive one another as plain pointers, so the
 * caller must make the patch builder, the reader and the watchdog before the sink and the monitor,
 * and keep them alive until their users are gone. The two readers are counted; the other parts
 * travel in unique_ptrs.
 */
#include "setup/CQInstallExecutorFactory.h"

#include "base/core/OrnPropagate.h"
#include "setup/CQInstallProgressSink.h"
#include "setup/CQSetupProgressMonitor.h"

#include <new>

OrnCode CQInstallExecutorFactory::CreatePatchBuilder(OrnLogger* logger,
                                                     std::unique_ptr<CQLocalStatePatchBuilder>& out)
{
    out.reset(new (std::nothrow) CQLocalStatePatchBuilder(logger));
    return out != nullptr ? rc::Ok : rc::OutOfMemory;
}

OrnCode CQInstallExecutorFactory::CreateUninstallReader(OrnLogger* logger, CQUninstallConfigReader** out)
{
    return CreateUninstallConfigReader(GetUninstallConfigReaderFactory(), logger, out);
}

OrnCode CQInstallExecutorFactory::CreateTreeReader(CQDocStore* store, CQDataTreeReader** out)
{
    return CreateSetupTreeReader(store, out);
}

OrnCode CQInstallExecutorFactory::CreateProgressSink(CQLocalStatePatchBuilder* patchBuilder,
                                                     IQSetupCallbacks* callbacks, CQDelayedPublisher* publisher,
                                                     CQInstallWatchdog* watchdog, OrnLogger* logger,
                                                     std::unique_ptr<IOrnBaseInstallEventSink>& out)
{
    // The sink is not asked for a status after construction, so missing parts are refused here,
    // before out is touched. A null logger is let through.
    if (patchBuilder == nullptr || callbacks == nullptr || publisher == nullptr || watchdog == nullptr) {
        return rc::BadArgument;
    }
    out.reset(new (std::nothrow) CQInstallProgressSink(patchBuilder, callbacks, publisher, watchdog, logger));
    return out != nullptr ? rc::Ok : rc::OutOfMemory;
}

OrnCode CQInstallExecutorFactory::CreateProgressMonitor(CQLocalStatePatchBuilder* patchBuilder,
                                                        IQSetupCallbacks* callbacks,
                                                        IOrnBaseInstallTaskSource* taskSource,
                                                        CQInstallWatchdog* watchdog, OrnLogger* logger,
                                                        std::unique_ptr<IOrnBaseInstallTaskListener>& out)
{
    std::unique_ptr<CQSetupProgressMonitor> monitor(
        new (std::nothrow) CQSetupProgressMonitor(patchBuilder, callbacks, taskSource, watchdog, logger));
    if (monitor == nullptr) {
        return rc::OutOfMemory;
    }
    // Returns before out is assigned: a failed monitor is destroyed here and never gets registered
    // with the task source.
    ORN_RETURN_IF_FAILED(monitor->Status());
    out = std::move(monitor);
    return rc::Ok;
}

OrnCode CQInstallExecutorFactory::CreateWatchdog(CQLocalStatePatchBuilder* patchBuilder,
                                                 CQDataTreeReader* treeReader, IQSetupCallbacks* callbacks,
                                                 IOrnBaseInstallTaskSource* taskSource, OrnLogger* logger,
                                                 std::unique_ptr<CQInstallWatchdog>& out)
{
    // The watchdog's own factory comes from the shared getter and not from the caller, so a
    // derived factory that wants different watchdog parts has to override this whole operation.
    std::unique_ptr<CQInstallWatchdog> watchdog(new (std::nothrow) CQInstallWatchdog(
        patchBuilder, treeReader, callbacks, taskSource, logger, GetInstallWatchdogFactory()));
    if (watchdog == nullptr) {
        return rc::OutOfMemory;
    }
    if (OrnFailed(watchdog->ConstructionStatus())) {
        return watchdog->ConstructionStatus();
    }
    out = std::move(watchdog);
    return rc::Ok;
}
