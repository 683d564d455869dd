// Makes the parts of the cloud core, one slot each in this order: the
// application-actions handler, the cloud session, the alive notifier, the
// connection-state reporter, two tree-reader slots, the account-service
// client, the configuration storage, the patch builder, and the framework
// base module with its notification service. The process-wide instance
// builds the real parts; tests derive to hand in their own. A part of the
// cloud link that this build does not have answers 0xE001003C. A slot that
// fails deletes what it made and returns the part's status. Any thread.
//
// The tree-reader slots live in CQLinkFlags.cpp, next to the one place that
// reads the reader, so that the factories' users need not see its header.
#pragma once

#include "base/components/IQHostContext.h"
#include "base/core/ResultCodes.h"
#include "cloud/api/CQAccountServiceClient.h"
#include "cloud/link/IQCloudLinkParts.h"
#include "cloud/session/IQAccountDropListener.h"
#include "cloud/session/IQPatchSink.h"
#include "document/CQDocStore.h"
#include "messaging/IQMessageHub.h"
#include "platform/framework/base/IOrnBaseModule.h"
#include "storage/CQConfigStorage.h"
#include "storage/CQLocalStatePatchBuilder.h"
#include "storage/CQStorageOperations.h"

#include <memory>

class CQComponentLoader;
class CQCloudSession;
class CQDataTreeReader;
class IQHostMessageEndpoint;

class CQCloudCoreFactory {
public:
    virtual ~CQCloudCoreFactory() = default;

    [[nodiscard]] virtual OrnCode CreateAppActionsHandler(IQHostMessageEndpoint* endpoint,
                                                          IQPatchSink* patchSink, CQDocStore* store,
                                                          IQMessageHub* hub, CQCloudSession* session,
                                                          OrnLogger* logger,
                                                          std::unique_ptr<IQAppActionsHandler>& out);
    [[nodiscard]] virtual OrnCode CreateSession(CQComponentLoader* loader, IQPatchSink* patchSink,
                                                IQAccountDropListener* core, CQDocStore* store,
                                                OrnLogger* logger, CQStorageOperations* operations,
                                                std::unique_ptr<CQCloudSession>& out);
    [[nodiscard]] virtual OrnCode CreateAliveNotifier(CQCloudSession* session,
                                                      std::unique_ptr<IQAliveNotifier>& out);
    // actions may be null (its creation failed).
    [[nodiscard]] virtual OrnCode CreateConnectionStateReporter(
        IQAliveNotifier* alive, IQAppActionsHandler* actions, IQPatchSink* patchSink, CQDocStore* store,
        OrnLogger* logger, IQHostContext* hostContext, std::unique_ptr<IQConnectionStateReporter>& out);
    [[nodiscard]] virtual OrnCode CreateTreeReader(CQDocStore* store, CQDataTreeReader** out);
    // The slot the core uses.
    [[nodiscard]] virtual OrnCode CreateTreeReader2(CQDocStore* store, CQDataTreeReader** out);
    [[nodiscard]] virtual OrnCode CreateAccountServiceClient(IQPatchSink* patchSink,
                                                             CQComponentLoader* loader, CQDocStore* store,
                                                             OrnLogger* logger,
                                                             std::unique_ptr<CQAccountServiceClient>& out);
    [[nodiscard]] virtual OrnCode CreateConfigStorage(std::unique_ptr<CQConfigStorage>& out);
    [[nodiscard]] virtual OrnCode CreatePatchBuilder(OrnLogger* logger,
                                                     std::unique_ptr<CQLocalStatePatchBuilder>& out);
    // One reference each on success; 0xE0010002 without a loader.
    [[nodiscard]] virtual OrnCode CreateBaseModule(CQComponentLoader* loader, IOrnBaseModule** module,
                                                   IOrnBaseNotificationService** notifications);

    static CQCloudCoreFactory& Instance();
};
