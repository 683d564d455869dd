/*
 * Hands out a timer bound to its callback only when both the allocation and the timer's own
 * construction succeed; after a failure out is empty.
 */
#include "cloud/link/CQUploadTriggerFactory.h"

#include <new>

OrnCode CQUploadTriggerFactory::CreateTimer(IOrnTimerCallback* callback, std::unique_ptr<OrnTimer>& out)
{
    out.reset(new (std::nothrow) OrnTimer(callback));
    if (!out) {
        return rc::OutOfMemory;
    }
    const OrnCode status = out->ConstructionStatus();
    if (OrnFailed(status)) {
        out.reset();
    }
    return status;
}

CQUploadTriggerFactory& CQUploadTriggerFactory::Instance()
{
    static CQUploadTriggerFactory instance;
    return instance;
}
