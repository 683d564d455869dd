// Makes the working objects of the application actions handler, one slot
// each in a fixed order: the result builder, the pending-action collector,
// the action state table, a patch builder, a data tree reader, a query
// parser and a JSON writer. The process-wide instance builds the real ones;
// tests derive to make one fail. A failing slot deletes what it made and
// returns its status. Any thread.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"
#include "cloud/actions/CQActionStateTable.h"
#include "cloud/actions/CQMessageResultBuilder.h"
#include "document/CQDocJsonWriter.h"
#include "document/CQDocStore.h"
#include "document/CQQueryParser.h"
#include "storage/CQDataTreeReader.h"
#include "storage/CQLocalStatePatchBuilder.h"
#include "storage/CQPendingActionCollector.h"

#include <memory>

class CQAppActionsHandlerFactory {
public:
    virtual ~CQAppActionsHandlerFactory() = default;

    [[nodiscard]] virtual OrnCode CreateResultBuilder(OrnLogger* logger,
                                                      std::unique_ptr<CQMessageResultBuilder>& out);
    [[nodiscard]] virtual OrnCode
    CreatePendingActionCollector(OrnLogger* logger, std::unique_ptr<CQPendingActionCollector>& out);
    [[nodiscard]] virtual OrnCode CreateStateTable(std::unique_ptr<CQActionStateTable>& out);
    [[nodiscard]] virtual OrnCode CreatePatchBuilder(OrnLogger* logger,
                                                     std::unique_ptr<CQLocalStatePatchBuilder>& out);
    // 0xE0010002 without a document store.
    [[nodiscard]] virtual OrnCode CreateDataTreeReader(CQDocStore* store, OrnPtr<CQDataTreeReader>& out);
    [[nodiscard]] virtual OrnCode CreateQueryParser(OrnLogger* logger, std::unique_ptr<CQQueryParser>& out);
    [[nodiscard]] virtual OrnCode CreateJsonWriter(OrnLogger* logger, std::unique_ptr<CQDocJsonWriter>& out);

    static CQAppActionsHandlerFactory& Instance();
};
