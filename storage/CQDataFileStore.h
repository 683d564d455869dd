// Named blobs kept as scrambled files "<name>.qsd" in the service's data
// folder (LocalSystem's local application data, "Orn\Qev"), with an older
// folder ("ORN QEV") that is still read, listed and cleaned up but never
// written.
//
// Owned by the data storage. No lock and no cache: each call works on the
// file system directly. Writes are crash-safe: the bytes go to a temporary
// file that is synced and renamed over the blob, and the folder is synced,
// so a crash leaves either the old or the new blob, never a mix. While one
// writer has a blob's temporary file open, a second writer of the same blob
// fails with the sharing violation. Any thread may call; callers serialise
// writes of one blob (the data storage does).
//
// Failures: 0xE0010002 for a blob that no folder holds (Read) and for a name
// that is not one file name (empty, ".", "..", or holding "\", "/" or ":"),
// the file system's code otherwise; every failure is logged with its code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ResultCodes.h"
#include "platform/framework/log/OrnLogger.h"

class CQDataFileStore {
public:
    // baseFolder: the Windows path below which the two folders lie; empty
    // asks the machine for LocalSystem's local application data folder.
    explicit CQDataFileStore(OrnLogger* logger, std::u16string baseFolder = {});
    virtual ~CQDataFileStore() = default;
    CQDataFileStore(const CQDataFileStore&) = delete;
    CQDataFileStore& operator=(const CQDataFileStore&) = delete;

    OrnCode ConstructionStatus() const { return m_status; }

    virtual OrnCode Write(const char16_t* name, const std::vector<std::uint8_t>& bytes);
    // The same over bytes the caller keeps (no copy of a large blob).
    virtual OrnCode WriteBytes(const char16_t* name, const std::uint8_t* data, std::uint64_t size);
    // bytes is replaced only on success.
    virtual OrnCode Read(const char16_t* name, std::vector<std::uint8_t>& bytes);
    // 0 also when no folder holds the blob.
    virtual OrnCode Delete(const char16_t* name);
    // Appends the stored names (without ".qsd"), sorted and each once.
    virtual OrnCode Enumerate(std::vector<std::u16string>& names);

    // Moves the blob's file out of the way under "<name>.qsd.bad" (or
    // ".bad1", ".bad2" ... when taken), so that it is neither loaded nor
    // overwritten again but stays for inspection. `movedTo` gets the new
    // path. 0xE0010002 when no folder holds the blob.
    virtual OrnCode SetAside(const char16_t* name, std::u16string* movedTo = nullptr);

    // The folders, for tests and diagnostics.
    OrnCode CurrentFolder(std::u16string& out) const;
    OrnCode LegacyFolder(std::u16string& out) const;

private:
    OrnCode BaseFolder(std::u16string& out) const;
    OrnCode ResolveReadPath(std::u16string_view name, std::u16string& path) const;

    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger;
    std::u16string m_baseFolder;
};
