#include "storage/CQDataStorage.h"

#include "base/core/NtStatusConversion.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/streams/OrnMemoryStream.h"
#include "storage/StorageCodes.h"

#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{A4E2C913-7D0B-4B86-95F1-3C6E8D20B7A1}";

namespace {

// The part of a change set that a named source may make: the path
// qev/devices/local/apps as the change set holds it and the source's own
// application below it. `dropped` tells whether anything else was left out.
// A change set without that path is returned whole (the storage operations
// refuse it).
OrnCode LimitToSource(const CQDataNode& changeSet, std::u16string_view source, CQDataNode& limited, bool& dropped)
{
    dropped = false;
    const CQDataNode* levels[4] = {};
    const CQDataNode* node = &changeSet;
    const std::u16string_view path[] = {u"qev", u"devices", u"local", u"apps"};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto it = node->children.find(path[i]);
        if (it == node->children.end()) {
            return limited.CopyFrom(changeSet);
        }
        levels[i] = &it->second;
        node = &it->second;
    }
    limited.children.clear();
    limited.type = changeSet.type;
    limited.revision = changeSet.revision;
    dropped = changeSet.children.size() != 1;
    CQDataNode* out = &limited;
    for (std::size_t i = 0; i < 4; ++i) {
        CQDataNode level;
        level.type = levels[i]->type;
        level.revision = levels[i]->revision;
        auto placed = out->children.emplace(std::u16string(path[i]), std::move(level)).first;
        out = &placed->second;
        const std::size_t expected = i < 3 ? 1 : 0;
        if (i < 3 && levels[i]->children.size() != expected) {
            dropped = true;
        }
    }
    const CQDataNode& apps = *levels[3];
    for (const auto& [key, app] : apps.children) {
        if (key != source) {
            dropped = true;
            continue;
        }
        CQDataNode copy;
        ORN_RETURN_IF_FAILED(copy.CopyFrom(app));
        out->children.emplace(key, std::move(copy));
    }
    return rc::Ok;
}

// Whether a failure to read a stored blob shows that its bytes are damaged
// (a format or record error: every later read fails the same way), rather
// than that this attempt failed (memory, the file system, access).
bool ShowsDamagedBytes(OrnCode code)
{
    return code == rc::BadData || code == rc::EndOfData || code == rc::TrailingData;
}

// Whether an import is refused for what it holds: damaged bytes, or a
// change that the document refuses and would refuse at every start (its
// revisions, or validating it takes more work than one change may).
bool IsLastingRefusal(OrnCode code)
{
    return ShowsDamagedBytes(code) || code == storagerc::RevisionGap || code == storagerc::AlreadyApplied ||
           code == rc::LimitExceeded;
}

// Tells a blob's bytes from other bytes: its size and a hash of them.
std::pair<std::size_t, std::size_t> ContentKey(const std::vector<std::uint8_t>& bytes)
{
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {bytes.size(), std::hash<std::string_view>{}(view)};
}

} // namespace

CQDataStorage::CQDataStorage(IQDataChangeSink* distributor, OrnLogger* logger, CQDataStorageFactory* factory)
    : m_factory(factory), m_distributor(distributor), m_logger(logger)
{
    if (m_factory == nullptr) {
        m_factoryRef = CQFactorySingleton<CQDataStorageFactory>::Instance();
        m_factory = m_factoryRef.Get();
    }
    OrnCode code = m_factory == nullptr ? rc::BadArgument : rc::Ok;
    if (OrnSucceeded(code)) {
        code = m_factory->CreateDocStore(m_docStore);
    }
    if (OrnSucceeded(code)) {
        code = m_factory->CreateFileStore(m_fileStore, m_logger);
    }
    if (OrnSucceeded(code)) {
        code = m_factory->CreateSerializer(m_serializer, m_logger);
    }
    if (OrnSucceeded(code)) {
        code = m_factory->CreateNotifier(m_notifier, m_docStore.get(), m_logger);
    }
    if (OrnSucceeded(code)) {
        code = m_factory->CreateOperations(m_operations, m_docStore.get(), m_notifier.get(), m_logger);
    }
    if (OrnSucceeded(code)) {
        code = m_operations->Reset(nullptr);
    }
    if (OrnSucceeded(code)) {
        code = m_factory->CreateSaveTimer(m_saveTimer, this, kSavePeriodMs);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        m_status = code;
        return;
    }
    code = Load();
    if (OrnFailed(code) && code != rc::BadArgument && !ShowsDamagedBytes(code)) {
        // Nothing shows that the stored document is damaged: it stays where
        // it is, and the start fails rather than go on with the default
        // document and save that over it.
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        m_status = code;
        return;
    }
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code});
    }
    m_mayStore.store(true);
    code = ImportStoredBlobs();
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code});
    }
}

