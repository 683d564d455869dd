/*
 * Opens a zip from the module's folder after checking its detached signature, and extracts entries
 * into caller streams with a stored password. The constructor climbs a chain of objects (loader,
 * framework, archive service, archive object); Open then reads zip and signature into memory,
 * verifies them with the configured public key and opens the archive. Each step needs the one
 * before it: the first failure is kept in m_status, and m_opened is set only after the last step.
 * ReadEntry refuses to work until then and runs under a mutex.
 */
#include "base/crypto/OrnSignedArchive.h"

#include "base/components/OwnModuleFolder.h"
#include "base/core/NtStatusConversion.h"
#include "base/core/OrnCallGuarded.h"
#include "base/crypto/OrnArchiveSettings.h"
#include "base/crypto/OrnCryptoProvider.h"
#include "base/log/OrnLog.h"
#include "base/streams/OrnMemoryStream.h"
#include "platform/nt/NtFile.h"

#include <algorithm>
#include <new>

namespace {

constexpr char16_t kOrnLogFileId[] = u"{3B9F6D20-8C41-4E5A-B7D2-91A0C4E6F812}";
const ComponentDescriptor kCmlaDescriptor{u"Framework", u"1", u"orncmla", &kIidOrnFrameworkObject};

bool IsHostPath(std::u16string_view path)
{
    return !path.empty() && path.front() == u'/';
}

// Reads a whole file of at most `limit` bytes.
OrnCode ReadWholeFile(const std::u16string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes)
{
    ntfile::CreateRequest request;
    request.desiredAccess = ntfile::GENERIC_READ_RIGHT;
    // Sharing for reading only keeps others from opening the file for writing or deletion during
    // the read.
    request.shareAccess = ntfile::FILE_SHARE_READ;
    request.disposition = ntfile::FILE_OPEN;
    NtFileHandle handle = ntfile::kInvalidHandle;
    // A module outside the machine's drives has a host path for its folder.
    NTSTATUS status = IsHostPath(path) ? ntfile::CreateHostFile(&handle, path, request)
                                       : ntfile::CreateFile(&handle, path, request);
    if (status != nt::STATUS_SUCCESS) {
        return ErrorFromNtStatus(status);
    }
    std::uint64_t size = 0;
    status = ntfile::QueryEndOfFile(handle, &size);
    OrnCode code = status == nt::STATUS_SUCCESS ? rc::Ok : ErrorFromNtStatus(status);
    // Checked before the buffer is sized, so an oversized file costs no allocation; a file of
    // exactly `limit` bytes is accepted.
    if (OrnSucceeded(code) && size > limit) {
        code = rc::BadData;
    }
    std::vector<std::uint8_t> out;
    if (OrnSucceeded(code)) {
        try {
            out.resize(static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            code = rc::OutOfMemory;
        }
    }
    std::uint64_t done = 0;
    // Each call asks for at most 1 MiB, so 2.5 MiB takes at least three reads; a short read simply
    // continues from `done`.
    while (OrnSucceeded(code) && done < size) {
        std::uint32_t got = 0;
        status = ntfile::ReadFile(handle, static_cast<std::int64_t>(done), out.data() + done,
                                  static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, 1u << 20)),
                                  &got);
        // A successful read of 0 bytes must end the loop too, or `done` would never reach `size`.
        if (status != nt::STATUS_SUCCESS || got == 0) {
            // The file shrank under us, or could not be read.
            code = status == nt::STATUS_SUCCESS || status == nt::STATUS_END_OF_FILE
                       ? rc::BadData
                       : ErrorFromNtStatus(status);
        }
        done += got;
    }
    (void)ntfile::CloseFile(handle); // read-only handle: nothing is lost if the close fails
    // `bytes` changes only on full success.
    if (OrnSucceeded(code)) {
        bytes.swap(out);
    }
    return code;
}

} // namespace

OrnSignedArchive::OrnSignedArchive(const char16_t* zipName, const char16_t* entryPassword, OrnLogger* logger)
    : m_logger(logger)
{
    // Assigning may throw, and an exception must not leave the constructor, so it is turned into a
    // status.
    try {
        m_entryPassword = entryPassword != nullptr ? entryPassword : u"";
    } catch (const std::bad_alloc&) {
        m_status = rc::OutOfMemory;
        return;
    }
    // From here on, an early return leaves the pointers made so far to the destructor, which will
    // run because the constructor itself completes.
    m_status = CreateComponentLoader(&m_loader);
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
        return;
    }
    void* object = nullptr;
    m_status = m_loader->CreateObject(kCmlaDescriptor, &object);
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
        return;
    }
    m_framework = static_cast<IOrnFrameworkObject*>(object);
    m_status = m_framework->GetArchiveService(&m_service);
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
        return;
    }
    m_status = m_service->CreateArchive(&m_archiveObject);
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{m_status});
        return;
    }
    // Guarded: an exception leaving the constructor would skip the
    // destructor and leak the objects made above.
    m_status = OrnCallGuarded([&] {
        std::u16string folder;
        OrnCode code = OwnModuleFolder(folder);
        if (OrnFailed(code)) {
            return code;
        }
        // Joined with the folder's own separator: a backslash below a drive,
        // "/" on the host.
        std::u16string zipPath = folder;
        // The folder `C:\app` gives `C:\app\x.zip` and `/opt/app` gives `/opt/app/x.zip`; a folder
        // that already ends in the separator, such as `C:\`, gets no second one.
        const char16_t separator = IsHostPath(folder) ? u'/' : u'\\';
        if (!zipPath.empty() && zipPath.back() != separator) {
            zipPath.push_back(separator);
        }
        zipPath.append(zipName != nullptr ? zipName : u"");
        code = Open(zipPath.c_str());
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, zipPath, OrnLogResult{code});
        }
        return code;
    });
    if (OrnFailed(m_status)) {
        return;
    }
    m_opened = true;
}

