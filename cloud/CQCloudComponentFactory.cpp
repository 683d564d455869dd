/*
 * Builds the cloud components and hands each one out as a unique_ptr with a result code. Creation
 * has two stages because a constructor can't return a code: Make allocates the object, then
 * Checked looks at the status the object recorded about its own construction and destroys it if
 * that is a failure. CreateConfigStorage needs the first stage alone.
 */
#include "cloud/CQCloudComponentFactory.h"

#include "cloud/CQCloudCore.h"
#include "cloud/CQUploadTrigger.h"
#include "cloud/CQUserStatePublisher.h"

#include <new>

namespace {

// A failed allocation of the object itself becomes OutOfMemory; an exception thrown by the
// constructor of T still reaches the caller.
template <class T, class... Args>
OrnCode Make(std::unique_ptr<T>& out, Args&&... args)
{
    out.reset(new (std::nothrow) T(std::forward<Args>(args)...));
    return out ? rc::Ok : rc::OutOfMemory;
}

template <class T>
OrnCode Checked(std::unique_ptr<T>& out, OrnCode status)
{
    if (OrnFailed(status)) {
        out.reset();
    }
    return status;
}

} // namespace

OrnCode CQCloudComponentFactory::CreateCore(const CQCloudCoreDeps& deps, IQHostContext* hostContext,
                                            std::unique_ptr<CQCloudCore>& out)
{
    const OrnCode made = Make(out, deps, hostContext, &CQCloudCoreFactory::Instance());
    // The status is read after Make has succeeded, since out is null otherwise.
    return OrnFailed(made) ? made : Checked(out, out->Status());
}

OrnCode CQCloudComponentFactory::CreateUserStatePublisher(CQCloudCore* core, OrnLogger* logger,
                                                          CQComponentLoader* loader,
                                                          std::unique_ptr<IQUserStatePublisher>& out)
{
    // Built under its concrete type, on which ConstructionStatus is called, and moved to the
    // interface pointer at the end. On failure out keeps what it held before.
    std::unique_ptr<CQUserStatePublisher> made;
    OrnCode r = Make(made, core, logger, loader, &CQUserStatePublisherFactory::Instance());
    if (OrnSucceeded(r)) {
        r = Checked(made, made->ConstructionStatus());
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
    OrnCode r = Make(made, target, logger, &CQUploadTriggerFactory::Instance());
    if (OrnSucceeded(r)) {
        r = Checked(made, made->ConstructionStatus());
    }
    if (OrnSucceeded(r)) {
        out = std::move(made);
    }
    return r;
}

OrnCode CQCloudComponentFactory::CreateStorageOperations(CQDocStore* store, OrnLogger* logger,
                                                         std::unique_ptr<CQStorageOperations>& out)
{
    const OrnCode made = Make(out, store, nullptr, logger);
    return OrnFailed(made) ? made : Checked(out, out->ConstructionStatus());
}

OrnCode CQCloudComponentFactory::CreateConfigStorage(std::unique_ptr<CQConfigStorage>& out)
{
    return Make(out);
}

CQCloudComponentFactory& CQCloudComponentFactory::Instance()
{
    static CQCloudComponentFactory instance;
    return instance;
}