CQDataStorage::~CQDataStorage()
{
    // No periodic save may run during or after the final one: destroying
    // the timer waits for a callback in progress.
    m_saveTimer.reset();
    if (OrnSucceeded(m_status)) {
        const OrnCode code = Save();
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        }
    }
    m_operations.reset();
    m_notifier.reset();
    m_serializer.reset();
    m_fileStore.reset();
    m_docStore.reset();
}

OrnCode CQDataStorage::Load()
{
    ORN_LOG_TRACE(m_logger);
    // Parsed straight from the file: a large document is never held twice.
    std::unique_ptr<CQDataFileReader> reader;
    OrnCode code = m_fileStore->OpenReader(kDocumentBlob, reader);
    if (code == rc::BadArgument) {
        return code; // nothing stored yet
    }
    std::uint64_t size = 0;
    if (OrnSucceeded(code)) {
        (void)reader->GetSize(&size);
        code = m_serializer->Load(*m_docStore, *reader);
        const NTSTATUS closed = reader->Close();
        if (OrnSucceeded(code) && closed != nt::STATUS_SUCCESS) {
            code = ErrorFromNtStatus(closed);
        }
    }
    if (OrnSucceeded(code)) {
        // The first save then writes into a buffer of about the right size
        // instead of growing one through the whole document.
        std::lock_guard<std::mutex> serialise(m_saveLock);
        m_lastSaveSize = size;
    }
    if (ShowsDamagedBytes(code)) {
        // Keep the damaged document for inspection instead of letting the
        // next save overwrite it with the default document. Any other
        // failure leaves it where it is (the caller fails the start).
        std::u16string movedTo;
        const OrnCode aside = m_fileStore->SetAside(kDocumentBlob, &movedTo);
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, OrnLogResult{aside}, movedTo);
    }
    return code;
}

OrnCode CQDataStorage::ImportStoredBlobs()
{
    ORN_LOG_TRACE(m_logger);
    std::vector<std::u16string> names;
    OrnCode code = m_fileStore->Enumerate(names);
    if (OrnFailed(code)) {
        return code;
    }
    std::vector<MergedImport> merged;
    OrnCode last = rc::Ok;
    for (const std::u16string& name : names) {
        if (name == kDocumentBlob) {
            continue;
        }
        ORN_LOG_INFO(m_logger, name);
        std::vector<std::uint8_t> bytes;
        code = m_fileStore->Read(name.c_str(), bytes);
        if (OrnFailed(code)) {
            last = code;
            break;
        }
        CQDataNode record;
        OrnMemoryStream stream(bytes.data(), bytes.size());
        code = m_serializer->LoadRecord(record, stream);
        if (OrnSucceeded(code)) {
            CQDataNode result;
            code = m_operations->Insert(record, result, 1, false);
        }
        if (OrnFailed(code) && code != rc::DataPartlyRejected) {
            ORN_LOG_ERROR(m_logger, name, OrnLogResult{code});
            if (IsLastingRefusal(code)) {
                // It would fail the same way at every start: move it aside.
                // After any other failure it stays for the next start.
                std::u16string movedTo;
                const OrnCode aside = m_fileStore->SetAside(name.c_str(), &movedTo);
                ORN_LOG_ERROR(m_logger, name, OrnLogResult{aside}, movedTo);
            }
            last = code;
            break;
        }
        merged.push_back({name, ContentKey(bytes)});
        last = code;
    }
    if (merged.empty()) {
        return last;
    }
    // An import file goes only once a saved document holds what it brought:
    // whenever the process dies, that is in the document or still in the
    // file, which the next start merges again.
    {
        std::lock_guard<std::mutex> serialise(m_saveLock);
        m_importsToDelete.insert(m_importsToDelete.end(), merged.begin(), merged.end());
    }
    const OrnCode saved = Save();
    if (OrnFailed(saved)) {
        // The import files stay until a later save succeeds.
        ORN_LOG_ERROR(m_logger, OrnLogResult{saved});
        return OrnFailed(last) ? last : saved;
    }
    return last;
}

