// The module's factory singletons, freed at unload in the reverse of the
// order declared here (the order of the factory table). Nothing relies on
// the order: factory objects hold no state. This file is compiled into the
// module itself; in a static library nothing would pull it in.
#include "base/core/OrnLazySingleton.h"
#include "campaigns/CQCampaignEngineFactory.h"
#include "campaigns/CQCampaignTimerFactory.h"
#include "messaging/CQMessageDispatchFactory.h"
#include "messaging/CQMessageHubFactory.h"
#include "plugin/CQMainServiceFactory.h"
#include "setup/CQDelayedPublisherFactory.h"
#include "setup/CQInstallExecutorFactory.h"
#include "setup/CQInstallWatchdogFactory.h"
#include "setup/CQSetupActionHandlerFactory.h"
#include "setup/CQUninstallConfigReaderFactory.h"
#include "setup/CQUsageReportingComponentFactory.h"
#include "storage/CQBuildNumberProviderFactory.h"
#include "storage/CQConfigStorageFactory.h"
#include "storage/CQDataChangeDistributorFactory.h"
#include "storage/CQDataStorageFactory.h"
#include "storage/CQLocalStatePatchBuilderFactory.h"
#include "storage/CQMachineIdProviderFactory.h"
#include "storage/CQStorageOperationsFactory.h"
#include "validator/CQADVXmlReaderFactory.h"
#include "validator/CQValidatorFactory.h"

namespace {

// Each hook is a static object, so the language destroys it at unload. Hooks in one source file go
// in reverse declaration order, but their order against statics of other source files is not
// fixed. A factory added to the table needs its own line here, at the matching place, or this file
// does not free its singleton.
OrnSingletonUnloadHook<CQFactorySingleton<CQMessageDispatchFactory>> g_messageDispatchFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQMessageHubFactory>> g_messageHubFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQValidatorFactory>> g_validatorFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQADVXmlReaderFactory>> g_definitionsReaderFactory;
// The second template argument makes this a different type from the one hooked next, so
// CQLocalStatePatchBuilderFactory has two separate singletons, one per tag, and each needs its own
// hook. The tag must be the one the singleton's users name, or the hook would stand for another
// instance.
OrnSingletonUnloadHook<CQFactorySingleton<CQLocalStatePatchBuilderFactory, CQPatchBuilderForSetupStateWatcher>>
    g_patchBuilderFactoryOfSetupStateWatcher;
OrnSingletonUnloadHook<CQFactorySingleton<CQLocalStatePatchBuilderFactory, CQPatchBuilderForStateForwarder>>
    g_patchBuilderFactoryOfStateForwarder;
OrnSingletonUnloadHook<CQFactorySingleton<CQConfigStorageFactory>> g_configStorageFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQDataChangeDistributorFactory>> g_dataChangeDistributorFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQDataStorageFactory>> g_dataStorageFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQStorageOperationsFactory>> g_storageOperationsFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQBuildNumberProviderFactory>> g_buildNumberProviderFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQMachineIdProviderFactory>> g_machineIdProviderFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQSetupActionHandlerFactory>> g_setupActionHandlerFactory;
// CQDelayedPublisher calls the factory it was given from Start, Trigger and its timer ticks, so a
// publisher built on this singleton should be stopped before unload reaches this hook.
OrnSingletonUnloadHook<CQFactorySingleton<CQDelayedPublisherFactory>> g_delayedPublisherFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQInstallExecutorFactory>> g_installExecutorFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQInstallWatchdogFactory>> g_installWatchdogFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQUninstallConfigReaderFactory>> g_uninstallConfigReaderFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQUsageReportingComponentFactory>> g_usageReportingComponentFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQCampaignEngineFactory>> g_campaignEngineFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQCampaignTimerFactory>> g_campaignTimerFactory;
// Declared last, so this hook is destroyed first and g_messageDispatchFactory last; a hook added
// below would go before it.
OrnSingletonUnloadHook<CQFactorySingleton<CQMainServiceFactory>> g_mainServiceFactory;

} // namespace
