// Owns the product's document: assembles the document store, the data-file
// store, the serializer, the change notifier and the storage operations;
// fills the document from the data files when it is made, saves it every
// five minutes and once more when it goes, and offers every other component
// IQDataStorage. Every change applied through it is handed, with what
// actually changed, to the change distributor (not owned).
//
// Made and destroyed on the controller's thread; IQDataStorage may be called
// from any thread in between (the storage operations and the serializer
// take the store's critical section). Saves are serialised by a lock of
// their own; the periodic save runs on the timer service's thread and is
// stopped before the final save.
//
// A data file that cannot be loaded, and an import blob that can never be
// merged, are moved aside (renamed, logged) rather than overwritten by the
// next save or retried at every start. That is only done when the failure
// shows the bytes damaged (a format or record error, or a change the
// document refuses); after a passing failure (memory, the file system,
// access) the file stays where it is. Imports are merged, the document is
// saved, and only then are the import blobs deleted, so that a crash at any
// point keeps what they brought (in the document or in the blob).
//
// Construction status: 0, or the code of the first failing part, of the
// reset to the default document, or of a load that failed for another
// reason than damaged bytes (the stored document is then neither replaced
// nor saved over: no save runs). A missing or damaged document and failed
// imports are tolerated.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/core/OrnInterface.h"
#include "base/threads/OrnPeriodicTimer.h"
#include "document/CQChangeNotifier.h"
#include "document/CQDocSerializer.h"
#include "document/CQDocStore.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQDataFileStore.h"
#include "storage/CQDataStorageFactory.h"
#include "storage/CQStorageOperations.h"
#include "storage/IQDataChangeSink.h"
#include "storage/IQDataStorage.h"

class CQDataStorage final : public OrnRefCounted<IOrnRefCounted>,
                            public IQDataStorage,
                            private IOrnPeriodicTimerCallback {
public:
    static constexpr char16_t kDocumentBlob[] = u"DataStorage";
    static constexpr std::uint32_t kSavePeriodMs = 300000;

    // factory null: the kind's singleton.
    CQDataStorage(IQDataChangeSink* distributor, OrnLogger* logger, CQDataStorageFactory* factory = nullptr);

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }
    IQDataStorage* GetServiceInterface() { return this; }

    // IQDataStorage
    CQDocStore* GetDocStore() override { return m_docStore.get(); }
    CQChangeNotifier* GetChangeNotifier() override { return m_notifier.get(); }
    [[nodiscard]] OrnCode ApplyTree(const CQDataNode& changeSet, OrnStringRefBase<char16_t> sourceName,
                      IOrnStream* replyStream) override;
    [[nodiscard]] OrnCode ApplyStream(IOrnStream* stream, OrnStringRefBase<char16_t> sourceName,
                        IOrnStream* replyStream) override;
    [[nodiscard]] OrnCode ExportAppData(IOrnStream* stream, OrnStringRefBase<char16_t> appName) override;

    // Internal steps, callable for tests.
    [[nodiscard]] OrnCode Save();
    [[nodiscard]] OrnCode Load();
    [[nodiscard]] OrnCode ImportStoredBlobs();
    void OnSaveTimer(OrnCode code);

private:
    ~CQDataStorage() override;
    void OnTimer(OrnCode result, bool& released) override;
    [[nodiscard]] OrnCode Apply(const CQDataNode& changeSet, OrnStringRefBase<char16_t> sourceName, IOrnStream* replyStream);

    OrnCode m_status = rc::Ok;
    CQFactoryRef<CQDataStorageFactory> m_factoryRef;
    CQDataStorageFactory* m_factory;
    std::unique_ptr<CQDocStore> m_docStore;
    std::unique_ptr<CQDataFileStore> m_fileStore;
    std::unique_ptr<CQDocSerializer> m_serializer;
    std::unique_ptr<CQChangeNotifier> m_notifier;
    std::unique_ptr<CQStorageOperations> m_operations;
    std::unique_ptr<OrnPeriodicTimer> m_saveTimer;
    IQDataChangeSink* m_distributor;
    OrnLogger* m_logger;
    // Set once the document holds what is stored (or the default document
    // where nothing usable was stored); no save runs before.
    std::atomic<bool> m_mayStore{false};
    std::mutex m_saveLock;
    // Size of the last saved document, to size the next snapshot's buffer
    // at once (guarded by m_saveLock).
    std::uint64_t m_lastSaveSize = 0;
    // Import blobs merged into the document, deleted once a save has stored
    // it (guarded by m_saveLock); each with its content's size and hash.
    struct MergedImport {
        std::u16string name;
        std::pair<std::size_t, std::size_t> content;
    };
    std::vector<MergedImport> m_importsToDelete;
};
