/*
 * Builds the components of the main service and hands each one out behind a view that implements
 * the interface its user expects. Every Create method makes the concrete component first, returns
 * a failure code unchanged, and otherwise lets HandOutView wrap the component; from then on calls
 * on the view go straight to the component it owns. The methods keep nothing in the factory, so
 * the order of calls follows from their arguments: the peer proxy comes before the named object
 * registry, the broadcast proxy before the message hub, the registry and hub before the
 * distributor, and the distributor before the data storage.
 */
#include "plugin/CQMainServiceFactory.h"

#include "base/components/OrnNamedObjectRegistry.h"
#include "campaigns/CQCampaignEngine.h"
#include "cloud/core/CQCloudComponent.h"
#include "messaging/CQHostProxies.h"
#include "messaging/CQMessageHub.h"
#include "setup/CQInstallerModeService.h"
#include "setup/CQSessionUserTracker.h"
#include "setup/CQSetupActionHandler.h"
#include "setup/CQSetupStateWatcher.h"
#include "setup/CQUiRequestService.h"
#include "setup/CQUsageReportingComponent.h"
#include "storage/CQDataChangeDistributor.h"
#include "storage/CQDataStorage.h"
#include "storage/CQHostServiceStateForwarder.h"
#include "storage/CQLocalStatePatchBuilderFactory.h"

#include <new>

namespace {

// The controller's view of a component built before that view existed:
// forwards to the component and owns its one reference.
template <class Interface, class Component>
class CQComponentView : public OrnRefCounted<Interface> {
public:
    // Adds no reference: the pointer must arrive with one that the caller gives up. A caller that
    // still released it afterwards would take away the reference the destructor counts on.
    explicit CQComponentView(Component* component) : m_component(component) {}

protected:
    // Gives back the reference taken over at construction. The getters below pass on the
    // component's pointers without adding a reference to it, so whoever uses such a pointer has to
    // keep the view, or the component itself, alive meanwhile.
    ~CQComponentView() override { m_component->Release(); }

