/*
 * Builds the timer, storage and clock for the alive notifier, passing on an object only when its
 * set-up succeeded.
 */
#include "cloud/link/CQAliveNotifierFactory.h"

#include <new>

OrnCode CQAliveNotifierFactory::CreateTimer(IOrnTimerCallback* callback, std::unique_ptr<OrnTimer>& out)
{
    out.reset(new (std::nothrow) OrnTimer(callback));
    if (!out) {
        return rc::OutOfMemory;
    }
    // Construction reports its failure through this status, so a non-null pointer alone does not
    // prove a usable timer.
    const OrnCode status = out->ConstructionStatus();
    if (OrnFailed(status)) {
        out.reset();
    }
    return status;
}

OrnCode CQAliveNotifierFactory::CreateConfigStorage(std::unique_ptr<CQConfigStorage>& out)
{
    out.reset(new (std::nothrow) CQConfigStorage());
    if (!out) {
        return rc::OutOfMemory;
    }
    OrnCode status = out->ConstructionStatus();
    if (OrnSucceeded(status)) {
        // A failure here discards the storage as well, so the caller cannot end up with one that
        // is not machine-wide.
        status = out->SetMachineWide(true);
    }
    if (OrnFailed(status)) {
        out.reset();
    }
    return status;
}

OrnCode CQAliveNotifierFactory::CreateSystemClock(std::unique_ptr<OrnSystemClock>& out)
{
    out.reset(new (std::nothrow) OrnSystemClock());
    return out ? rc::Ok : rc::OutOfMemory;
}

CQAliveNotifierFactory& CQAliveNotifierFactory::Instance()
{
    static CQAliveNotifierFactory instance;
    return instance;
}
