#include "cloud/CQCloudComponentFactory.h"

#include "cloud/CQCloudCore.h"

#include <new>

namespace {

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
    return OrnFailed(made) ? made : Checked(out, out->Status());
}

OrnCode CQCloudComponentFactory::CreateUserStatePublisher(CQCloudCore*, OrnLogger*, CQComponentLoader*,
                                                          std::unique_ptr<IQUserStatePublisher>&)
{
    return rc::NotImplemented; // the user-state publisher is not part of this build
}

OrnCode CQCloudComponentFactory::CreateUploadTrigger(IQUploadTarget*, OrnLogger*, std::unique_ptr<IQUploadTrigger>&)
{
    return rc::NotImplemented; // the upload trigger is not part of this build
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
