/*
 * Allocates the helper objects and hands each over through an out parameter, with failure reported
 * as a code. Five slots only allocate. The state table and the data tree reader can also fail
 * inside their constructors, so those two slots return the object's own status as well.
 */
#include "cloud/actions/CQAppActionsHandlerFactory.h"

#include "base/core/OrnMakeUnique.h"
#include "base/core/OrnPropagate.h"

#include <new>

OrnCode CQAppActionsHandlerFactory::CreateResultBuilder(OrnLogger* logger,
                                                        std::unique_ptr<CQMessageResultBuilder>& out)
{
    return OrnMakeUnique(out, logger);
}

OrnCode CQAppActionsHandlerFactory::CreatePendingActionCollector(OrnLogger* logger,
                                                                 std::unique_ptr<CQPendingActionCollector>& out)
{
    return OrnMakeUnique(out, logger);
}

OrnCode CQAppActionsHandlerFactory::CreateStateTable(std::unique_ptr<CQActionStateTable>& out)
{
    ORN_RETURN_IF_FAILED(OrnMakeUnique(out));
    // Allocation can succeed while the table's own set-up failed. The status is copied first
    // because the reset destroys the table it comes from.
    const OrnCode status = out->ConstructionStatus();
    if (OrnFailed(status)) {
        out.reset();
    }
    return status;
}

OrnCode CQAppActionsHandlerFactory::CreatePatchBuilder(OrnLogger* logger,
                                                       std::unique_ptr<CQLocalStatePatchBuilder>& out)
{
    return OrnMakeUnique(out, logger);
}

OrnCode CQAppActionsHandlerFactory::CreateDataTreeReader(CQDocStore* store, OrnPtr<CQDataTreeReader>& out)
{
    if (store == nullptr) {
        return rc::BadArgument;
    }
    CQDataTreeReader* reader = new (std::nothrow) CQDataTreeReader(store);
    if (reader == nullptr) {
        return rc::OutOfMemory;
    }
    out = OrnPtr<CQDataTreeReader>::Adopt(reader);
    // The raw pointer is still good here because out now holds the reader.
    return reader->ConstructionStatus();
}

OrnCode CQAppActionsHandlerFactory::CreateQueryParser(OrnLogger* logger, std::unique_ptr<CQQueryParser>& out)
{
    return OrnMakeUnique(out, logger);
}

OrnCode CQAppActionsHandlerFactory::CreateJsonWriter(OrnLogger* logger, std::unique_ptr<CQDocJsonWriter>& out)
{
    return OrnMakeUnique(out, logger);
}

CQAppActionsHandlerFactory& CQAppActionsHandlerFactory::Instance()
{
    // Built on the first call; the language makes that first use thread-safe.
    static CQAppActionsHandlerFactory instance;
    return instance;
}
