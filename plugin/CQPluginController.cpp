/*
 * Builds the module's component graph, runs it and takes it down. The constructor takes its
 * references and lets BuildComponents create the components one by one, handing interfaces of
 * earlier ones to later ones; MakeSubscriptions then adds the links that creation arguments could
 * not carry. The outcome is kept in m_status, and Start may be called only when that is a success,
 * because it uses the component fields unchecked. Start, Stop and the destructor share m_started,
 * which decides whether RunStopSequence has anything to stop.
 */
#include "plugin/CQPluginController.h"

#include "base/components/CQComponentLoader.h"
#include "base/log/OrnLog.h"
#include "messaging/IQHostMessageEndpoint.h"

static constexpr char16_t kOrnLogFileId[] = u"{95A5C890-3E27-43F8-81A3-F876C56C4FDF}";

// Logger and factory get no reference here, so both must outlive the controller. A constructor
// cannot return a code, so the outcome goes to m_status.
CQPluginController::CQPluginController(IQHostMessageEndpoint* endpoint, IQHostContext* hostContext,
                                       CQComponentLoader* loader, OrnLogger* logger,
                                       CQMainServiceFactory* factory)
    : m_endpoint(endpoint), m_hostContext(hostContext), m_loader(loader), m_logger(logger), m_factory(factory)
{
    // References are taken before the arguments are judged, so that the destructor's releases
    // balance on every path. With an endpoint but no loader, for example, the status is
    // BadArgument and the endpoint still gets one AddRef here and one release there.
    if (m_endpoint != nullptr) {
        m_endpoint->AddRef();
    }
    if (m_hostContext != nullptr) {
        m_hostContext->AddRef();
    }
    if (m_loader != nullptr) {
        m_loader->AddRef();
    }
    // A null factory is not caught here: BuildComponents reports it as OutOfMemory, not as
    // BadArgument.
    if (m_endpoint == nullptr || m_hostContext == nullptr || m_loader == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    m_status = BuildComponents();
}

CQPluginController::~CQPluginController()
{
    // Covers a controller released without Stop. After a partial build m_started is still false,
    // so the stop sequence, which needs all nine startable components, is not entered with null
    // fields.
    if (m_started) {
        RunStopSequence();
    }
    // The subscriptions go first, while the components at both ends of each one are still held.
    ReleaseInterfaceRange(m_subscriptions, kSubscriptionCount);
    // From here each component goes before those whose interfaces it was given: the installer mode
    // service, for instance, before the cloud component whose API it received.
    ReleaseInterfacePtr(m_installerModeService);
    ReleaseInterfacePtr(m_uiRequestService);
    ReleaseInterfacePtr(m_stateForwarder);
    ReleaseInterfacePtr(m_setupStateWatcher);
    ReleaseInterfacePtr(m_cloud);
    ReleaseInterfacePtr(m_campaignEngine);
    ReleaseInterfacePtr(m_setupActionHandler);
    ReleaseInterfacePtr(m_usageReporting);
    ReleaseInterfacePtr(m_dataStorage);
    ReleaseInterfacePtr(m_changeDistributor);
    ReleaseInterfacePtr(m_hub);
    ReleaseInterfacePtr(m_namedObjects);
    ReleaseInterfacePtr(m_sessionUserTracker);
    ReleaseInterfacePtr(m_broadcastProxy);
    ReleaseInterfacePtr(m_peerProxy);
    ReleaseInterfacePtr(m_loader);
    ReleaseInterfacePtr(m_hostContext);
    ReleaseInterfacePtr(m_endpoint);
}

// Each failing step is logged under its own line with the component's name
// and its code, which becomes the construction status; what was built stays
// in its field for the destructor to release.
OrnCode CQPluginController::BuildComponents()
{
    ORN_LOG_INFO(m_logger);
    if (m_factory == nullptr) {
        // The factory's singleton could not be made: memory ran out.
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    CQMainServiceFactory& factory = *m_factory;

    // The order of the steps follows the arguments: each component needs only what was passed to
    // the constructor or built above it. A step moved up past one it depends on would call through
    // a null field.
    OrnCode code = factory.CreateHostPeerProxy(&m_peerProxy, m_endpoint, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQHostPeerProxy", OrnLogResult{code});
        return code;
    }
    code = factory.CreateHostBroadcastProxy(&m_broadcastProxy, m_endpoint, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQHostBroadcastProxy", OrnLogResult{code});
        return code;
    }
    code = factory.CreateSessionUserTracker(&m_sessionUserTracker, m_logger, m_hostContext);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQSessionUserTracker", OrnLogResult{code});
        return code;
    }
    // The peer proxy can be used without a null check, because a failed creation has already
    // returned. The same holds for every field read further down.
    code = factory.CreateNamedObjectRegistry(&m_namedObjects, m_peerProxy->GetServiceInterface(), m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"OrnNamedObjectRegistry", OrnLogResult{code});
        return code;
    }
    code = factory.CreateMessageHub(&m_hub, m_broadcastProxy->GetServiceInterface(), m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQMessageHub", OrnLogResult{code});
        return code;
    }
    code = factory.CreateDataChangeDistributor(&m_changeDistributor, m_namedObjects->GetServiceInterface(),
                                               m_hub->GetServiceInterface(), m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQDataChangeDistributor", OrnLogResult{code});
        return code;
    }
    code = factory.CreateDataStorage(&m_dataStorage, m_changeDistributor->GetServiceInterface(), m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQDataStorage", OrnLogResult{code});
        return code;
    }
    // Borrowed without a reference. It is handed to the seven components created after usage
    // reporting, and m_dataStorage keeps the object behind it alive until the destructor.
    IQDataStorage* const storage = m_dataStorage->GetServiceInterface();
    // Created eighth, although it is twelfth in the factory's operation table: the table fixes the
    // places of the operations, not the order of the calls.
    code = factory.CreateUsageReportingComponent(&m_usageReporting, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQUsageReportingComponent", OrnLogResult{code});
        return code;
    }
    code = factory.CreateSetupActionHandler(&m_setupActionHandler, storage,
                                            m_namedObjects->GetServiceInterface(), m_hostContext, m_loader,
                                            m_endpoint, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQSetupActionHandler", OrnLogResult{code});
        return code;
    }
    // This record lives on the stack, as do the two further down, so a component must take what it
    // needs from it during the creating call. The values are positional and must follow the field
    // order of the struct.
    const CQCampaignEngineDeps engineDeps{m_loader, m_logger, m_endpoint, storage, m_hostContext};
    code = factory.CreateCampaignEngine(&m_campaignEngine, &engineDeps);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQCampaignEngine", OrnLogResult{code});
        return code;
    }
    // Init comes before the engine's event listener and command interface are handed to others. If
    // it fails, the engine stays in its field and is released by the destructor without a Stop.
    code = m_campaignEngine->Init();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQCampaignEngine::Init", OrnLogResult{code});
        return code;
    }
    // The cloud component must come after the engine, whose event listener it is given, and before
    // the two request services below, which both take its API.
    const CQCloudComponentDeps cloudDeps{storage,
                                         m_hub->GetServiceInterface(),
                                         m_sessionUserTracker->GetServiceInterface(),
                                         m_loader,
                                         m_hostContext,
                                         m_endpoint,
                                         m_campaignEngine->GetEventListener()};
    code = factory.CreateCloudComponent(&m_cloud, &cloudDeps, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQCloudComponent", OrnLogResult{code});
        return code;
    }
    code = factory.CreateSetupStateWatcher(&m_setupStateWatcher, m_loader, storage, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQSetupStateWatcher", OrnLogResult{code});
        return code;
    }
    code = factory.CreateHostServiceStateForwarder(&m_stateForwarder, m_hostContext, storage, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQHostServiceStateForwarder", OrnLogResult{code});
        return code;
    }
    const CQUiRequestServiceDeps uiDeps{m_endpoint,
                                        m_setupStateWatcher->GetServiceInterface(),
                                        m_hub->GetServiceInterface(),
                                        storage,
                                        m_usageReporting->GetServiceInterface(),
                                        m_campaignEngine->GetCommandInterface(),
                                        m_cloud->GetCloudApi(),
                                        m_loader};
    code = factory.CreateUiRequestService(&m_uiRequestService, &uiDeps, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQUiRequestService", OrnLogResult{code});
        return code;
    }
    code = factory.CreateInstallerModeService(
        &m_installerModeService, m_endpoint, m_logger, storage, m_hub->GetServiceInterface(),
        m_setupActionHandler->GetInstallerModeActions(), m_cloud->GetCloudApi());
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQInstallerModeService", OrnLogResult{code});
        return code;
    }
    ORN_LOG_INFO(m_logger);

    // Subscribing waits until all fifteen components exist. Its result is the construction status
    // too, so one failed subscription fails the whole construction.
    code = MakeSubscriptions();
    if (OrnSucceeded(code)) {
        ORN_LOG_INFO(m_logger);
    }
    return code;
}

