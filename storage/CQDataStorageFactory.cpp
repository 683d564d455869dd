/*
 * Builds the parts of the data storage by handing each part's collaborators to OrnMakeChecked,
 * which knows what to build from the type of the owner pointer passed in. The parts get one
 * another as plain pointers: the notifier takes the document store, and the operations take the
 * store and the notifier, so a caller makes them in that order and destroys them in reverse.
 */
#include "storage/CQDataStorageFactory.h"

#include "base/core/OrnMakeUnique.h"

#include <new>

OrnCode CQDataStorageFactory::CreateDocStore(std::unique_ptr<CQDocStore>& out)
{
    return OrnMakeChecked(out);
}

OrnCode CQDataStorageFactory::CreateFileStore(std::unique_ptr<CQDataFileStore>& out, OrnLogger* logger)
{
    return OrnMakeChecked(out, logger);
}

OrnCode CQDataStorageFactory::CreateSaveTimer(std::unique_ptr<OrnPeriodicTimer>& out,
                                              IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs)
{
    return OrnMakeChecked(out, callback, periodMs);
}

OrnCode CQDataStorageFactory::CreateSerializer(std::unique_ptr<CQDocSerializer>& out, OrnLogger* logger)
{
    return OrnMakeChecked(out, logger);
}

OrnCode CQDataStorageFactory::CreateNotifier(std::unique_ptr<CQChangeNotifier>& out, CQDocStore* store,
                                             OrnLogger* logger)
{
    return OrnMakeChecked(out, store, logger);
}

OrnCode CQDataStorageFactory::CreateOperations(std::unique_ptr<CQStorageOperations>& out, CQDocStore* store,
                                               CQChangeNotifier* notifier, OrnLogger* logger)
{
    return OrnMakeChecked(out, store, notifier, logger);
}
