// The stored document as the data storage loads it at start: the bytes are
// stored as its data file (scrambled, as a save writes it) and loaded
// through the real reader and serializer. Any file loads or is refused with
// a code; a document that loads is saved, and the saved file loads again
// and saves to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/storage/FuzzMachineRoot.h"
#include "storage/CQDataStorage.h"
#include "storage/CQDataStorageFactory.h"
#include "storage/CQStorageOperations.h"

namespace {

class FixedHostFactory final : public CQStorageOperationsFactory {
public:
    OrnCode GetHostName(std::u16string& out) override
    {
        out = u"fuzz-host";
        return rc::Ok;
    }
};

// The product's parts, with a fixed host name for the operations.
class FuzzStorageFactory final : public CQDataStorageFactory {
public:
    OrnCode CreateOperations(std::unique_ptr<CQStorageOperations>& out, CQDocStore* store,
                             CQChangeNotifier* notifier, OrnLogger* logger) override
    {
        out.reset(new CQStorageOperations(store, notifier, logger, &operations));
        return out->ConstructionStatus();
    }
    FixedHostFactory operations;
};

struct StorageReleaser {
    void operator()(CQDataStorage* storage) const { storage->Release(); }
};
using StoragePtr = std::unique_ptr<CQDataStorage, StorageReleaser>;

StoragePtr Make(FuzzStorageFactory& factory)
{
    StoragePtr storage(new CQDataStorage(nullptr, nullptr, &factory));
    if (OrnFailed(storage->ConstructionStatus())) {
        std::abort();
    }
    return storage;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzStorageFactory* factory = [] {
        fuzzroot::Start("datafile");
        return new FuzzStorageFactory; // lives for the whole run
    }();
    CQDataFileStore files(nullptr);
    if (OrnFailed(files.WriteBytes(CQDataStorage::kDocumentBlob, data, size))) {
        std::abort(); // a scratch folder on this machine takes every write
    }
    StoragePtr first = Make(*factory);
    if (OrnSucceeded(first->Load())) {
        std::vector<std::uint8_t> saved;
        if (OrnFailed(first->Save()) || OrnFailed(files.Read(CQDataStorage::kDocumentBlob, saved))) {
            std::abort();
        }
        StoragePtr second = Make(*factory);
        if (OrnFailed(second->Load())) {
            std::abort(); // a document that was stored must load again
        }
        std::vector<std::uint8_t> again;
        if (OrnFailed(second->Save()) || OrnFailed(files.Read(CQDataStorage::kDocumentBlob, again)) ||
            again != saved) {
            std::abort();
        }
    }
    first.reset();
    fuzzroot::ClearDataFiles(files);
    return 0;
}
