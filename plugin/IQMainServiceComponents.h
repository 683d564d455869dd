// The fifteen components of the module as the plug-in controller sees them:
// each one the operations the controller calls on it, nothing more. The
// main-service factory hands them out through these interfaces; a component
// implements its interface (or is wrapped by the factory when it was built
// before this view existed).
//
// The service interfaces that the controller only passes from one component
// to another are declared, not defined: their operations belong to the
// subsystem of the component that offers them.
#pragma once

#include "base/components/IQAccountEventListener.h"
#include "base/components/IQHostPeerProxy.h"
#include "base/components/IQSessionUserInfo.h"
#include "base/components/IQSessionUserListener.h"
#include "base/components/OrnNamedObjectRegistry.h"
#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"
#include "messaging/CQSubscriptionRegistry.h"
#include "messaging/IQHostBroadcastProxy.h"
#include "messaging/IQMessageHub.h"
#include "setup/IQSetupStateService.h"
#include "storage/IQDataStorage.h"
#include "storage/IQDeviceRecordListener.h"

// The setup-state watcher's service view.
using IQSetupStateWatcherService = IQSetupStateService;

class IQDataChangeDistributorService; // the change distributor's service interface
class IQUsageReportingService;        // the usage-reporting component's service interface
class IQInstallerModeActions;         // the setup action handler's second interface
class IQCampaignCommands;             // the campaign engine's command interface
class IQCloudApi;                     // the cloud link's service interface

class IQHostPeerProxyComponent : public IOrnRefCounted {
public:
    virtual IQHostPeerProxy* GetServiceInterface() = 0;
};

class IQHostBroadcastProxyComponent : public IOrnRefCounted {
public:
    virtual IQHostBroadcastProxy* GetServiceInterface() = 0;
};

class IQSessionUserTrackerComponent : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode Start() = 0;
    // Must work when Start never ran or failed.
    [[nodiscard]] virtual OrnCode Stop() = 0;
    [[nodiscard]] virtual OrnCode SubscribeSessionUserListener(IQSessionUserListener* listener,
                                                               IQSubscription** subscription) = 0;
    virtual IQSessionUserInfo* GetServiceInterface() = 0;
};

class IQNamedObjectRegistryComponent : public IOrnRefCounted {
public:
    virtual IOrnNamedObjectService* GetServiceInterface() = 0;
};

class IQMessageHubComponent : public IOrnRefCounted {
public:
    virtual IQMessageHub* GetServiceInterface() = 0;
    // Into the hub's first registry.
    [[nodiscard]] virtual OrnCode SubscribeActionHandler(IQHubActionHandler* handler,
                                                         IQSubscription** subscription) = 0;
    // Into the hub's second registry.
    [[nodiscard]] virtual OrnCode SubscribeActionsTrigger(IQAppActionsTrigger* trigger,
                                                          IQSubscription** subscription) = 0;
};

class IQDataChangeDistributorComponent : public IOrnRefCounted {
public:
    virtual IQDataChangeDistributorService* GetServiceInterface() = 0;
    [[nodiscard]] virtual OrnCode SubscribeDeviceRecordListener(IQDeviceRecordListener* listener,
                                                                IQSubscription** subscription) = 0;
};

class IQDataStorageComponent : public IOrnRefCounted {
public:
    virtual IQDataStorage* GetServiceInterface() = 0;
};

class IQUsageReportingComponent : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
    virtual IQUsageReportingService* GetServiceInterface() = 0;
};

class IQSetupActionHandlerComponent : public IOrnRefCounted {
public:
    virtual IQInstallerModeActions* GetInstallerModeActions() = 0;
    // What the hub calls with installer messages, wake-ups and notices.
    virtual IQHubActionHandler* GetServiceInterface() = 0;
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
};

class IQCampaignEngineComponent : public IOrnRefCounted {
public:
    // Called once, right after creation.
    [[nodiscard]] virtual OrnCode Init() = 0;
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
    virtual IQCampaignCommands* GetCommandInterface() = 0;
    virtual IQAccountEventListener* GetEventListener() = 0;
};

class IQCloudComponent : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
    virtual IQCloudApi* GetCloudApi() = 0;
    virtual IQSessionUserListener* GetSessionUserListener() = 0;
    virtual IQDeviceRecordListener* GetDeviceRecordListener() = 0;
    virtual IQAppActionsTrigger* GetAppActionsTrigger() = 0;
};

class IQSetupStateWatcherComponent : public IOrnRefCounted {
public:
    virtual IQSetupStateWatcherService* GetServiceInterface() = 0;
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
};

class IQHostServiceStateForwarderComponent : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
};

class IQUiRequestServiceComponent : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
};

class IQInstallerModeServiceComponent : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
};
