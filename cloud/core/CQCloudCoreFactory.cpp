/*
 * Builds the real parts of the cloud core and hands them over through out parameters. Parts that
 * carry a status are made first and then asked for it, and the caller gets the code of whichever
 * step failed. Parts handed out by interface are built in a local of the concrete type and moved
 * out on success, while those handed out by concrete type are built in the out parameter itself.
 */
#include "cloud/core/CQCloudCoreFactory.h"

#include "base/components/CQComponentLoader.h"
#include "base/core/OrnMakeUnique.h"
#include "base/core/OrnPropagate.h"
#include "cloud/actions/CQAppActionsHandler.h"
#include "cloud/link/CQAliveNotifier.h"
#include "cloud/link/CQConnectionStateReporter.h"
#include "cloud/session/CQCloudSession.h"
#include "cloud/session/CQCloudSessionFactory.h"

#include <new>

OrnCode CQCloudCoreFactory::CreateAppActionsHandler(IQHostMessageEndpoint* endpoint, IQPatchSink* patchSink,
                                                    CQDocStore* store, IQMessageHub* hub, CQCloudSession* session,
                                                    OrnLogger* logger, std::unique_ptr<IQAppActionsHandler>& out)
{
    // The local keeps a half-made handler away from out, which is assigned only after creation and
    // status have both succeeded and otherwise keeps what it held.
    std::unique_ptr<CQAppActionsHandler> made;
    OrnCode r = OrnMakeUnique(made, endpoint, patchSink, store, hub, session, logger, &CQAppActionsHandlerFactory::Instance());
    if (OrnSucceeded(r)) {
        // A constructor cannot return a code, so the handler is asked for it here. This
        // dereferences made and must therefore follow a successful creation.
        r = OrnKeepIfSucceeded(made, made->ConstructionStatus());
    }
    if (OrnSucceeded(r)) {
        out = std::move(made);
    }
    return r;
}

OrnCode CQCloudCoreFactory::CreateSession(CQComponentLoader* loader, IQPatchSink* patchSink,
                                          IQAccountDropListener* core, CQDocStore* store, OrnLogger* logger,
                                          CQStorageOperations* operations, std::unique_ptr<CQCloudSession>& out)
{
    const OrnCode made =
        OrnMakeUnique(out, loader, patchSink, core, store, logger, operations, &CQCloudSessionFactory::Instance());
    // The conditional matters: Status may be read only once creation has succeeded. As out is
    // written directly, callers must go by the returned code.
    return OrnFailed(made) ? made : OrnKeepIfSucceeded(out, out->Status());
}

OrnCode CQCloudCoreFactory::CreateAliveNotifier(CQCloudSession* session, std::unique_ptr<IQAliveNotifier>& out)
{
    std::unique_ptr<CQAliveNotifier> made;
    OrnCode r = OrnMakeUnique(made, session, &CQAliveNotifierFactory::Instance());
    if (OrnSucceeded(r)) {
        r = OrnKeepIfSucceeded(made, made->ConstructionStatus());
    }
    if (OrnSucceeded(r)) {
        out = std::move(made);
    }
    return r;
}

OrnCode CQCloudCoreFactory::CreateConnectionStateReporter(IQAliveNotifier* alive, IQAppActionsHandler* actions,
                                                          IQPatchSink* patchSink, CQDocStore* store,
                                                          OrnLogger* logger, IQHostContext* host,
                                                          std::unique_ptr<IQConnectionStateReporter>& out)
{
    // The notifier and the handler arrive as raw pointers; this slot takes no ownership of them.
    std::unique_ptr<CQConnectionStateReporter> made;
    OrnCode r = OrnMakeUnique(made, alive, actions, patchSink, store, logger, host,
                     &CQConnectionStateReporterFactory::Instance());
    if (OrnSucceeded(r)) {
        r = OrnKeepIfSucceeded(made, made->ConstructionStatus());
    }
    if (OrnSucceeded(r)) {
        out = std::move(made);
    }
    return r;
}

OrnCode CQCloudCoreFactory::CreateAccountServiceClient(IQPatchSink* patchSink, CQComponentLoader* loader,
                                                       CQDocStore* store, OrnLogger* logger,
                                                       std::unique_ptr<CQAccountServiceClient>& out)
{
    const OrnCode made = OrnMakeUnique(out, patchSink, loader, store, logger, &CQAccountServiceClientFactory::Instance());
    return OrnFailed(made) ? made : OrnKeepIfSucceeded(out, out->Status());
}

OrnCode CQCloudCoreFactory::CreateConfigStorage(std::unique_ptr<CQConfigStorage>& out)
{
    // No status is asked for here, so the code of the creation alone decides.
    return OrnMakeUnique(out);
}

OrnCode CQCloudCoreFactory::CreatePatchBuilder(OrnLogger* logger, std::unique_ptr<CQLocalStatePatchBuilder>& out)
{
    return OrnMakeUnique(out, logger);
}

OrnCode CQCloudCoreFactory::CreateBaseModule(CQComponentLoader* loader, IOrnBaseModule** module,
                                             IOrnBaseNotificationService** notifications)
{
    if (loader == nullptr || module == nullptr || notifications == nullptr) {
        return rc::BadArgument;
    }
    static const ComponentDescriptor kBaseModule{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule};
    void* object = nullptr;
    ORN_RETURN_IF_FAILED(loader->CreateObject(kBaseModule, &object));
    // A loader that reports success without an object counts as a failure, since the object is
    // used right below.
    if (object == nullptr) {
        return rc::BadArgument;
    }
    // A cast from void* adjusts nothing, so the loader must have stored an IOrnBaseModule pointer,
    // as the interface id in the descriptor requests.
    auto* made = static_cast<IOrnBaseModule*>(object);
    void* service = nullptr;
    const OrnCode code = made->RequestNotificationService(OrnBaseServiceRequest{&service, 1});
    if (OrnFailed(code) || service == nullptr) {
        // The module is a raw counted pointer, so its reference must be given back by hand on this
        // path. Neither output has been written yet, and both stay unchanged on failure.
        made->Release();
        // If the request succeeded but gave no service, its own code would read as success, so
        // BadArgument takes its place.
        return OrnFailed(code) ? code : rc::BadArgument;
    }
    *module = made;
    *notifications = static_cast<IOrnBaseNotificationService*>(service);
    return rc::Ok;
}

CQCloudCoreFactory& CQCloudCoreFactory::Instance()
{
    // Created on the first call; the language makes that initialisation safe when several threads
    // arrive together.
    static CQCloudCoreFactory instance;
    return instance;
}