OrnCode CQDataStorage::Save()
{
    ORN_LOG_TRACE(m_logger);
    if (!m_mayStore.load()) {
        return rc::WrongState;
    }
    std::lock_guard<std::mutex> serialise(m_saveLock);
    OrnMemoryStream stream;
    if (m_lastSaveSize != 0) {
        (void)stream.Prepare(m_lastSaveSize + m_lastSaveSize / 8, 0); // growing from empty works too
    }
    ORN_RETURN_IF_FAILED(m_serializer->Save(stream, *m_docStore));
    m_lastSaveSize = stream.Size();
    // The document's lock is already released: the file is written from
    // the snapshot.
    OrnCode code = m_fileStore->WriteBytes(kDocumentBlob, stream.Data(), stream.Size());
    if (OrnSucceeded(code)) {
        for (const MergedImport& merged : m_importsToDelete) {
            // Only the blob that was merged goes: one written anew since
            // then stays for the next start.
            std::vector<std::uint8_t> now;
            if (OrnSucceeded(m_fileStore->Read(merged.name.c_str(), now)) &&
                ContentKey(now) == merged.content) {
                m_fileStore->Delete(merged.name.c_str());
            }
        }
        m_importsToDelete.clear();
    }
    return code;
}

void CQDataStorage::OnSaveTimer(OrnCode code)
{
    ORN_LOG_VERBOSE(m_logger, OrnLogResult{code});
    if (code != rc::Ok) {
        return; // the timer service is shutting down
    }
    const OrnCode saved = Save();
    if (OrnFailed(saved)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{saved});
    }
}

void CQDataStorage::OnTimer(OrnCode result, bool&)
{
    OnSaveTimer(result);
}

OrnCode CQDataStorage::Apply(const CQDataNode& changeSet, OrnStringRefBase<char16_t> sourceName,
                             IOrnStream* replyStream)
{
    const std::u16string_view source = sourceName.View();
    const CQDataNode* toApply = &changeSet;
    CQDataNode limited;
    bool dropped = false;
    if (!source.empty()) {
        const OrnCode code = LimitToSource(changeSet, source, limited, dropped);
        if (OrnFailed(code)) {
            return code;
        }
        if (dropped) {
            ORN_LOG_WARNING(m_logger, source);
        }
        toApply = &limited;
    }
    CQDataNode result;
    OrnCode code = m_operations->Insert(*toApply, result, 0, !source.empty());
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        if (code != rc::DataPartlyRejected) {
            return code;
        }
    }
    const OrnCode distributed =
        m_distributor != nullptr ? m_distributor->OnChange(result, sourceName, replyStream) : rc::Ok;
    if (code == rc::DataPartlyRejected || dropped) {
        return rc::DataPartlyRejected;
    }
    return distributed;
}

OrnCode CQDataStorage::ApplyTree(const CQDataNode& changeSet, OrnStringRefBase<char16_t> sourceName,
                                 IOrnStream* replyStream)
{
    ORN_LOG_VERBOSE(m_logger, sourceName.View());
    return Apply(changeSet, sourceName, replyStream);
}

OrnCode CQDataStorage::ApplyStream(IOrnStream* stream, OrnStringRefBase<char16_t> sourceName,
                                   IOrnStream* replyStream)
{
    ORN_LOG_VERBOSE(m_logger, sourceName.View());
    if (stream == nullptr) {
        return rc::BadArgument;
    }
    CQDataNode changeSet;
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_serializer->LoadRecord(changeSet, *stream));
    return Apply(changeSet, sourceName, replyStream);
}

OrnCode CQDataStorage::ExportAppData(IOrnStream* stream, OrnStringRefBase<char16_t> appName)
{
    const std::u16string name(appName.View());
    ORN_LOG_VERBOSE(m_logger, name);
    if (stream == nullptr) {
        return rc::BadArgument;
    }
    CQDataNode subtree;
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_operations->GetSubtree(subtree, !name.empty(), u"local", name.c_str()));
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_serializer->SaveRecord(*stream, subtree));
    return rc::Ok;
}
