/*
 * Builds the reporter's helper objects with non-throwing new, so a failed allocation comes back as
 * rc::OutOfMemory. The monitor and the device view can also fail inside their constructors, so
 * their ConstructionStatus decides whether the caller gets them.
 */
#include "cloud/link/CQConnectionStateReporterFactory.h"

#include "messaging/CQHostServiceStateMonitor.h"

#include <new>

OrnCode CQConnectionStateReporterFactory::CreateMonitor(IQHostStateListener* callback, OrnLogger* logger,
                                                        IQHostContext* host, std::unique_ptr<IQHostServiceState>& out)
{
    std::unique_ptr<CQHostServiceStateMonitor> monitor(new (std::nothrow)
                                                           CQHostServiceStateMonitor(callback, logger, host));
    if (!monitor) {
        return rc::OutOfMemory;
    }
    // A monitor that was allocated may still have failed to set itself up. It reaches out only on
    // success; otherwise the local pointer deletes it and out keeps what it held before.
    const OrnCode status = monitor->ConstructionStatus();
    if (OrnSucceeded(status)) {
        out = std::move(monitor);
    }
    return status;
}

OrnCode CQConnectionStateReporterFactory::CreatePatchBuilder(OrnLogger* logger,
                                                             std::unique_ptr<CQLocalStatePatchBuilder>& out)
{
    out.reset(new (std::nothrow) CQLocalStatePatchBuilder(logger));
    return out ? rc::Ok : rc::OutOfMemory;
}

OrnCode CQConnectionStateReporterFactory::CreateLocalDeviceView(CQDocStore* store, OrnLogger* logger,
                                                                std::unique_ptr<CQLocalDeviceView>& out)
{
    out.reset(new (std::nothrow) CQLocalDeviceView(store, logger));
    if (!out) {
        return rc::OutOfMemory;
    }
    const OrnCode status = out->ConstructionStatus();
    // Unlike CreateMonitor, this slot has already replaced the content of out, so a view that
    // failed is removed again and out ends up empty.
    if (OrnFailed(status)) {
        out.reset();
    }
    return status;
}

OrnCode CQConnectionStateReporterFactory::CreateSystemClock(std::unique_ptr<OrnSystemClock>& out)
{
    out.reset(new (std::nothrow) OrnSystemClock());
    return out ? rc::Ok : rc::OutOfMemory;
}

CQConnectionStateReporterFactory& CQConnectionStateReporterFactory::Instance()
{
    static CQConnectionStateReporterFactory instance;
    return instance;
}
