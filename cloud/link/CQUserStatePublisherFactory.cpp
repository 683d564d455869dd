/*
 * Creates each object without throwing and hands it out only when its own construction status is
 * good, so a caller gets either a constructed object or an empty pointer with a failure code.
 */
#include "cloud/link/CQUserStatePublisherFactory.h"

#include <new>

OrnCode CQUserStatePublisherFactory::CreateNhTimer(IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs,
                                                   std::unique_ptr<OrnPeriodicTimer>& out)
{
    out.reset(new (std::nothrow) OrnPeriodicTimer(callback, periodMs));
    if (!out) {
        return rc::OutOfMemory;
    }
    const OrnCode status = out->ConstructionStatus();
    if (OrnFailed(status)) {
        out.reset();
    }
    return status;
}

OrnCode CQUserStatePublisherFactory::CreateConfigStorage(std::unique_ptr<CQConfigStorage>& out)
{
    out.reset(new (std::nothrow) CQConfigStorage());
    if (!out) {
        return rc::OutOfMemory;
    }
    const OrnCode status = out->ConstructionStatus();
    if (OrnFailed(status)) {
        out.reset();
    }
    return status;
}

CQUserStatePublisherFactory& CQUserStatePublisherFactory::Instance()
{
    // Built on first use; C++ makes that initialisation run once even when threads race.
    static CQUserStatePublisherFactory instance;
    return instance;
}