    // Bound once for the view's whole life. The forwarding methods and the destructor use it
    // without a null test, so a view may be made only for a component that was really created.
    Component* const m_component;
};

// The interface returned here has the type CreateNamedObjectRegistry takes as its peerProxy, so
// this view has to exist before the registry is made.
class CQHostPeerProxyView final : public CQComponentView<IQHostPeerProxyComponent, CQHostPeerProxy> {
public:
    using CQComponentView::CQComponentView;
    IQHostPeerProxy* GetServiceInterface() override { return m_component->GetServiceInterface(); }
};

// Supplies the broadcastProxy argument of CreateMessageHub in the same way as the peer proxy's
// view serves the registry.
class CQHostBroadcastProxyView final
    : public CQComponentView<IQHostBroadcastProxyComponent, CQHostBroadcastProxy> {
public:
    using CQComponentView::CQComponentView;
    IQHostBroadcastProxy* GetServiceInterface() override { return m_component->GetServiceInterface(); }
};

// Its service interface is what both the data change distributor and the setup action handler take
// as namedObjects.
class CQNamedObjectRegistryView final
    : public CQComponentView<IQNamedObjectRegistryComponent, OrnNamedObjectRegistry> {
public:
    using CQComponentView::CQComponentView;
    IOrnNamedObjectService* GetServiceInterface() override { return m_component->GetServiceInterface(); }
};

class CQMessageHubView final : public CQComponentView<IQMessageHubComponent, CQMessageHub> {
public:
    using CQComponentView::CQComponentView;
    IQMessageHub* GetServiceInterface() override { return m_component->GetServiceInterface(); }
    // The view keeps no record of subscriptions: the component fills in the subscription and its
    // code is returned as it is. A handler of this type comes from GetServiceInterface of the
    // setup action handler's view.
    OrnCode SubscribeActionHandler(IQHubActionHandler* handler, IQSubscription** subscription) override
    {
        return m_component->SubscribeActionHandler(handler, subscription);
    }
    // Takes the type that the cloud component's view returns from GetAppActionsTrigger, which lets
    // the two be joined without either knowing the other's class.
    OrnCode SubscribeActionsTrigger(IQAppActionsTrigger* trigger, IQSubscription** subscription) override
    {
        return m_component->SubscribeActionsTrigger(trigger, subscription);
    }
};

class CQDataChangeDistributorView final
    : public CQComponentView<IQDataChangeDistributorComponent, CQDataChangeDistributor> {
public:
    using CQComponentView::CQComponentView;
    IQDataChangeDistributorService* GetServiceInterface() override { return m_component->GetServiceInterface(); }
    // The component calls this operation AddDeviceRecordListener; the view only bridges the two
    // names. The cloud component's view offers a listener of this type through
    // GetDeviceRecordListener.
    OrnCode SubscribeDeviceRecordListener(IQDeviceRecordListener* listener, IQSubscription** subscription) override
    {
        return m_component->AddDeviceRecordListener(listener, subscription);
    }
};

// Offers no Start or Stop, unlike many of the other views: through it the storage can only be
// reached by its service interface.
class CQDataStorageView final : public CQComponentView<IQDataStorageComponent, CQDataStorage> {
public:
    using CQComponentView::CQComponentView;
    IQDataStorage* GetServiceInterface() override { return m_component->GetServiceInterface(); }
};

// Exposes nothing but Start and Stop, so no other component can be handed an interface of the
// forwarder through this view.
class CQHostServiceStateForwarderView final
    : public CQComponentView<IQHostServiceStateForwarderComponent, CQHostServiceStateForwarder> {
public:
    using CQComponentView::CQComponentView;
    OrnCode Start() override { return m_component->Start(); }
    OrnCode Stop() override { return m_component->Stop(); }
};

class CQCampaignEngineView final : public CQComponentView<IQCampaignEngineComponent, CQCampaignEngine> {
public:
    using CQComponentView::CQComponentView;
    // Init and Start stay separate steps with separate codes; the view neither runs one from the
    // other nor remembers which was called, so their order is up to the caller.
    OrnCode Init() override { return m_component->Init(); }
    OrnCode Start() override { return m_component->Start(); }
    OrnCode Stop() override { return m_component->Stop(); }
    IQCampaignCommands* GetCommandInterface() override { return m_component->GetCommandInterface(); }
    // The interface has the shorter name; the component's getter says which events are meant,
    // those of the account.
    IQAccountEventListener* GetEventListener() override { return m_component->GetAccountEventListener(); }
};

class CQSetupActionHandlerView final : public CQComponentView<IQSetupActionHandlerComponent, CQSetupActionHandler> {
public:
    using CQComponentView::CQComponentView;
    // Returns a different interface from GetServiceInterface below: this one is what
    // CreateInstallerModeService takes as setupActions, while the other is a handler to be
    // subscribed at the message hub.
    IQInstallerModeActions* GetInstallerModeActions() override { return m_component->GetActionsInterface(); }
    IQHubActionHandler* GetServiceInterface() override { return m_component->GetServiceInterface(); }
    OrnCode Start() override { return m_component->Start(); }
    OrnCode Stop() override { return m_component->Stop(); }
};

class CQCloudComponentView final : public CQComponentView<IQCloudComponent, CQCloudComponent> {
public:
    using CQComponentView::CQComponentView;
    OrnCode Start() override { return m_component->Start(); }
    OrnCode Stop() override { return m_component->Stop(); }
    // The component's main service interface appears here under the name GetCloudApi; its type is
    // the one CreateInstallerModeService takes as cloudApi.
    IQCloudApi* GetCloudApi() override { return m_component->GetServiceInterface(); }
    // This getter and the two after it return the cloud component's receiving ends. Their types
    // match the subscribe methods of the session user tracker, the data change distributor and the
    // message hub, in that order.
    IQSessionUserListener* GetSessionUserListener() override { return m_component->GetSessionUserListener(); }
    IQDeviceRecordListener* GetDeviceRecordListener() override { return m_component->GetDeviceRecordListener(); }
    IQAppActionsTrigger* GetAppActionsTrigger() override { return m_component->GetAppActionsTrigger(); }
};

// Takes over the component's reference; without memory for the view the
// component is released.
template <class View, class Interface, class Component>
OrnCode HandOutView(Component* component, Interface** out) noexcept
{
    // The nothrow form matters because the function is noexcept: a std::bad_alloc from plain new
    // would end the process instead of becoming a return code. The View constructor must not throw
    // either.
    View* view = new (std::nothrow) View(component);
    if (view == nullptr) {
        // No view exists here whose destructor could drop the reference, so it has to be dropped
        // by hand or the component would leak. `out` is not written on this path and keeps the
        // caller's value.
        component->Release();
        return rc::OutOfMemory;
    }
    *out = view;
    return rc::Ok;
}

} // namespace

