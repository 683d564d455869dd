// The composition root. Its construction creates the fifteen components of
// the module through the main-service factory, in a fixed order, and makes
// the four subscriptions between them; Start starts nine of them in a fixed
// order, Stop stops them in the reverse order; releasing the controller
// releases everything in the reverse order of creation. No component creates
// or finds another by itself: every cross-component reference is made here.
#pragma once

#include "base/components/IQHostContext.h"
#include "base/core/OrnInterface.h"
#include "platform/framework/log/OrnLogger.h"
#include "plugin/CQMainServiceFactory.h"
#include "plugin/IQMainServiceComponents.h"
#include "plugin/IQPluginController.h"

#include <cstdint>

class CQComponentLoader;
class IQHostMessageEndpoint;

class CQPluginController final : public OrnRefCounted<IQPluginController> {
public:
    // Adds a reference to each of endpoint, host context and loader that is
    // present; keeps logger and factory as they are. Without all three of
    // the first the status is 0xE0010002 and nothing is built; otherwise it
    // is the result of building the components.
    CQPluginController(IQHostMessageEndpoint* endpoint, IQHostContext* hostContext, CQComponentLoader* loader,
                       OrnLogger* logger, CQMainServiceFactory* factory);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // Starts the nine startable components in order; at the first failure
    // all nine are stopped in reverse order and its code is returned.
    [[nodiscard]] OrnCode Start() override;
    // Runs the stop sequence when the controller was started.
    void Stop() override;

private:
    // Runs the stop sequence when started, then releases the subscriptions
    // and the components in reverse order, then loader, context, endpoint.
    ~CQPluginController() override;

    [[nodiscard]] OrnCode BuildComponents();
    [[nodiscard]] OrnCode MakeSubscriptions();
    void RunStopSequence();

    static constexpr std::size_t kSubscriptionCount = 4;

    OrnCode m_status = rc::Ok;
    bool m_started = false;
    IQHostMessageEndpoint* m_endpoint = nullptr;
    IQHostContext* m_hostContext = nullptr;
    CQComponentLoader* m_loader = nullptr;
    OrnLogger* m_logger = nullptr;
    CQMainServiceFactory* m_factory = nullptr;

    // In creation order.
    IQHostPeerProxyComponent* m_peerProxy = nullptr;
    IQHostBroadcastProxyComponent* m_broadcastProxy = nullptr;
    IQSessionUserTrackerComponent* m_sessionUserTracker = nullptr;
    IQNamedObjectRegistryComponent* m_namedObjects = nullptr;
    IQMessageHubComponent* m_hub = nullptr;
    IQDataChangeDistributorComponent* m_changeDistributor = nullptr;
    IQDataStorageComponent* m_dataStorage = nullptr;
    IQUsageReportingComponent* m_usageReporting = nullptr;
    IQSetupActionHandlerComponent* m_setupActionHandler = nullptr;
    IQCampaignEngineComponent* m_campaignEngine = nullptr;
    IQCloudComponent* m_cloud = nullptr;
    IQSetupStateWatcherComponent* m_setupStateWatcher = nullptr;
    IQHostServiceStateForwarderComponent* m_stateForwarder = nullptr;
    IQUiRequestServiceComponent* m_uiRequestService = nullptr;
    IQInstallerModeServiceComponent* m_installerModeService = nullptr;

    // Actions trigger and action handler with the hub, session-user
    // listener with the tracker, device-record listener with the distributor.
    IQSubscription* m_subscriptions[kSubscriptionCount] = {};
};
