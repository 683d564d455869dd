// Makes the parts of the cloud component, one slot each in this order: the
// cloud core, the user-state publisher, the upload trigger, the storage
// operations, the configuration storage and a tree reader. The
// process-wide instance builds the real parts; tests derive to hand in
// their own. A part of the cloud link that this build does not have
// answers 0xE001003C. Any thread.
#pragma once

#include "base/components/IQHostContext.h"
#include "base/core/ResultCodes.h"
#include "cloud/link/IQCloudLinkParts.h"
#include "cloud/link/IQUploadTarget.h"
#include "document/CQDocStore.h"
#include "storage/CQConfigStorage.h"
#include "storage/CQStorageOperations.h"

#include <memory>

class CQComponentLoader;
class CQCloudCore;
struct CQCloudCoreDeps;
class CQDataTreeReader;

class CQCloudComponentFactory {
public:
    virtual ~CQCloudComponentFactory() = default;

    [[nodiscard]] virtual OrnCode CreateCore(const CQCloudCoreDeps& deps, IQHostContext* hostContext,
                                             std::unique_ptr<CQCloudCore>& out);
    [[nodiscard]] virtual OrnCode CreateUserStatePublisher(CQCloudCore* core, OrnLogger* logger,
                                                           CQComponentLoader* loader,
                                                           std::unique_ptr<IQUserStatePublisher>& out);
    [[nodiscard]] virtual OrnCode CreateUploadTrigger(IQUploadTarget* target, OrnLogger* logger,
                                                      std::unique_ptr<IQUploadTrigger>& out);
    // Over the document without a change notifier: its changes raise none.
    [[nodiscard]] virtual OrnCode CreateStorageOperations(CQDocStore* store, OrnLogger* logger,
                                                          std::unique_ptr<CQStorageOperations>& out);
    [[nodiscard]] virtual OrnCode CreateConfigStorage(std::unique_ptr<CQConfigStorage>& out);
    // Defined in CQLinkFlags.cpp, with the reading of the link flags.
    [[nodiscard]] virtual OrnCode CreateTreeReader(CQDocStore* store, CQDataTreeReader** out);

    static CQCloudComponentFactory& Instance();
};
