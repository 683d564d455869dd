/*
 * Builds the parts of the cloud link and folds two kinds of failure into one answer: the making of
 * the object, and the status its own constructor left behind. The status is read only once the
 * object exists, since asking for it goes through the new pointer. Parts handed out through an
 * interface are first held under their concrete type, on which the status is asked.
 */
#include "cloud/core/CQCloudComponentFactory.h"

#include "base/core/OrnMakeUnique.h"
#include "cloud/core/CQCloudCore.h"
#include "cloud/link/CQUploadTrigger.h"
#include "cloud/link/CQUserStatePublisher.h"

#include <new>

OrnCode CQCloudComponentFactory::CreateCore(const CQCloudCoreDeps& deps, IQHostContext* hostContext,
                                            std::unique_ptr<CQCloudCore>& out)
{
    const OrnCode made = OrnMakeUnique(out, deps, hostContext, &CQCloudCoreFactory::Instance());
    return OrnFailed(made) ? made : OrnKeepIfSucceeded(out, out->Status());
}

OrnCode CQCloudComponentFactory::CreateUserStatePublisher(CQCloudCore* core, OrnLogger* logger,
                                                          CQComponentLoader* loader,
                                                          std::unique_ptr<IQUserStatePublisher>& out)
{
    // Held in a local so that out is written only on success: if the publisher reports 0xE0010002,
    // that code is returned and out still holds what the caller passed in.
    std::unique_ptr<CQUserStatePublisher> made;
    OrnCode r = OrnMakeUnique(made, core, logger, loader, &CQUserStatePublisherFactory::Instance());
    if (OrnSucceeded(r)) {
        r = OrnKeepIfSucceeded(made, made->ConstructionStatus());
    }
    if (OrnSucceeded(r)) {
        out = std::move(made);
    }
    return r;
}

OrnCode CQCloudComponentFactory::CreateUploadTrigger(IQUploadTarget* target, OrnLogger* logger,
                                                     std::unique_ptr<IQUploadTrigger>& out)
{
    std::unique_ptr<CQUploadTrigger> made;
    OrnCode r = OrnMakeUnique(made, target, logger, &CQUploadTriggerFactory::Instance());
    if (OrnSucceeded(r)) {
        r = OrnKeepIfSucceeded(made, made->ConstructionStatus());
    }
    if (OrnSucceeded(r)) {
        out = std::move(made);
    }
    return r;
}

OrnCode CQCloudComponentFactory::CreateStorageOperations(CQDocStore* store, OrnLogger* logger,
                                                         std::unique_ptr<CQStorageOperations>& out)
{
    const OrnCode made = OrnMakeUnique(out, store, nullptr, logger);
    return OrnFailed(made) ? made : OrnKeepIfSucceeded(out, out->ConstructionStatus());
}

OrnCode CQCloudComponentFactory::CreateConfigStorage(std::unique_ptr<CQConfigStorage>& out)
{
    return OrnMakeUnique(out);
}

CQCloudComponentFactory& CQCloudComponentFactory::Instance()
{
    // Built once on first use even when threads race for it; the class has no fields, so sharing
    // it needs no lock.
    static CQCloudComponentFactory instance;
    return instance;
}
