// The factory kind of the data storage: it makes the storage's six parts in
// the order the storage asks for them (document store, file store, save
// timer, serializer, notifier, storage operations). A derived factory stands
// in for it in tests. Each creator hands the caller the one owner; failures:
// 0xE0010001, or the part's own construction status.
#pragma once

#include <cstdint>
#include <memory>

#include "base/components/CQComponentFactory.h"
#include "base/threads/OrnPeriodicTimer.h"
#include "document/CQChangeNotifier.h"
#include "document/CQDocSerializer.h"
#include "document/CQDocStore.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQDataFileStore.h"
#include "storage/CQStorageOperations.h"

class CQDataStorageFactory : public CQComponentFactory {
public:
    [[nodiscard]] virtual OrnCode CreateDocStore(std::unique_ptr<CQDocStore>& out);
    [[nodiscard]] virtual OrnCode CreateFileStore(std::unique_ptr<CQDataFileStore>& out, OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateSaveTimer(std::unique_ptr<OrnPeriodicTimer>& out, IOrnPeriodicTimerCallback* callback,
                                    std::uint32_t periodMs);
    [[nodiscard]] virtual OrnCode CreateSerializer(std::unique_ptr<CQDocSerializer>& out, OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateNotifier(std::unique_ptr<CQChangeNotifier>& out, CQDocStore* store, OrnLogger* logger);
    [[nodiscard]] virtual OrnCode CreateOperations(std::unique_ptr<CQStorageOperations>& out, CQDocStore* store,
                                     CQChangeNotifier* notifier, OrnLogger* logger);

    virtual ~CQDataStorageFactory() = default;
};

CQ_FACTORY_RAW_GETTER(DataStorageFactory)
