// The module's factory singletons, freed at unload in the reverse of the
// order declared here (the order of the factory table). Nothing relies on
// the order: factory objects hold no state. This file is compiled into the
// module itself; in a static library nothing would pull it in.
#include "base/core/OrnLazySingleton.h"
#include "messaging/CQMessageDispatchFactory.h"
#include "messaging/CQMessageHubFactory.h"
#include "plugin/CQMainServiceFactory.h"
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

OrnSingletonUnloadHook<CQFactorySingleton<CQMessageDispatchFactory>> g_messageDispatchFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQMessageHubFactory>> g_messageHubFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQValidatorFactory>> g_validatorFactory;
OrnSingletonUnloadHook<CQFactorySingleton<CQADVXmlReaderFactory>> g_definitionsReaderFactory;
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
OrnSingletonUnloadHook<CQFactorySingleton<CQMainServiceFactory>> g_mainServiceFactory;

} // namespace