OrnSignedArchive::~OrnSignedArchive()
{
    // Released in the reverse order of creation, so an object goes before the one it came from.
    // The logger is not owned and stays.
    ReleaseIfSet(m_openArchive);
    ReleaseIfSet(m_archiveObject);
    ReleaseIfSet(m_service);
    ReleaseIfSet(m_framework);
    ReleaseIfSet(m_loader);
}

// The holder must contain null or a key object the caller owns, since its old content is released
// first. The caller releases the new one.
OrnCode OrnSignedArchive::CreateArchiveKeyObject(IOrnKeyObject** holder)
{
    if (holder == nullptr) {
        return rc::BadArgument;
    }
    ReleaseInterfacePtr(*holder);
    if (m_framework == nullptr) {
        return rc::NotOpened;
    }
    const std::vector<std::uint8_t> key = ArchivePublicKeySetting();
    return m_framework->CreateKeyObject(kOrnKeyKindArchivePublic, key.data(), key.size(), holder);
}

// m_openArchive is assigned only as the last step, so a failing call leaves it as it was.
OrnCode OrnSignedArchive::Open(const char16_t* zipPath)
{
    if (zipPath == nullptr || m_archiveObject == nullptr) {
        return rc::BadArgument;
    }
    const std::u16string path(zipPath);
    std::vector<std::uint8_t> zip;
    std::vector<std::uint8_t> signature;
    OrnCode code = ReadWholeFile(path, kOrnSignedArchiveMaxSize, zip);
    if (OrnSucceeded(code)) {
        // The suffix follows the full zip name: `a.zip` pairs with `a.zip.qfs`.
        code = ReadWholeFile(path + u".qfs", kOrnMaxSignatureSize, signature);
    }
    if (OrnFailed(code)) {
        return code;
    }
    IOrnKeyObject* key = nullptr;
    code = CreateArchiveKeyObject(&key);
    if (OrnFailed(code)) {
        return code;
    }
    {
        OrnMemoryStream zipStream(zip.data(), zip.size());
        OrnMemoryStream signatureStream(signature.data(), signature.size());
        code = OrnCryptoProvider().VerifyStream(&zipStream, &signatureStream, &key);
    }
    // Released before the result is looked at, so both outcomes free the key.
    key->Release();
    if (OrnFailed(code)) {
        return code;
    }
    // The bytes just verified are the bytes the archive reads from.
    IOrnOpenArchive* open = nullptr;
    code = m_archiveObject->OpenFromMemory(zip.data(), zip.size(), &open);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, path, OrnLogResult{code});
        return code;
    }
    MoveInterfacePtr(m_openArchive, open);
    return rc::Ok;
}

OrnCode OrnSignedArchive::ReadEntry(const char16_t* entryName, IOrnStream* output)
{
    if (!m_opened) {
        return rc::BadData;
    }
    if (entryName == nullptr || output == nullptr) {
        return rc::BadArgument;
    }
    // Held until return, so finding, opening, extracting and releasing an entry are not
    // interleaved with another ReadEntry on this archive.
    std::lock_guard<std::mutex> guard(m_lock);
    IOrnArchiveEntry* entry = nullptr;
    OrnCode code = m_openArchive->FindEntry(entryName, &entry);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, entryName, OrnLogResult{code});
        return code;
    }
    std::vector<std::uint8_t> bytes;
    code = entry->Open(m_entryPassword, 0);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    } else {
        code = entry->Extract(&bytes);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        }
    }
    // An empty entry writes nothing but still reaches the rewind.
    if (OrnSucceeded(code) && !bytes.empty()) {
        code = output->Write(bytes.data(), bytes.size(), nullptr);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        }
    }
    if (OrnSucceeded(code)) {
        code = output->Seek(0, kOrnSeekBegin);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        }
    }
    // Failures after the entry was found fall through to here instead of returning, because the
    // entry must be released on those paths too.
    entry->Release();
    return code;
}

OrnCode CreateSignedArchive(const char16_t* zipName, const char16_t* entryPassword, OrnLogger* logger,
                            IOrnSignedArchive** archive)
{
    if (archive == nullptr) {
        return rc::BadArgument;
    }
    *archive = nullptr;
    auto* created = new (std::nothrow) OrnSignedArchive(zipName, entryPassword, logger);
    if (created == nullptr) {
        return rc::OutOfMemory;
    }
    // A constructor cannot return a code, so the outcome is read from the object; deleting it
    // releases whatever it had obtained.
    const OrnCode status = created->Status();
    if (OrnFailed(status)) {
        delete created;
        return status;
    }
    *archive = created;
    return rc::Ok;
}
