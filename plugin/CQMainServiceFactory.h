// The factory of the plug-in controller: one creating operation per
// component, in the fixed order of its operation table. Each operation
// creates its component with the arguments the controller passes and hands
// out the one reference; the out pointer is written only on success.
//
// A component whose subsystem is not part of this build cannot be created:
// its operation fails with 0xE001003C and creates nothing.
//
// The operations are virtual (the operation table), so a derived factory can
// stand in for this one where the controller is given a factory.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "base/components/IQHostContext.h"
#include "cloud/core/CQCloudComponentDeps.h"
#include "platform/framework/log/OrnLogger.h"
#include "plugin/IQMainServiceComponents.h"

class CQComponentLoader;
class IQHostMessageEndpoint;

// Plain records of non-owning pointers, filled by the controller on its
// stack for one creating call.
struct CQCampaignEngineDeps {
    CQComponentLoader* componentLoader;
    OrnLogger* logger;
    IQHostMessageEndpoint* endpoint;
    IQDataStorage* dataStorage;
    IQHostContext* hostContext;
};

struct CQUiRequestServiceDeps {
    IQHostMessageEndpoint* endpoint;
    IQSetupStateWatcherService* setupStateWatcher;
    IQMessageHub* messageHub;
    IQDataStorage* dataStorage;
    IQUsageReportingService* usageReporting;
    IQCampaignCommands* campaignEngine;
    IQCloudApi* cloudApi;
    CQComponentLoader* componentLoader;
};

class CQMainServiceFactory : public CQComponentFactory {
public:
    CQMainServiceFactory() noexcept = default;

    // 1
    [[nodiscard]] virtual OrnCode CreateHostPeerProxy(IQHostPeerProxyComponent** out,
                                                      IQHostMessageEndpoint* endpoint, OrnLogger* logger);
    // 2
    [[nodiscard]] virtual OrnCode CreateHostBroadcastProxy(IQHostBroadcastProxyComponent** out,
                                                           IQHostMessageEndpoint* endpoint,
                                                           OrnLogger* logger);
    // 3
    [[nodiscard]] virtual OrnCode CreateSessionUserTracker(IQSessionUserTrackerComponent** out,
                                                           OrnLogger* logger, IQHostContext* hostContext);
    // 4
    [[nodiscard]] virtual OrnCode CreateNamedObjectRegistry(IQNamedObjectRegistryComponent** out,
                                                            IQHostPeerProxy* peerProxy, OrnLogger* logger);
    // 5
    [[nodiscard]] virtual OrnCode CreateMessageHub(IQMessageHubComponent** out,
                                                   IQHostBroadcastProxy* broadcastProxy, OrnLogger* logger);
    // 6
    [[nodiscard]] virtual OrnCode CreateDataChangeDistributor(IQDataChangeDistributorComponent** out,
                                                              IOrnNamedObjectService* namedObjects,
                                                              IQMessageHub* hub, OrnLogger* logger);
    // 7
    [[nodiscard]] virtual OrnCode CreateDataStorage(IQDataStorageComponent** out,
                                                    IQDataChangeDistributorService* distributor,
                                                    OrnLogger* logger);
    // 8
    [[nodiscard]] virtual OrnCode
    CreateSetupActionHandler(IQSetupActionHandlerComponent** out, IQDataStorage* dataStorage,
                             IOrnNamedObjectService* namedObjects, IQHostContext* hostContext,
                             CQComponentLoader* loader, IQHostMessageEndpoint* endpoint, OrnLogger* logger);
    // 9
    [[nodiscard]] virtual OrnCode CreateCampaignEngine(IQCampaignEngineComponent** out,
                                                       const CQCampaignEngineDeps* deps);
    // 10
    [[nodiscard]] virtual OrnCode CreateCloudComponent(IQCloudComponent** out,
                                                       const CQCloudComponentDeps* deps, OrnLogger* logger);
    // 11
    [[nodiscard]] virtual OrnCode CreateSetupStateWatcher(IQSetupStateWatcherComponent** out,
                                                          CQComponentLoader* loader,
                                                          IQDataStorage* dataStorage, OrnLogger* logger);
    // 12
    [[nodiscard]] virtual OrnCode CreateUsageReportingComponent(IQUsageReportingComponent** out,
                                                                OrnLogger* logger);
    // 13
    [[nodiscard]] virtual OrnCode CreateHostServiceStateForwarder(IQHostServiceStateForwarderComponent** out,
                                                                  IQHostContext* hostContext,
                                                                  IQDataStorage* dataStorage,
                                                                  OrnLogger* logger);
    // 14
    [[nodiscard]] virtual OrnCode CreateUiRequestService(IQUiRequestServiceComponent** out,
                                                         const CQUiRequestServiceDeps* deps,
                                                         OrnLogger* logger);
    // 15
    [[nodiscard]] virtual OrnCode
    CreateInstallerModeService(IQInstallerModeServiceComponent** out, IQHostMessageEndpoint* endpoint,
                               OrnLogger* logger, IQDataStorage* dataStorage, IQMessageHub* hub,
                               IQInstallerModeActions* setupActions, IQCloudApi* cloudApi);

    // After the operations, so that they keep their places in the table; a
    // derived factory is destroyed whole.
    virtual ~CQMainServiceFactory() = default;
};

CQ_FACTORY_RAW_GETTER(MainServiceFactory)
