/*
 * Builds the objects that the cloud link is made of and hands them to the caller, who owns what
 * lands in the unique_ptr. CreateSession and CreateAccountServiceClient work in two steps: Make
 * allocates and constructs, then Checked looks at the status the object reports about its own
 * construction and deletes it on failure. CreateConfigStorage and CreatePatchBuilder need only the
 * first step. Three creators answer NotImplemented and leave their out pointer as it was.
 * CreateBaseModule differs in that it gets its object from the component loader and passes out raw
 * interface pointers.
 */
#include "cloud/CQCloudCoreFactory.h"

#include "base/components/CQComponentLoader.h"
#include "cloud/CQCloudSession.h"
#include "cloud/CQCloudSessionFactory.h"

#include <new>

namespace {

template <class T, class... Args>
OrnCode Make(std::unique_ptr<T>& out, Args&&... args)
{
    // The new object is constructed before reset deletes whatever out held. The nothrow form turns
    // a failed allocation into null, which the next line reports as OutOfMemory.
    out.reset(new (std::nothrow) T(std::forward<Args>(args)...));
    return out ? rc::Ok : rc::OutOfMemory;
}

// Takes the status after construction, so a failed object is never left in out: the caller sees
// null together with the failure code.
template <class T>
OrnCode Checked(std::unique_ptr<T>& out, OrnCode status)
{
    if (OrnFailed(status)) {
        out.reset();
    }
    return status;
}

} // namespace

OrnCode CQCloudCoreFactory::CreateAppActionsHandler(IQHostMessageEndpoint*, IQPatchSink*, CQDocStore*, IQMessageHub*,
                                                    CQCloudSession*, OrnLogger*, std::unique_ptr<IQAppActionsHandler>&)
{
    return rc::NotImplemented; // the application actions are not part of this build
}

OrnCode CQCloudCoreFactory::CreateSession(CQComponentLoader* loader, IQPatchSink* patchSink,
                                          IQAccountDropListener* core, CQDocStore* store, OrnLogger* logger,
                                          CQStorageOperations* operations, std::unique_ptr<CQCloudSession>& out)
{
    const OrnCode made =
        Make(out, loader, patchSink, core, store, logger, operations, &CQCloudSessionFactory::Instance());
    // The test of made must come first, because out is null after a failed Make and out->Status()
    // would dereference it.
    return OrnFailed(made) ? made : Checked(out, out->Status());
}

OrnCode CQCloudCoreFactory::CreateAliveNotifier(CQCloudSession*, std::unique_ptr<IQAliveNotifier>&)
{
    return rc::NotImplemented; // the alive notices are not part of this build
}

OrnCode CQCloudCoreFactory::CreateConnectionStateReporter(IQAliveNotifier*, IQAppActionsHandler*, IQPatchSink*,
                                                          CQDocStore*, OrnLogger*, IQHostContext*,
                                                          std::unique_ptr<IQConnectionStateReporter>&)
{
    return rc::NotImplemented; // the connection-state reporter is not part of this build
}

OrnCode CQCloudCoreFactory::CreateAccountServiceClient(IQPatchSink* patchSink, CQComponentLoader* loader,
                                                       CQDocStore* store, OrnLogger* logger,
                                                       std::unique_ptr<CQAccountServiceClient>& out)
{
    const OrnCode made = Make(out, patchSink, loader, store, logger, &CQAccountServiceClientFactory::Instance());
    return OrnFailed(made) ? made : Checked(out, out->Status());
}

OrnCode CQCloudCoreFactory::CreateConfigStorage(std::unique_ptr<CQConfigStorage>& out)
{
    return Make(out);
}

OrnCode CQCloudCoreFactory::CreatePatchBuilder(OrnLogger* logger, std::unique_ptr<CQLocalStatePatchBuilder>& out)
{
    return Make(out, logger);
}

// Writes both results only at the very end, so on any failure the caller's two pointers keep their
// old values.
OrnCode CQCloudCoreFactory::CreateBaseModule(CQComponentLoader* loader, IOrnBaseModule** module,
                                             IOrnBaseNotificationService** notifications)
{
    if (loader == nullptr || module == nullptr || notifications == nullptr) {
        return rc::BadArgument;
    }
    static const ComponentDescriptor kBaseModule{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule};
    void* object = nullptr;
    OrnCode code = loader->CreateObject(kBaseModule, &object);
    if (OrnFailed(code)) {
        return code;
    }
    // A success code with no object still counts as a failure here, since the next steps call
    // through the pointer.
    if (object == nullptr) {
        return rc::BadArgument;
    }
    auto* made = static_cast<IOrnBaseModule*>(object);
    void* service = nullptr;
    code = made->RequestNotificationService(OrnBaseServiceRequest{&service, 1});
    if (OrnFailed(code) || service == nullptr) {
        // The module is not handed out on this path, so the reference obtained from the loader has
        // to be given back here or it would leak.
        made->Release();
        return OrnFailed(code) ? code : rc::BadArgument;
    }
    *module = made;
    *notifications = static_cast<IOrnBaseNotificationService*>(service);
    return rc::Ok;
}

CQCloudCoreFactory& CQCloudCoreFactory::Instance()
{
    static CQCloudCoreFactory instance;
    return instance;
}