// The pattern the other Create methods follow: a local pointer of the concrete type receives the
// component, and `out` is written only at the end, by HandOutView.
OrnCode CQMainServiceFactory::CreateHostPeerProxy(IQHostPeerProxyComponent** out,
                                                  IQHostMessageEndpoint* endpoint, OrnLogger* logger)
{
    CQHostPeerProxy* proxy = nullptr;
    const OrnCode code = CQCreateComponent<CQHostPeerProxy>(&proxy, endpoint, logger);
    // Nothing is released on this path, so the code relies on a failed creation leaving no
    // component behind in `proxy`.
    if (OrnFailed(code)) {
        return code;
    }
    // Only the view type has to be named; the interface and component types are deduced from the
    // arguments. A view that does not implement the interface of `out` fails to compile.
    return HandOutView<CQHostPeerProxyView>(proxy, out);
}

OrnCode CQMainServiceFactory::CreateHostBroadcastProxy(IQHostBroadcastProxyComponent** out,
                                                       IQHostMessageEndpoint* endpoint, OrnLogger* logger)
{
    CQHostBroadcastProxy* proxy = nullptr;
    const OrnCode code = CQCreateComponent<CQHostBroadcastProxy>(&proxy, endpoint, logger);
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQHostBroadcastProxyView>(proxy, out);
}

namespace {

// Views of the local services (session user tracker, usage reporting,
// setup-state watcher, UI request and installer-mode services).
class CQSessionUserTrackerView final : public CQComponentView<IQSessionUserTrackerComponent, CQSessionUserTracker> {
public:
    using CQComponentView::CQComponentView;
    OrnCode Start() override { return m_component->Start(); }
    OrnCode Stop() override { return m_component->Stop(); }
    // Another change of name only: the component's AddListener does the work and its code comes
    // back untouched. The cloud component's view can supply the listener through
    // GetSessionUserListener.
    OrnCode SubscribeSessionUserListener(IQSessionUserListener* listener, IQSubscription** subscription) override
    {
        return m_component->AddListener(listener, subscription);
    }
    IQSessionUserInfo* GetServiceInterface() override { return m_component->GetServiceInterface(); }
};

// The interface and the component have nearly the same name, IQ against CQ: the first template
// argument is what the controller sees, the second is what is owned and released.
class CQUsageReportingComponentView final
    : public CQComponentView<IQUsageReportingComponent, CQUsageReportingComponent> {
public:
    using CQComponentView::CQComponentView;
    OrnCode Start() override { return m_component->Start(); }
    OrnCode Stop() override { return m_component->Stop(); }
    IQUsageReportingService* GetServiceInterface() override { return m_component->GetServiceInterface(); }
};

class CQSetupStateWatcherView final : public CQComponentView<IQSetupStateWatcherComponent, CQSetupStateWatcher> {
public:
    using CQComponentView::CQComponentView;
    // Start and Stop do not guard this getter: the view does not track whether the watcher is
    // running and asks the component each time.
    IQSetupStateWatcherService* GetServiceInterface() override { return m_component->GetServiceInterface(); }
    OrnCode Start() override { return m_component->Start(); }
    OrnCode Stop() override { return m_component->Stop(); }
};

// Start and Stop are all that can be called here; the service's links to other components are
// passed in when CreateUiRequestService constructs it.
class CQUiRequestServiceView final : public CQComponentView<IQUiRequestServiceComponent, CQUiRequestService> {
public:
    using CQComponentView::CQComponentView;
    OrnCode Start() override { return m_component->Start(); }
    OrnCode Stop() override { return m_component->Stop(); }
};

// Likewise limited to Start and Stop, so the interfaces this service needs must be ready before
// CreateInstallerModeService is called.
class CQInstallerModeServiceView final
    : public CQComponentView<IQInstallerModeServiceComponent, CQInstallerModeService> {
public:
    using CQComponentView::CQComponentView;
    OrnCode Start() override { return m_component->Start(); }
    OrnCode Stop() override { return m_component->Stop(); }
};

} // namespace

