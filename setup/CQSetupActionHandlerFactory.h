// The factory kind of the setup action handler: its two parts (the install
// executor and the delayed publisher) and the readers of the uninstall
// list. Tests derive from it to replace parts.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "setup/CQDelayedPublisher.h"
#include "setup/CQInstallExecutor.h"
#include "setup/CQUninstallConfigReader.h"

#include <cstdint>
#include <memory>

class CQSetupActionHandlerFactory : public CQComponentFactory {
public:
    [[nodiscard]] virtual OrnCode CreateInstallExecutor(IQSetupCallbacks* callbacks, CQDocStore* docStore,
                                                        CQComponentLoader* loader, OrnLogger* logger,
                                                        IQHostMessageEndpoint* endpoint,
                                                        CQDelayedPublisher* publisher,
                                                        std::unique_ptr<CQInstallExecutor>& out);
    [[nodiscard]] virtual OrnCode CreateDelayedPublisher(CQDocStore* docStore, IQSetupCallbacks* callbacks,
                                                         OrnLogger* logger,
                                                         std::unique_ptr<CQDelayedPublisher>& out);
    // Counted objects: the caller releases them.
    [[nodiscard]] virtual OrnCode CreateUninstallReader(OrnLogger* logger, CQUninstallConfigReader** out);
    [[nodiscard]] virtual OrnCode CreateTreeReader(CQDocStore* store, CQDataTreeReader** out);
    // Milliseconds of a monotonic clock: what bounds the time an action
    // list may take.
    virtual std::uint64_t Milliseconds();

    // After the operations, so that they keep their places; a derived
    // factory is destroyed whole.
    virtual ~CQSetupActionHandlerFactory() = default;
};

CQ_FACTORY_RAW_GETTER(SetupActionHandlerFactory)
