/*
 * Builds each part of a cloud session in up to two steps: allocate the object, then, for a part
 * whose constructor can fail, read the status the new object carries and keep or drop the object
 * accordingly. The second step runs only after a successful allocation, because it reads through
 * the fresh pointer. Parts without such a status are finished once allocated. The slots keep no
 * state, so the order of calls follows from what a part takes: the API client needs the
 * credentials record and the HTTP client first.
 */
#include "cloud/session/CQCloudSessionFactory.h"

#include "base/core/OrnMakeUnique.h"
#include "base/log/OrnLogManager.h"
#include "cloud/session/CQStoredMachineIdProvider.h"

#include <new>

OrnCode CQCloudSessionFactory::CreateCredentials(std::unique_ptr<CQCloudCredentials>& out)
{
    return OrnMakeUnique(out);
}

OrnCode CQCloudSessionFactory::CreateHttpClient(CQComponentLoader* loader, OrnLogger* logger, OrnLogger* httpLogger,
                                                std::unique_ptr<CQHttpClient>& out)
{
    const OrnCode made = OrnMakeUnique(out, loader, logger, httpLogger, &CQHttpClientFactory::Instance());
    // The status is read as an argument, so before the helper can empty `out`.
    return OrnFailed(made) ? made : OrnKeepIfSucceeded(out, out->Status());
}

OrnCode CQCloudSessionFactory::CreateLocalDeviceView(CQDocStore* store, OrnLogger* logger,
                                                     std::unique_ptr<CQLocalDeviceView>& out)
{
    const OrnCode made = OrnMakeUnique(out, store, logger);
    return OrnFailed(made) ? made : OrnKeepIfSucceeded(out, out->ConstructionStatus());
}

OrnCode CQCloudSessionFactory::CreatePatchBuilder(OrnLogger* logger, std::unique_ptr<CQLocalStatePatchBuilder>& out)
{
    return OrnMakeUnique(out, logger);
}

OrnCode CQCloudSessionFactory::CreateQueryParser(OrnLogger* logger, std::unique_ptr<CQQueryParser>& out)
{
    return OrnMakeUnique(out, logger);
}

OrnCode CQCloudSessionFactory::CreateJsonWriter(OrnLogger* logger, std::unique_ptr<CQDocJsonWriter>& out)
{
    return OrnMakeUnique(out, logger);
}

OrnCode CQCloudSessionFactory::CreateAppDataComposer(CQDocStore* store, OrnLogger* logger,
                                                     CQStorageOperations* operations,
                                                     std::unique_ptr<CQAppDataComposer>& out)
{
    const OrnCode made = OrnMakeUnique(out, store, logger, operations);
    return OrnFailed(made) ? made : OrnKeepIfSucceeded(out, out->ConstructionStatus());
}

OrnCode CQCloudSessionFactory::CreateApiClient(CQCloudCredentials* record, CQHttpClient* http,
                                               IQCloudCallObserver* observer, OrnLogger* logger,
                                               std::unique_ptr<CQCloudApiClient>& out)
{
    const OrnCode made = OrnMakeUnique(out, record, http, observer, logger);
    return OrnFailed(made) ? made : OrnKeepIfSucceeded(out, out->Status());
}

OrnCode CQCloudSessionFactory::CreateCredentialStore(OrnLogger* logger, std::unique_ptr<CQCloudCredentialStore>& out)
{
    const OrnCode made = OrnMakeUnique(out, logger, nullptr);
    return OrnFailed(made) ? made : OrnKeepIfSucceeded(out, out->Status());
}

OrnCode CQCloudSessionFactory::CreateMachineIdProvider(OrnLogger* logger, std::unique_ptr<IQMachineIdProvider>& out)
{
    // Held by its concrete type until the status is known, since IQMachineIdProvider has no
    // ConstructionStatus.
    std::unique_ptr<CQStoredMachineIdProvider> provider;
    OrnCode made = OrnMakeUnique(provider, logger);
    if (OrnSucceeded(made)) {
        made = OrnKeepIfSucceeded(provider, provider->ConstructionStatus());
    }
    // Runs after a failure too, so whatever the caller's pointer held before is replaced on every
    // path.
    out = std::move(provider);
    return made;
}

OrnCode CQCloudSessionFactory::GetHttpLogger(OrnLogger** out)
{
    *out = nullptr;
    // Without a manager the output stays null and the answer is still success; with one, the code
    // is GetLogger's.
    if (OrnLogManager* manager = GetHttpLogManager()) {
        return manager->GetLogger(u"QEV.HTTP", out);
    }
    return rc::Ok;
}

CQCloudSessionFactory& CQCloudSessionFactory::Instance()
{
    // Made on the first call; other threads arriving meanwhile wait until it is built.
    static CQCloudSessionFactory instance;
    return instance;
}
