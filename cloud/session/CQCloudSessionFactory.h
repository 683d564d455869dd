// Makes the parts of a cloud session, one slot each. The process-wide
// instance builds the real parts; tests derive to hand in their own. A slot
// that fails deletes what it made and returns the part's status. Any thread.
#pragma once

#include "base/core/ResultCodes.h"
#include "cloud/api/CQCloudApiClient.h"
#include "cloud/api/CQHttpClient.h"
#include "cloud/session/CQCloudCredentials.h"
#include "cloud/session/CQCloudCredentialStore.h"
#include "cloud/session/IQMachineIdProvider.h"
#include "document/CQDocJsonWriter.h"
#include "document/CQDocStore.h"
#include "document/CQQueryParser.h"
#include "storage/CQAppDataComposer.h"
#include "storage/CQLocalDeviceView.h"
#include "storage/CQLocalStatePatchBuilder.h"
#include "storage/CQStorageOperations.h"

#include <memory>

class CQComponentLoader;

class CQCloudSessionFactory {
public:
    virtual ~CQCloudSessionFactory() = default;

    [[nodiscard]] virtual OrnCode CreateCredentials(std::unique_ptr<CQCloudCredentials>& out);
    [[nodiscard]] virtual OrnCode CreateHttpClient(CQComponentLoader* loader, OrnLogger* logger,
                                                   OrnLogger* httpLogger, std::unique_ptr<CQHttpClient>& out);
    [[nodiscard]] virtual OrnCode CreateLocalDeviceView(CQDocStore* store, OrnLogger* logger,
                                                        std::unique_ptr<CQLocalDeviceView>& out);
    [[nodiscard]] virtual OrnCode CreatePatchBuilder(OrnLogger* logger,
                                                     std::unique_ptr<CQLocalStatePatchBuilder>& out);
    [[nodiscard]] virtual OrnCode CreateQueryParser(OrnLogger* logger, std::unique_ptr<CQQueryParser>& out);
    [[nodiscard]] virtual OrnCode CreateJsonWriter(OrnLogger* logger, std::unique_ptr<CQDocJsonWriter>& out);
    [[nodiscard]] virtual OrnCode CreateAppDataComposer(CQDocStore* store, OrnLogger* logger,
                                                        CQStorageOperations* operations,
                                                        std::unique_ptr<CQAppDataComposer>& out);
    [[nodiscard]] virtual OrnCode CreateApiClient(CQCloudCredentials* record, CQHttpClient* http,
                                                  IQCloudCallObserver* observer, OrnLogger* logger,
                                                  std::unique_ptr<CQCloudApiClient>& out);
    [[nodiscard]] virtual OrnCode CreateCredentialStore(OrnLogger* logger,
                                                        std::unique_ptr<CQCloudCredentialStore>& out);
    // The machine id comes from the maker's usage-reporting library, which
    // this build does not have: the slot answers 0xE001003C and the session
    // goes on without a hardware id.
    [[nodiscard]] virtual OrnCode CreateMachineIdProvider(OrnLogger* logger,
                                                          std::unique_ptr<IQMachineIdProvider>& out);
    // The logger "QEV.HTTP"; absent (with 0) when the manager gives none.
    [[nodiscard]] virtual OrnCode GetHttpLogger(OrnLogger** out);

    static CQCloudSessionFactory& Instance();
};
