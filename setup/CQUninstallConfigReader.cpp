/*
 * Reads one entry of a signed archive into a list of strings. ReadLines takes the lock, has the
 * factory open the archive, unpacks the entry into a memory stream and decodes it line by line
 * through a text stream. CreateUninstallConfigReader hands out a reader only if its construction
 * succeeded.
 */
#include "setup/CQUninstallConfigReader.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/OrnTextStream.h"
#include "base/strings/OrnTextConversion.h"

#include <new>

static constexpr char16_t kOrnLogFileId[] = u"C47D312B-AC90-4FE4-AB3A-F63431BF3AC2";

CQUninstallConfigReader::CQUninstallConfigReader(CQUninstallConfigReaderFactory* factory, OrnLogger* logger)
    : m_factory(factory), m_logger(logger)
{
    if (factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    // Setting up the lock can fail too, and ReadLines depends on it, so its result becomes the
    // construction status.
    m_status = m_lock.Initialize();
}

OrnCode CQUninstallConfigReader::ReadLines(std::vector<std::u16string>& lines)
{
    OrnCriticalSectionLock lock;
    OrnCode code = lock.Acquire(m_lock);
    if (OrnFailed(code)) {
        return code;
    }
    std::unique_ptr<IOrnSignedArchive> archive;
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_factory->OpenArchive(m_logger, archive));
    OrnMemoryStream stream;
    ORN_RETURN_IF_FAILED_LOG(m_logger, archive->ReadEntry(kEntryName, &stream));
    // Marks where this call's lines begin: with 2 lines already present and a failure after 3
    // more, resizing to 2 keeps the caller's own.
    const std::size_t before = lines.size();
    OrnTextStream text(&stream, OrnTextEncodingUtf8, OrnNewlineCrLf, 4096);
    for (;;) {
        OrnWideString line;
        code = text.ReadLine(line);
        if (code == rc::EndOfData) {
            break;
        }
        if (OrnFailed(code)) {
            // Unlike the end of data, a broken character is not a list.
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
            lines.resize(before);
            return code;
        }
        // Growing the list may throw; the exception is turned into a code here, after the same
        // rollback.
        try {
            lines.emplace_back(line.Data(), line.Length());
        } catch (const std::bad_alloc&) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
            lines.resize(before);
            return rc::OutOfMemory;
        }
    }
    return rc::Ok;
}

OrnCode CreateUninstallConfigReader(CQUninstallConfigReaderFactory* factory, OrnLogger* logger,
                                    CQUninstallConfigReader** out)
{
    auto* reader = new (std::nothrow) CQUninstallConfigReader(factory, logger);
    if (reader == nullptr) {
        return rc::OutOfMemory;
    }
    if (OrnFailed(reader->ConstructionStatus())) {
        // Copied before Release, which may destroy the reader and its status with it.
        const OrnCode code = reader->ConstructionStatus();
        reader->Release();
        return code;
    }
    *out = reader;
    return rc::Ok;
}
