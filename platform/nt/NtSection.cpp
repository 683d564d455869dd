/*
 * Gives files a section and view interface built on plain reads and writes instead of mmap. A
 * section holds a duplicated descriptor, a protection and the size the file had at creation;
 * mapping copies a window of the file into a malloc buffer and records it in a process-wide table
 * keyed by the buffer's address. Flush and unmap get only that address, so the table is how they
 * find the view again. One mutex guards the table, while file reads and writes run outside it.
 */
#include "platform/nt/NtSection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>

// The section's own descriptor of the file, shared with its views so that
// views outlive both the section handle and the file handle.
struct NtSectionFile {
    int fd = -1;
    ~NtSectionFile()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

struct NtSectionObject {
    std::shared_ptr<NtSectionFile> file;
    std::uint32_t protection = 0;
    std::uint64_t size = 0;
};

namespace ntfile {
namespace {

struct ViewRecord {
    std::shared_ptr<NtSectionFile> file;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool writable = false;
};

std::mutex g_viewMutex;
// Callers hold g_viewMutex for as long as they use the returned map or an iterator into it.
std::map<void*, ViewRecord>& Views()
{
    static std::map<void*, ViewRecord> views;
    return views;
}

std::uint64_t FileSize(int fd, NTSTATUS* status)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *status = NtStatusFromErrno(errno);
        return 0;
    }
    *status = nt::STATUS_SUCCESS;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace

NTSTATUS QueryBasicSystemInformation(std::uint32_t* allocationGranularity, std::uint32_t* pageSize)
{
    if (allocationGranularity == nullptr || pageSize == nullptr) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    *allocationGranularity = kAllocationGranularity;
    *pageSize = kPageSize;
    return nt::STATUS_SUCCESS;
}

NTSTATUS CreateSection(NtSectionHandle* section, NtFileHandle file, std::uint32_t protection)
{
    if (section == nullptr || (protection != PAGE_READONLY && protection != PAGE_READWRITE)) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    *section = nullptr;
    CreateRequest request;
    NTSTATUS status = QueryCreateRequest(file, &request);
    if (status != nt::STATUS_SUCCESS) {
        return status;
    }
    const bool canWrite = (request.desiredAccess & (GENERIC_WRITE_RIGHT | FILE_WRITE_DATA)) != 0;
    const bool canRead = (request.desiredAccess & (GENERIC_READ_RIGHT | FILE_READ_DATA)) != 0;
    // Read access is needed even for PAGE_READWRITE, because a view is filled by reading the file
    // before anything can be written back.
    if (!canRead || (protection == PAGE_READWRITE && !canWrite)) {
        return nt::STATUS_ACCESS_DENIED;
    }
    // The duplicate stays open when the caller closes its handle, and close-on-exec keeps it out
    // of programs started by exec.
    const int fd = fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return NtStatusFromErrno(errno);
    }
    auto sectionFile = std::make_shared<NtSectionFile>();
    // From here the descriptor belongs to sectionFile, so the early returns below close it through
    // the destructor.
    sectionFile->fd = fd;
    const std::uint64_t size = FileSize(fd, &status);
    if (status != nt::STATUS_SUCCESS) {
        return status;
    }
    auto* object = new (std::nothrow) NtSectionObject;
    if (object == nullptr) {
        return nt::STATUS_NO_MEMORY;
    }
    object->file = std::move(sectionFile);
    object->protection = protection;
    object->size = size;
    *section = object;
    return nt::STATUS_SUCCESS;
}

NTSTATUS CloseSection(NtSectionHandle section)
{
    if (section == nullptr) {
        return nt::STATUS_INVALID_HANDLE;
    }
    delete section;
    return nt::STATUS_SUCCESS;
}

NTSTATUS QuerySectionSize(NtSectionHandle section, std::uint64_t* size)
{
    if (section == nullptr || size == nullptr) {
        return nt::STATUS_INVALID_HANDLE;
    }
    *size = section->size;
    return nt::STATUS_SUCCESS;
}

NTSTATUS MapViewOfSection(NtSectionHandle section, std::uint64_t offset, std::uint64_t* viewSize, void** base)
{
    if (section == nullptr) {
        return nt::STATUS_INVALID_HANDLE;
    }
    if (viewSize == nullptr || base == nullptr || offset % kAllocationGranularity != 0 ||
        offset > section->size) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    // The check above keeps offset within the section, so the subtraction cannot wrap. With a
    // section of 100000 bytes, offset 65536 and a requested size of 0, the view gets 34464 bytes;
    // an offset equal to the section size leaves 0 bytes and is refused below, as is any view of
    // an empty section.
    std::uint64_t size = *viewSize == 0 ? section->size - offset : *viewSize;
    if (size > section->size - offset || size == 0) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    void* buffer = std::malloc(static_cast<std::size_t>(size));
    if (buffer == nullptr) {
        return nt::STATUS_NO_MEMORY;
    }
    std::uint64_t done = 0;
    // pread may return fewer bytes than asked for, so the loop goes on from done until the window
    // is full. It also leaves alone the file position, which the duplicate shares with the
    // caller's descriptor.
    while (done < size) {
        const ssize_t n = pread(section->file->fd, static_cast<char*>(buffer) + done,
                                static_cast<std::size_t>(size - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The file is shorter than the section now: the pages cannot be
            // brought in.
            std::free(buffer);
            return nt::STATUS_IN_PAGE_ERROR;
        }
        done += static_cast<std::uint64_t>(n);
    }
    ViewRecord record;
    record.file = section->file;
    record.offset = offset;
    record.size = size;
    record.writable = section->protection == PAGE_READWRITE;
    // The table entry needs memory too; without it the buffer could not be found again, so it is
    // freed and the outputs stay unset.
    try {
        std::lock_guard<std::mutex> lock(g_viewMutex);
        Views().emplace(buffer, std::move(record));
    } catch (const std::bad_alloc&) {
        std::free(buffer);
        return nt::STATUS_NO_MEMORY;
    }
    *viewSize = size;
    *base = buffer;
    return nt::STATUS_SUCCESS;
}

NTSTATUS FlushViewOfSection(void* base)
{
    ViewRecord record;
    {
        std::lock_guard<std::mutex> lock(g_viewMutex);
        auto it = Views().find(base);
        if (it == Views().end()) {
            return nt::STATUS_NOT_MAPPED_DATA;
        }
        // The copy holds a reference to the file, so the descriptor stays open during the write
        // even though the lock is released.
        record = it->second;
    }
    if (!record.writable) {
        return nt::STATUS_SUCCESS;
    }
    NTSTATUS status = nt::STATUS_SUCCESS;
    const std::uint64_t fileSize = FileSize(record.file->fd, &status);
    if (status != nt::STATUS_SUCCESS) {
        return status;
    }
    if (fileSize < record.offset + record.size) {
        // Writing the window back would bring truncated bytes back to life.
        return nt::STATUS_IN_PAGE_ERROR;
    }
    std::uint64_t done = 0;
    while (done < record.size) {
        const ssize_t n =
            pwrite(record.file->fd, static_cast<const char*>(base) + done,
                   static_cast<std::size_t>(record.size - done), static_cast<off_t>(record.offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return NtStatusFromErrno(errno);
        }
        done += static_cast<std::uint64_t>(n);
    }
    return nt::STATUS_SUCCESS;
}

NTSTATUS UnmapViewOfSection(void* base)
{
    std::lock_guard<std::mutex> lock(g_viewMutex);
    auto it = Views().find(base);
    if (it == Views().end()) {
        return nt::STATUS_NOT_MAPPED_DATA;
    }
    // Unflushed changes are dropped here. Entry and buffer go under one lock, so when malloc hands
    // out the same address again, the emplace in MapViewOfSection cannot meet a stale entry.
    Views().erase(it);
    std::free(base);
    return nt::STATUS_SUCCESS;
}

} // namespace ntfile