OrnCode CQMainServiceFactory::CreateSessionUserTracker(IQSessionUserTrackerComponent** out, OrnLogger* logger,
                                                       IQHostContext* hostContext)
{
    CQSessionUserTracker* tracker = nullptr;
    const OrnCode code = CQCreateComponent<CQSessionUserTracker>(&tracker, logger, hostContext, nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQSessionUserTrackerView>(tracker, out);
}

OrnCode CQMainServiceFactory::CreateNamedObjectRegistry(IQNamedObjectRegistryComponent** out,
                                                        IQHostPeerProxy* peerProxy, OrnLogger* logger)
{
    OrnNamedObjectRegistry* registry = nullptr;
    // The leading :: is needed: inside this member function the plain name would find the member
    // of the same name, which hides the free function. The free function takes its result pointer
    // last, unlike CQCreateComponent, which takes it first.
    const OrnCode code = ::CreateNamedObjectRegistry(peerProxy, logger, &registry);
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQNamedObjectRegistryView>(registry, out);
}

OrnCode CQMainServiceFactory::CreateMessageHub(IQMessageHubComponent** out,
                                               IQHostBroadcastProxy* broadcastProxy, OrnLogger* logger)
{
    CQMessageHub* hub = nullptr;
    // The hub is made through its own static Create instead of CQCreateComponent, yet the result
    // is treated alike: a success hands over one reference, which the view takes.
    const OrnCode code = CQMessageHub::Create(broadcastProxy, logger, &hub);
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQMessageHubView>(hub, out);
}

OrnCode CQMainServiceFactory::CreateDataChangeDistributor(IQDataChangeDistributorComponent** out,
                                                          IOrnNamedObjectService* namedObjects, IQMessageHub* hub,
                                                          OrnLogger* logger)
{
    CQDataChangeDistributor* distributor = nullptr;
    const OrnCode code = CQCreateComponent<CQDataChangeDistributor>(&distributor, namedObjects, hub, logger);
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQDataChangeDistributorView>(distributor, out);
}

OrnCode CQMainServiceFactory::CreateDataStorage(IQDataStorageComponent** out,
                                                IQDataChangeDistributorService* distributor, OrnLogger* logger)
{
    // Refused before anything is built, so there is no component to release on this path.
    if (distributor == nullptr) {
        return rc::BadArgument;
    }
    CQDataStorage* storage = nullptr;
    const OrnCode code = CQCreateComponent<CQDataStorage>(&storage, distributor, logger);
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQDataStorageView>(storage, out);
}

OrnCode CQMainServiceFactory::CreateSetupActionHandler(IQSetupActionHandlerComponent** out, IQDataStorage* dataStorage,
                                                       IOrnNamedObjectService* namedObjects, IQHostContext* hostContext,
                                                       CQComponentLoader* loader, IQHostMessageEndpoint* endpoint,
                                                       OrnLogger* logger)
{
    CQSetupActionHandler* handler = nullptr;
    // Qualified with :: for the same reason as in CreateNamedObjectRegistry: the member's own name
    // would otherwise hide the free function.
    const OrnCode code =
        ::CreateSetupActionHandler(dataStorage, namedObjects, hostContext, loader, endpoint, logger, &handler);
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQSetupActionHandlerView>(handler, out);
}

// The engine starts the document's change notifier in its Start and stops
// it in its Stop; the controller releases the engine before the data
// storage, so the notifier outlives every subscription the engine made.
OrnCode CQMainServiceFactory::CreateCampaignEngine(IQCampaignEngineComponent** out, const CQCampaignEngineDeps* deps)
{
    // Must come first, because the fields of `deps` are read while the engine's arguments are
    // formed. Only the struct is tested; a null field is passed on to the engine as it is.
    if (deps == nullptr) {
        return rc::BadArgument;
    }
    CQCampaignEngine* engine = nullptr;
    const OrnCode code =
        CQCreateComponent<CQCampaignEngine>(&engine, deps->componentLoader, deps->logger, deps->endpoint,
                                            deps->dataStorage, deps->hostContext, GetCampaignEngineFactory());
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQCampaignEngineView>(engine, out);
}

OrnCode CQMainServiceFactory::CreateCloudComponent(IQCloudComponent** out, const CQCloudComponentDeps* deps,
                                                   OrnLogger* logger)
{
    // Testing `out` here as well means that a null one is reported before the cloud component is
    // built, not after.
    if (out == nullptr || deps == nullptr) {
        return rc::BadArgument;
    }
    CQCloudComponent* cloud = nullptr;
    // The struct is handed over as one argument, where the campaign engine and the UI request
    // service get theirs field by field; a new field therefore needs no change in this call.
    const OrnCode code =
        CQCreateComponent<CQCloudComponent>(&cloud, *deps, logger, &CQCloudComponentFactory::Instance());
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQCloudComponentView>(cloud, out);
}

OrnCode CQMainServiceFactory::CreateSetupStateWatcher(IQSetupStateWatcherComponent** out, CQComponentLoader* loader,
                                                      IQDataStorage* dataStorage, OrnLogger* logger)
{
    CQSetupStateWatcher* watcher = nullptr;
    // The template argument picks the patch builder for the watcher. The host service state
    // forwarder names a different builder type in its own call, so the two must not be swapped
    // when one is copied from the other.
    const OrnCode code = CQCreateComponent<CQSetupStateWatcher>(
        &watcher, loader, dataStorage, logger, GetLocalStatePatchBuilderFactory<CQPatchBuilderForSetupStateWatcher>());
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQSetupStateWatcherView>(watcher, out);
}

OrnCode CQMainServiceFactory::CreateUsageReportingComponent(IQUsageReportingComponent** out, OrnLogger* logger)
{
    CQUsageReportingComponent* component = nullptr;
    const OrnCode code = CQCreateComponent<CQUsageReportingComponent>(&component, logger, nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQUsageReportingComponentView>(component, out);
}

OrnCode CQMainServiceFactory::CreateHostServiceStateForwarder(IQHostServiceStateForwarderComponent** out,
                                                              IQHostContext* hostContext,
                                                              IQDataStorage* dataStorage, OrnLogger* logger)
{
    CQHostServiceStateForwarder* forwarder = nullptr;
    // Takes the host context ahead of the data storage, whereas the setup-state watcher takes its
    // loader there; the arguments are matched by position.
    const OrnCode code = CQCreateComponent<CQHostServiceStateForwarder>(
        &forwarder, hostContext, dataStorage, logger,
        GetLocalStatePatchBuilderFactory<CQPatchBuilderForStateForwarder>());
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQHostServiceStateForwarderView>(forwarder, out);
}

OrnCode CQMainServiceFactory::CreateUiRequestService(IQUiRequestServiceComponent** out,
                                                     const CQUiRequestServiceDeps* deps, OrnLogger* logger)
{
    // Guards the field reads in the call below. The fields themselves are not tested, so a missing
    // dependency reaches the service as null.
    if (deps == nullptr) {
        return rc::BadArgument;
    }
    CQUiRequestService* service = nullptr;
    // The fields are passed by position, not as a struct: a dependency added to
    // CQUiRequestServiceDeps reaches the service only if it is also added here and to the
    // constructor.
    const OrnCode code = CQCreateComponent<CQUiRequestService>(
        &service, deps->endpoint, deps->setupStateWatcher, deps->messageHub, deps->dataStorage,
        deps->usageReporting, deps->campaignEngine, deps->cloudApi, deps->componentLoader, logger);
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQUiRequestServiceView>(service, out);
}

OrnCode CQMainServiceFactory::CreateInstallerModeService(IQInstallerModeServiceComponent** out,
                                                         IQHostMessageEndpoint* endpoint, OrnLogger* logger,
                                                         IQDataStorage* dataStorage, IQMessageHub* hub,
                                                         IQInstallerModeActions* setupActions, IQCloudApi* cloudApi)
{
    CQInstallerModeService* service = nullptr;
    // `setupActions` and `cloudApi` come from the views of the setup action handler and the cloud
    // component, so both have to be created before this service. The view made below holds a
    // reference to the service only, not to those two.
    const OrnCode code = CQCreateComponent<CQInstallerModeService>(&service, endpoint, logger, dataStorage, hub,
                                                                  setupActions, cloudApi);
    if (OrnFailed(code)) {
        return code;
    }
    return HandOutView<CQInstallerModeServiceView>(service, out);
}
