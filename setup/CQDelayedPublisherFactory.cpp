/*
 * Creates the parts of the delayed publisher and reports failure as a code: a failed allocation
 * becomes rc::OutOfMemory, and a part whose constructor left a failed status is dropped and its
 * status returned. The timer and the monitor travel in unique_ptrs, while the tree reader is
 * counted and comes from a free function, so that other factories can share it.
 */
#include "setup/CQDelayedPublisherFactory.h"

#include "messaging/CQHostServiceStateMonitor.h"

#include <new>

OrnCode CreateSetupTreeReader(CQDocStore* store, CQDataTreeReader** out)
{
    CQDataTreeReader* reader = new (std::nothrow) CQDataTreeReader(store);
    if (reader == nullptr) {
        return rc::OutOfMemory;
    }
    if (OrnFailed(reader->ConstructionStatus())) {
        // Copied before Release, which may destroy the reader. The failed reader never reaches
        // out, so the caller has nothing to release.
        const OrnCode code = reader->ConstructionStatus();
        reader->Release();
        return code;
    }
    *out = reader;
    return rc::Ok;
}

OrnCode CQDelayedPublisherFactory::CreateTimer(IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs,
                                               std::unique_ptr<OrnPeriodicTimer>& out)
{
    std::unique_ptr<OrnPeriodicTimer> timer(new (std::nothrow) OrnPeriodicTimer(callback, periodMs));
    if (timer == nullptr) {
        return rc::OutOfMemory;
    }
    if (OrnFailed(timer->ConstructionStatus())) {
        return timer->ConstructionStatus();
    }
    out = std::move(timer);
    return rc::Ok;
}

OrnCode CQDelayedPublisherFactory::CreateTreeReader(CQDocStore* store, CQDataTreeReader** out)
{
    return CreateSetupTreeReader(store, out);
}

OrnCode CQDelayedPublisherFactory::CreatePatchBuilder(OrnLogger* logger,
                                                      std::unique_ptr<CQLocalStatePatchBuilder>& out)
{
    // Unlike CreateTimer, this drops an earlier builder even when the allocation fails; out is
    // then null.
    out.reset(new (std::nothrow) CQLocalStatePatchBuilder(logger));
    return out != nullptr ? rc::Ok : rc::OutOfMemory;
}

OrnCode CQDelayedPublisherFactory::CreateStateMonitor(IQHostStateListener* listener, OrnLogger* logger,
                                                      IQHostContext* host, std::unique_ptr<IQHostServiceState>& out)
{
    std::unique_ptr<CQHostServiceStateMonitor> monitor(new (std::nothrow)
                                                           CQHostServiceStateMonitor(listener, logger, host));
    if (monitor == nullptr) {
        return rc::OutOfMemory;
    }
    if (OrnFailed(monitor->ConstructionStatus())) {
        return monitor->ConstructionStatus();
    }
    // An earlier monitor in out is destroyed only here, once its successor exists; a failed
    // creation leaves it in place.
    out = std::move(monitor);
    return rc::Ok;
}
