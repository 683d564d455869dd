// The factory kind of the install executor: its patch builder, the readers
// of request 12501 and of each setup-state job, and the three parts it
// registers with the framework (progress sink, setup progress monitor,
// watchdog). Tests derive from it to replace parts.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "document/CQDocStore.h"
#include "platform/framework/base/IOrnBaseInstall.h"
#include "setup/CQDelayedPublisher.h"
#include "setup/CQInstallWatchdog.h"
#include "setup/CQUninstallConfigReader.h"
#include "setup/IQSetupCallbacks.h"
#include "storage/CQDataTreeReader.h"
#include "storage/CQLocalStatePatchBuilder.h"

#include <memory>

class CQInstallExecutorFactory : public CQComponentFactory {
public:
    [[nodiscard]] virtual OrnCode CreatePatchBuilder(OrnLogger* logger,
                                                     std::unique_ptr<CQLocalStatePatchBuilder>& out);
    // Counted objects: the caller releases them.
    [[nodiscard]] virtual OrnCode CreateUninstallReader(OrnLogger* logger, CQUninstallConfigReader** out);
    [[nodiscard]] virtual OrnCode CreateTreeReader(CQDocStore* store, CQDataTreeReader** out);
    [[nodiscard]] virtual OrnCode CreateProgressSink(CQLocalStatePatchBuilder* patchBuilder,
                                                     IQSetupCallbacks* callbacks,
                                                     CQDelayedPublisher* publisher,
                                                     CQInstallWatchdog* watchdog, OrnLogger* logger,
                                                     std::unique_ptr<IOrnBaseInstallEventSink>& out);
    // The setup progress monitor, registered with the task source.
    [[nodiscard]] virtual OrnCode CreateProgressMonitor(CQLocalStatePatchBuilder* patchBuilder,
                                                        IQSetupCallbacks* callbacks,
                                                        IOrnBaseInstallTaskSource* taskSource,
                                                        CQInstallWatchdog* watchdog, OrnLogger* logger,
                                                        std::unique_ptr<IOrnBaseInstallTaskListener>& out);
    [[nodiscard]] virtual OrnCode CreateWatchdog(CQLocalStatePatchBuilder* patchBuilder,
                                                 CQDataTreeReader* treeReader, IQSetupCallbacks* callbacks,
                                                 IOrnBaseInstallTaskSource* taskSource, OrnLogger* logger,
                                                 std::unique_ptr<CQInstallWatchdog>& out);

    // After the operations, so that they keep their places; a derived
    // factory is destroyed whole.
    virtual ~CQInstallExecutorFactory() = default;
};

CQ_FACTORY_RAW_GETTER(InstallExecutorFactory)
