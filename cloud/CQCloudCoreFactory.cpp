#include "cloud/CQCloudCoreFactory.h"

#include "base/components/CQComponentLoader.h"
#include "cloud/CQAliveNotifier.h"
#include "cloud/CQAppActionsHandler.h"
#include "cloud/CQCloudSession.h"
#include "cloud/CQConnectionStateReporter.h"
#include "cloud/CQCloudSessionFactory.h"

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

// The concrete parts behind the core's views; each owns its part.
class AliveNotifierPart final : public IQAliveNotifier {
public:
    explicit AliveNotifierPart(std::unique_ptr<CQAliveNotifier> part) : m_part(std::move(part)) {}
    OrnCode Start() override { return m_part->Start(); }
    OrnCode Stop() override { return m_part->Stop(); }
    CQAliveNotifier* Part() const { return m_part.get(); }

private:
    std::unique_ptr<CQAliveNotifier> m_part;
};

class ReporterPart final : public IQConnectionStateReporter {
public:
    explicit ReporterPart(std::unique_ptr<CQConnectionStateReporter> part) : m_part(std::move(part)) {}
    OrnCode Start() override { return m_part->Start(); }
    OrnCode Stop() override { return m_part->Stop(); }
    OrnCode OnCallResult(OrnCode result) override { return m_part->OnCallResult(result); }
    void OnAccountCleared() override { m_part->OnAccountCleared(); }

private:
    std::unique_ptr<CQConnectionStateReporter> m_part;
};

} // namespace

OrnCode CQCloudCoreFactory::CreateAppActionsHandler(IQHostMessageEndpoint* endpoint, IQPatchSink* patchSink,
                                                    CQDocStore* store, IQMessageHub* hub, CQCloudSession* session,
                                                    OrnLogger* logger, std::unique_ptr<IQAppActionsHandler>& out)
{
    std::unique_ptr<CQAppActionsHandler> made;
    OrnCode code =
        Make(made, endpoint, patchSink, store, hub, session, logger, &CQAppActionsHandlerFactory::Instance());
    if (OrnSucceeded(code)) {
        code = Checked(made, made->ConstructionStatus());
    }
    if (OrnSucceeded(code)) {
        out = std::move(made);
    }
    return code;
}

OrnCode CQCloudCoreFactory::CreateSession(CQComponentLoader* loader, IQPatchSink* patchSink,
                                          IQAccountDropListener* core, CQDocStore* store, OrnLogger* logger,
                                          CQStorageOperations* operations, std::unique_ptr<CQCloudSession>& out)
{
    const OrnCode made =
        Make(out, loader, patchSink, core, store, logger, operations, &CQCloudSessionFactory::Instance());
    return OrnFailed(made) ? made : Checked(out, out->Status());
}

OrnCode CQCloudCoreFactory::CreateAliveNotifier(CQCloudSession* session, std::unique_ptr<IQAliveNotifier>& out)
{
    std::unique_ptr<CQAliveNotifier> made;
    OrnCode code = Make(made, session, &CQAliveNotifierFactory::Instance());
    if (OrnSucceeded(code)) {
        code = Checked(made, made->ConstructionStatus());
    }
    if (OrnFailed(code)) {
        return code;
    }
    out.reset(new (std::nothrow) AliveNotifierPart(std::move(made)));
    return out ? rc::Ok : rc::OutOfMemory;
}

OrnCode CQCloudCoreFactory::CreateConnectionStateReporter(IQAliveNotifier* alive, IQAppActionsHandler* actions,
                                                          IQPatchSink* patchSink, CQDocStore* store, OrnLogger* logger,
                                                          IQHostContext* hostContext,
                                                          std::unique_ptr<IQConnectionStateReporter>& out)
{
    // The reporter drives the real notifier: only one made by this factory.
    auto* aliveNotifier = dynamic_cast<AliveNotifierPart*>(alive);
    if (aliveNotifier == nullptr) {
        return rc::BadArgument;
    }
    std::unique_ptr<CQConnectionStateReporter> made;
    OrnCode code = Make(made, aliveNotifier->Part(), actions, patchSink, store, logger, hostContext,
                        &CQConnectionStateReporterFactory::Instance());
    if (OrnSucceeded(code)) {
        code = Checked(made, made->ConstructionStatus());
    }
    if (OrnFailed(code)) {
        return code;
    }
    out.reset(new (std::nothrow) ReporterPart(std::move(made)));
    return out ? rc::Ok : rc::OutOfMemory;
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
    if (object == nullptr) {
        return rc::BadArgument;
    }
    auto* made = static_cast<IOrnBaseModule*>(object);
    void* service = nullptr;
    code = made->RequestNotificationService(OrnBaseServiceRequest{&service, 1});
    if (OrnFailed(code) || service == nullptr) {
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
