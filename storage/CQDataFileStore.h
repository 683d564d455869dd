// Named blobs kept as scrambled files "<name>.qsd" in the service's data
// folder (LocalSystem's local application data, "Orn\Qev"), with an older
// folder ("ORN QEV") that is still read, listed and cleaned up but never
// written.
//
// Owned by the data storage. No lock and no cache: each call works on the
// file system directly. Writes are crash-safe: the bytes go to a temporary
// file that is synced and renamed over the blob, and the folder is synced,
// so a crash leaves either the old or the new blob, never a mix. The folder
// and every file written are the service's alone (0700 and 0600, as the
// file layer creates them). While one writer has a blob's temporary file
// open, a second writer of the same blob fails with the sharing violation.
// Any thread may call; callers serialise writes of one blob (the data
// storage does).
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
#include "base/streams/OrnStreamBase.h"
#include "base/streams/OrnXorStream.h"
#include "platform/framework/log/OrnLogger.h"
#include "platform/nt/NtFile.h"

#include <memory>

// A stored blob read in place: a read-only stream over the open file that
// unscrambles what it reads, through a small window, so that a large blob is
// parsed without a copy of it in memory. A file that shrinks while it is
// read fails (the file system's code, or 0xE0010091), never as the end of
// the data; a short read at the end answers 0x6001018B like a memory
// stream. Writing is refused.
class CQDataFileReader : public OrnPositionedStream {
public:
    CQDataFileReader(NtFileHandle handle, std::uint64_t size, const OrnScrambleState& scramble);
    ~CQDataFileReader() override;
    CQDataFileReader(const CQDataFileReader&) = delete;
    CQDataFileReader& operator=(const CQDataFileReader&) = delete;

    // Closes the file; the stream reads nothing afterwards.
    NTSTATUS Close();

    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) override;
    void Release(const OrnAllocatorRef& allocator) override;
    [[nodiscard]] OrnCode GetSize(std::uint64_t* size) override;
    [[nodiscard]] OrnCode SetSize(std::uint64_t size) override;
    [[nodiscard]] OrnCode ReadAt(std::int64_t position, void* buffer, std::uint64_t length, std::uint64_t* read) override;
    [[nodiscard]] OrnCode WriteAt(std::int64_t position, const void* buffer, std::uint64_t length,
                    std::uint64_t* written) override;
    [[nodiscard]] OrnCode MapView(std::int64_t offset, std::uint64_t length, const OrnReceiverRef& receiver,
                    bool readOnly) override;

private:
    // Reads and unscrambles [offset, offset + length) of the file.
    [[nodiscard]] OrnCode ReadFromFile(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length);

    NtFileHandle m_handle;
    std::uint64_t m_size;
    OrnScrambleState m_scramble;
    std::vector<std::uint8_t> m_window;
    std::uint64_t m_windowStart = 0;
    std::uint64_t m_windowLength = 0;
};

class CQDataFileStore {
public:
    // baseFolder: the Windows path below which the two folders lie; empty
    // asks the machine for LocalSystem's local application data folder.
    explicit CQDataFileStore(OrnLogger* logger, std::u16string baseFolder = {});
    virtual ~CQDataFileStore() = default;
    CQDataFileStore(const CQDataFileStore&) = delete;
    CQDataFileStore& operator=(const CQDataFileStore&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    [[nodiscard]] virtual OrnCode Write(const char16_t* name, const std::vector<std::uint8_t>& bytes);
    // The same over bytes the caller keeps (no copy of a large blob).
    [[nodiscard]] virtual OrnCode WriteBytes(const char16_t* name, const std::uint8_t* data, std::uint64_t size);
    // bytes is replaced only on success.
    [[nodiscard]] virtual OrnCode Read(const char16_t* name, std::vector<std::uint8_t>& bytes);
    // Opens the blob for reading in place (the same file Read would read);
    // `reader` is set only on success.
    [[nodiscard]] virtual OrnCode OpenReader(const char16_t* name, std::unique_ptr<CQDataFileReader>& reader);
    // 0 also when no folder holds the blob.
    [[nodiscard]] virtual OrnCode Delete(const char16_t* name);
    // Appends the stored names (without ".qsd"), sorted and each once.
    [[nodiscard]] virtual OrnCode Enumerate(std::vector<std::u16string>& names);

    // Moves the blob's file out of the way under "<name>.qsd.bad" (or
    // ".bad1", ".bad2" ... when taken), so that it is neither loaded nor
    // overwritten again but stays for inspection. `movedTo` gets the new
    // path. 0xE0010002 when no folder holds the blob.
    [[nodiscard]] virtual OrnCode SetAside(const char16_t* name, std::u16string* movedTo = nullptr);

    // The folders, for tests and diagnostics.
    [[nodiscard]] OrnCode CurrentFolder(std::u16string& out) const;
    [[nodiscard]] OrnCode LegacyFolder(std::u16string& out) const;

private:
    // The bodies of the public calls, which may throw where they build a
    // path; the public calls answer that as 0xE0010001.
    [[nodiscard]] OrnCode CurrentFolderUnguarded(std::u16string& out) const;
    [[nodiscard]] OrnCode LegacyFolderUnguarded(std::u16string& out) const;
    [[nodiscard]] OrnCode WriteBytesUnguarded(const char16_t* name, const std::uint8_t* data, std::uint64_t size);
    [[nodiscard]] OrnCode ReadUnguarded(const char16_t* name, std::vector<std::uint8_t>& bytes);
    [[nodiscard]] OrnCode OpenReaderUnguarded(const char16_t* name, std::unique_ptr<CQDataFileReader>& reader);
    [[nodiscard]] OrnCode DeleteUnguarded(const char16_t* name);
    [[nodiscard]] OrnCode EnumerateUnguarded(std::vector<std::u16string>& names);
    [[nodiscard]] OrnCode SetAsideUnguarded(const char16_t* name, std::u16string* movedTo);
    [[nodiscard]] OrnCode BaseFolder(std::u16string& out) const;
    [[nodiscard]] OrnCode ResolveReadPath(std::u16string_view name, std::u16string& path) const;
    // Opens the blob `name` for reading and gives its size; on failure (logged)
    // no handle is left open.
    [[nodiscard]] OrnCode OpenForReading(const char16_t* name, std::u16string& path, NtFileHandle& handle, std::uint64_t& size);

    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger;
    std::u16string m_baseFolder;
};
