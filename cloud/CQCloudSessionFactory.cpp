/*
 * Creates the parts a cloud session is assembled from, each returned through an out parameter with
 * a result code. Parts whose construction can fail go through Make and then Checked, which turns
 * the status kept inside the object into the creator's own result; the simpler ones stop after
 * Make. GetHttpLogger is the exception, as it looks up an existing logger and creates no part.
 * Instance gives the one shared factory.
 */
#include "cloud/CQCloudSessionFactory.h"

#include "base/log/OrnLogManager.h"
#include "cloud/CQStoredMachineIdProvider.h"

#include <new>

namespace {

// Constructor arguments are forwarded unchanged, so one template serves every part type here. A
// null out afterwards means the allocation failed.
template <class T, class... Args>
OrnCode Make(std::unique_ptr<T>& out, Args&&... args)
{
    out.reset(new (std::nothrow) T(std::forward<Args>(args)...));
    return out ? rc::Ok : rc::OutOfMemory;
}

// Deletes a part whose construction failed and hands its status on.
template <class T>
OrnCode Checked(std::unique_ptr<T>& out, OrnCode status)
{
    if (OrnFailed(status)) {
        out.reset();
    }
    return status;
}

} // namespace

OrnCode CQCloudSessionFactory::CreateCredentials(std::unique_ptr<CQCloudCredentials>& out)
{
    return Make(out);
}

OrnCode CQCloudSessionFactory::CreateHttpClient(CQComponentLoader* loader, OrnLogger* logger, OrnLogger* httpLogger,
                                                std::unique_ptr<CQHttpClient>& out)
{
    const OrnCode made = Make(out, loader, logger, httpLogger, &CQHttpClientFactory::Instance());
    // Checked is reached only with a non-null out. Its status argument is read before the call,
    // thus before Checked can delete the object.
    return OrnFailed(made) ? made : Checked(out, out->Status());
}

OrnCode CQCloudSessionFactory::CreateLocalDeviceView(CQDocStore* store, OrnLogger* logger,
                                                     std::unique_ptr<CQLocalDeviceView>& out)
{
    const OrnCode made = Make(out, store, logger);
    // This type reports its construction through ConstructionStatus, where others use Status; the
    // handling is the same.
    return OrnFailed(made) ? made : Checked(out, out->ConstructionStatus());
}

OrnCode CQCloudSessionFactory::CreatePatchBuilder(OrnLogger* logger, std::unique_ptr<CQLocalStatePatchBuilder>& out)
{
    return Make(out, logger);
}

OrnCode CQCloudSessionFactory::CreateQueryParser(OrnLogger* logger, std::unique_ptr<CQQueryParser>& out)
{
    return Make(out, logger);
}

OrnCode CQCloudSessionFactory::CreateJsonWriter(OrnLogger* logger, std::unique_ptr<CQDocJsonWriter>& out)
{
    return Make(out, logger);
}

OrnCode CQCloudSessionFactory::CreateAppDataComposer(CQDocStore* store, OrnLogger* logger,
                                                     CQStorageOperations* operations,
                                                     std::unique_ptr<CQAppDataComposer>& out)
{
    const OrnCode made = Make(out, store, logger, operations);
    return OrnFailed(made) ? made : Checked(out, out->ConstructionStatus());
}

OrnCode CQCloudSessionFactory::CreateApiClient(CQCloudCredentials* record, CQHttpClient* http,
                                               IQCloudCallObserver* observer, OrnLogger* logger,
                                               std::unique_ptr<CQCloudApiClient>& out)
{
    const OrnCode made = Make(out, record, http, observer, logger);
    return OrnFailed(made) ? made : Checked(out, out->Status());
}

OrnCode CQCloudSessionFactory::CreateCredentialStore(OrnLogger* logger, std::unique_ptr<CQCloudCredentialStore>& out)
{
    const OrnCode made = Make(out, logger, nullptr);
    return OrnFailed(made) ? made : Checked(out, out->Status());
}

OrnCode CQCloudSessionFactory::CreateMachineIdProvider(OrnLogger* logger, std::unique_ptr<IQMachineIdProvider>& out)
{
    // Held by its concrete type first, because ConstructionStatus is called on that type before
    // the object is passed on as the interface.
    std::unique_ptr<CQStoredMachineIdProvider> provider;
    OrnCode made = Make(provider, logger);
    if (OrnSucceeded(made)) {
        made = Checked(provider, provider->ConstructionStatus());
    }
    // Runs on failure as well: provider is then null, so out is emptied and any object it held
    // before is deleted.
    out = std::move(provider);
    return made;
}

// Answers Ok even when there is no log manager, so callers must look at the pointer and not at the
// code to learn whether they have a logger.
OrnCode CQCloudSessionFactory::GetHttpLogger(OrnLogger** out)
{
    *out = nullptr;
    if (OrnLogManager* manager = GetHttpLogManager()) {
        manager->GetLogger(u"QEV.HTTP", out);
    }
    return rc::Ok;
}

CQCloudSessionFactory& CQCloudSessionFactory::Instance()
{
    // A function-local static is constructed on first use, and C++ makes that thread-safe.
    static CQCloudSessionFactory instance;
    return instance;
}