// In all four cases the subscriber is created later than the component it subscribes to: the hub
// is fifth, but the action handler ninth and the cloud component eleventh. Each subscription has a
// fixed slot, and the first failure returns at once. If the second step fails, slots 2 and 3 are
// still null and slot 0 is left for the destructor.
OrnCode CQPluginController::MakeSubscriptions()
{
    OrnCode code = m_hub->SubscribeActionsTrigger(m_cloud->GetAppActionsTrigger(), &m_subscriptions[0]);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQMessageHub::SubscribeActionsTrigger", OrnLogResult{code});
        return code;
    }
    code = m_hub->SubscribeActionHandler(m_setupActionHandler->GetServiceInterface(), &m_subscriptions[1]);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQMessageHub::SubscribeActionHandler", OrnLogResult{code});
        return code;
    }
    // The tracker is started first and the cloud component only fifth, so a notice sent while the
    // tracker starts would reach this listener before the cloud's own Start.
    code = m_sessionUserTracker->SubscribeSessionUserListener(m_cloud->GetSessionUserListener(),
                                                              &m_subscriptions[2]);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQSessionUserTracker::SubscribeSessionUserListener", OrnLogResult{code});
        return code;
    }
    code = m_changeDistributor->SubscribeDeviceRecordListener(m_cloud->GetDeviceRecordListener(),
                                                              &m_subscriptions[3]);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQDataChangeDistributor::SubscribeDeviceRecordListener",
                      OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

