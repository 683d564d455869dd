#include "storage/CQDataStorageFactory.h"

#include <new>

namespace {

template <class T, class... Args>
OrnCode Make(std::unique_ptr<T>& out, Args&&... args)
{
    std::unique_ptr<T> made(new (std::nothrow) T(std::forward<Args>(args)...));
    if (made == nullptr) {
        return rc::OutOfMemory;
    }
    OrnCode status = rc::Ok;
    if constexpr (requires(const T& t) { t.ConstructionStatus(); }) {
        status = made->ConstructionStatus();
    } else if constexpr (requires(const T& t) { t.Status(); }) {
        status = made->Status();
    }
    if (OrnFailed(status)) {
        return status;
    }
    out = std::move(made);
    return rc::Ok;
}

} // namespace

OrnCode CQDataStorageFactory::CreateDocStore(std::unique_ptr<CQDocStore>& out)
{
    return Make(out);
}

OrnCode CQDataStorageFactory::CreateFileStore(std::unique_ptr<CQDataFileStore>& out, OrnLogger* logger)
{
    return Make(out, logger);
}

OrnCode CQDataStorageFactory::CreateSaveTimer(std::unique_ptr<OrnPeriodicTimer>& out,
                                              IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs)
{
    return Make(out, callback, periodMs);
}

OrnCode CQDataStorageFactory::CreateSerializer(std::unique_ptr<CQDocSerializer>& out, OrnLogger* logger)
{
    return Make(out, logger);
}

OrnCode CQDataStorageFactory::CreateNotifier(std::unique_ptr<CQChangeNotifier>& out, CQDocStore* store,
                                             OrnLogger* logger)
{
    return Make(out, store, logger);
}

OrnCode CQDataStorageFactory::CreateOperations(std::unique_ptr<CQStorageOperations>& out, CQDocStore* store,
                                               CQChangeNotifier* notifier, OrnLogger* logger)
{
    return Make(out, store, notifier, logger);
}