// Each else-if runs its Start only when the one before succeeded, and all of them share one code
// variable. If the campaign engine fails, for example, the cloud component and the four after it
// are not started, and code holds the engine's result.
OrnCode CQPluginController::Start()
{
    ORN_LOG_INFO(m_logger);
    OrnCode code = m_sessionUserTracker->Start();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQSessionUserTracker", OrnLogResult{code});
    } else if (code = m_usageReporting->Start(); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQUsageReportingComponent", OrnLogResult{code});
    } else if (code = m_setupActionHandler->Start(); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQSetupActionHandler", OrnLogResult{code});
    } else if (code = m_campaignEngine->Start(); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQCampaignEngine", OrnLogResult{code});
    } else if (code = m_cloud->Start(); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQCloudComponent", OrnLogResult{code});
    } else if (code = m_setupStateWatcher->Start(); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQSetupStateWatcher", OrnLogResult{code});
    } else if (code = m_stateForwarder->Start(); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQHostServiceStateForwarder", OrnLogResult{code});
    } else if (code = m_uiRequestService->Start(); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQUiRequestService", OrnLogResult{code});
    } else if (code = m_installerModeService->Start(); OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQInstallerModeService", OrnLogResult{code});
    }
    // One check serves all nine branches. RunStopSequence keeps its results in a variable of its
    // own, so the caller gets the code of the failed Start, not that of a later Stop.
    if (OrnFailed(code)) {
        // Every Stop works without its Start: all nine are stopped.
        RunStopSequence();
        return code;
    }
    // Set only when all nine run. It is a plain bool without a lock, so Start and Stop must not
    // overlap.
    m_started = true;
    ORN_LOG_INFO(m_logger);
    return rc::Ok;
}

// A second call only logs, since the first cleared m_started. Components and subscriptions stay in
// place until the destructor.
void CQPluginController::Stop()
{
    ORN_LOG_INFO(m_logger);
    if (m_started) {
        RunStopSequence();
    }
}

// Needs a complete build, since it calls all nine components unchecked. A failing Stop does not
// end the sequence, so those after it are still stopped.
void CQPluginController::RunStopSequence()
{
    ORN_LOG_INFO(m_logger);
    // Stopping in reverse lets each component stop while those it was given still run: these two
    // services end before the cloud component whose API both received.
    m_installerModeService->Stop();
    m_uiRequestService->Stop();
    OrnCode code = m_stateForwarder->Stop();
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"CQHostServiceStateForwarder", OrnLogResult{code});
    }
    m_setupStateWatcher->Stop();
    m_cloud->Stop();
    code = m_campaignEngine->Stop();
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"CQCampaignEngine", OrnLogResult{code});
    }
    code = m_setupActionHandler->Stop();
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"CQSetupActionHandler", OrnLogResult{code});
    }
    code = m_usageReporting->Stop();
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"CQUsageReportingComponent", OrnLogResult{code});
    }
    code = m_sessionUserTracker->Stop();
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"CQSessionUserTracker", OrnLogResult{code});
    }
    // Cleared last, which keeps the destructor from stopping everything a second time after Stop.
    m_started = false;
}

// The factory is chosen here, outside the class, so the constructor can be given a derived one
// instead.
OrnCode CreatePluginController(IQPluginController** out, IQHostMessageEndpoint* endpoint,
                               IQHostContext* hostContext, CQComponentLoader* loader, OrnLogger* logger)
{
    return CQCreateComponent<CQPluginController>(out, endpoint, hostContext, loader, logger,
                                                 GetMainServiceFactory());
}
