/*
 * Gives positioned reads and writes, memory-mapped views and handle transfer over one NT file
 * handle. Open turns the stream flags into a native create request; MapView keeps one section
 * object and reuses it until a view outgrows it or needs write access. Views point back at the
 * stream and report their end through ViewGone, which can then drop the section. A size cache
 * serves files opened without write rights or write sharing, and SaveState and LoadState move
 * handles and cached fields in a fixed byte order. OrnModuleFileOpener adds paths relative to this
 * module's folder.
 */
#include "base/files/OrnFileStream.h"

#include "base/core/NtStatusConversion.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::uint32_t kAppendRights = 0x120114;
// Open disables the size cache when the final rights contain one of these bits.
constexpr std::uint32_t kNonReadRights = 0x7FEDFF76;
// The native calls take 32-bit lengths, so a single read or write handles at most 4 GiB - 1 bytes.
constexpr std::uint64_t kMaxOneCall = 0xFFFFFFFFu;

// Allocation granularity and page size, queried once per process.
std::uint32_t g_granularity = 0;
std::uint32_t g_pageSize = 0;

// An address inside this module, for finding the module's folder.
void ModuleAnchor() {}

OrnCode ErrorFromFileStatus(NTSTATUS status)
{
    // A view's bytes that cannot be brought in: the in-page error of the module.
    if (status == nt::STATUS_IN_PAGE_ERROR) {
        return rc::InPageError;
    }
    return ErrorFromNtStatus(status);
}

} // namespace

// A mapped window of a file stream. It keeps a pointer to its stream, which
// must outlive it.
class OrnFileStreamView final : public IOrnStreamView {
public:
    explicit OrnFileStreamView(OrnFileStream* owner) : m_owner(owner) {}

    // A view whose mapping failed still has a null base and was not counted, so it must skip
    // ViewGone. Flushing comes before unmapping because it needs the address.
    ~OrnFileStreamView() override
    {
        if (base != nullptr) {
            if (readOnly == 0) {
                Flush();
            }
            (void)ntfile::UnmapViewOfSection(base); // the view is gone either way
            m_owner->ViewGone();
        }
    }

    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) override
    {
        return id == kOrnStreamViewId ? OrnAnswerQuery(static_cast<IOrnStreamView*>(this), version, known)
                                      : OrnRefuseQuery(known);
    }

    OrnCode Flush() override
    {
        const NTSTATUS status = ntfile::FlushViewOfSection(base);
        // The not-mapped-data status is taken as nothing to flush.
        if (status == nt::STATUS_SUCCESS || status == nt::STATUS_NOT_MAPPED_DATA) {
            return rc::Ok;
        }
        return ErrorFromFileStatus(status);
    }

    void Release() override { delete this; }

private:
    OrnFileStream* m_owner;
};

OrnFileStream::~OrnFileStream()
{
    (void)Close();
}

OrnCode OrnFileStream::Open(const OrnWideString& path, OrnFileDisposition disposition,
                            const OrnFileAccess& access, const OrnFileShare& share,
                            const OrnFileOptions& options, OrnWinSecurityDescriptor* descriptor)
{
    return Open(std::u16string_view(path.Data(), path.Length()), disposition, access, share, options,
                descriptor);
}

OrnCode OrnFileStream::Open(std::u16string_view path, OrnFileDisposition disposition,
                            const OrnFileAccess& access, const OrnFileShare& share,
                            const OrnFileOptions& options, OrnWinSecurityDescriptor* descriptor)
{
    // The old file is closed before the disposition is checked, so a failing Open leaves the
    // stream closed, not on its previous file.
    if (IsOpen()) {
        (void)Close();
    }
    std::uint32_t rights = 0;
    if ((access & OrnFileAccessRead) != 0) {
        rights |= ntfile::GENERIC_READ_RIGHT;
    }
    if ((access & OrnFileAccessWrite) != 0) {
        // Append rights replace the generic write right, and only when writing was asked for; the
        // append disposition alone grants nothing.
        rights |= disposition == OrnFileOpenForAppend ? kAppendRights : ntfile::GENERIC_WRITE_RIGHT;
    }
    if (rights != 0) {
        rights |= ntfile::SYNCHRONIZE_RIGHT;
    }

    ntfile::CreateRequest request;
    request.shareAccess =
        share & (ntfile::FILE_SHARE_READ | ntfile::FILE_SHARE_WRITE | ntfile::FILE_SHARE_DELETE);
    // The request borrows the descriptor's bytes, which must stay alive until CreateFile returns.
    if (descriptor != nullptr) {
        const std::vector<std::uint8_t>& windowsDescriptor = descriptor->GetSecurityDescriptor();
        request.securityDescriptor = windowsDescriptor.data();
        request.securityDescriptorSize = windowsDescriptor.size();
    }
    switch (disposition) {
    case OrnFileCreateNew:
        request.disposition = ntfile::FILE_CREATE;
        break;
    case OrnFileCreateAlways:
        request.disposition = ntfile::FILE_OVERWRITE_IF;
        break;
    case OrnFileOpenExisting:
        request.disposition = ntfile::FILE_OPEN;
        break;
    case OrnFileOpenAlways:
        request.disposition = ntfile::FILE_OPEN_IF;
        break;
    case OrnFileTruncateExisting:
        request.disposition = ntfile::FILE_OVERWRITE;
        break;
    case OrnFileOpenForAppend:
        // Same disposition as OrnFileOpenAlways: append differs through the rights chosen above.
        request.disposition = ntfile::FILE_OPEN_IF;
        break;
    default:
        // Never "supersede": an unknown value must not replace a file.
        return rc::BadArgument;
    }
    std::uint32_t createOptions = ntfile::FILE_SYNCHRONOUS_IO_NONALERT;
    if ((options & OrnFileDeleteOnClose) != 0) {
        createOptions |= ntfile::FILE_DELETE_ON_CLOSE;
        // Windows accepts delete-on-close only on a handle that has the DELETE right.
        rights |= ntfile::DELETE_RIGHT;
    }
    if ((options & OrnFileAsynchronous) != 0) {
        createOptions &= ~ntfile::FILE_SYNCHRONOUS_IO_NONALERT;
    }
    if ((options & OrnFileRandomAccess) != 0) {
        createOptions |= ntfile::FILE_RANDOM_ACCESS;
    }
    if ((options & OrnFileSequential) != 0) {
        createOptions |= ntfile::FILE_SEQUENTIAL_ONLY;
    }
    request.desiredAccess = rights;
    request.createOptions = createOptions;
    request.fileAttributes = ntfile::FILE_ATTRIBUTE_NORMAL;

    NtFileHandle handle = ntfile::kInvalidHandle;
    const NTSTATUS status = ntfile::CreateFile(&handle, path, request);
    if (status != nt::STATUS_SUCCESS) {
        return ErrorFromFileStatus(status);
    }
    m_file = handle;
    m_access = access;
    // The size may be cached only when this handle cannot change it and the share mode bars other
    // writers from opening the file.
    m_sizeCacheable = (rights & kNonReadRights) == 0 && (request.shareAccess & ntfile::FILE_SHARE_WRITE) == 0;
    m_position = 0;
    m_sizeCached = false;
    m_asynchronous = (options & OrnFileAsynchronous) != 0;
    return rc::Ok;
}

void* OrnFileStream::QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known)
{
    // The casts matter: with several base interfaces each can have its own address in the object,
    // and the caller gets that address through a void pointer.
    switch (id) {
    case kOrnStreamId:
        return OrnAnswerQuery(static_cast<IOrnStream*>(this), version, known);
    case kOrnStreamStateId:
        return OrnAnswerQuery(static_cast<IOrnStreamState*>(this), version, known);
    case kOrnNativeHandleId:
        return OrnAnswerQuery(static_cast<IOrnNativeHandle*>(this), version, known);
    default:
        return OrnRefuseQuery(known);
    }
}

void OrnFileStream::Release(const OrnAllocatorRef& allocator)
{
    OrnReleaseWithAllocator(this, allocator);
}

// Views still alive are not unmapped here. They must be released before the stream is destroyed,
// because they call back into it.
OrnCode OrnFileStream::Close()
{
    CloseSection();
    if (m_file != ntfile::kInvalidHandle) {
        (void)ntfile::CloseFile(m_file); // closing: a failed close leaves nothing to undo
        m_file = ntfile::kInvalidHandle;
    }
    return rc::Ok;
}

// Closes only the handle: on Windows, mapped views keep the section's memory alive without it.
void OrnFileStream::CloseSection()
{
    if (m_section != nullptr) {
        (void)ntfile::CloseSection(m_section); // closing: a failed close leaves nothing to undo
        m_section = nullptr;
    }
}

void OrnFileStream::ViewGone()
{
    // The count can already be 0, since LoadState resets it while older views may still exist.
    if (m_viewCount > 0) {
        --m_viewCount;
    }
    // Without a file the section could not be made again, so a section-only stream keeps it.
    if (m_viewCount == 0 && m_file != ntfile::kInvalidHandle) {
        CloseSection();
    }
}

// A stream restored by LoadState may have a section and no file, and still counts as open.
bool OrnFileStream::IsOpen() const
{
    return m_file != ntfile::kInvalidHandle || m_section != nullptr;
}
bool OrnFileStream::CanRead() const
{
    return IsOpen() && (m_access & OrnFileAccessRead) != 0;
}
bool OrnFileStream::CanWrite() const
{
    return IsOpen() && (m_access & OrnFileAccessWrite) != 0;
}

OrnCode OrnFileStream::GetSize(std::uint64_t* size)
{
    if (m_sizeCacheable && m_sizeCached) {
        *size = m_cachedSize;
        return rc::Ok;
    }
    std::uint64_t value = 0;
    const NTSTATUS status = ntfile::QueryEndOfFile(m_file, &value);
    if (status != nt::STATUS_SUCCESS) {
        return ErrorFromFileStatus(status);
    }
    if (m_sizeCacheable) {
        m_cachedSize = value;
        m_sizeCached = true;
    }
    *size = value;
    return rc::Ok;
}

OrnCode OrnFileStream::SetSize(std::uint64_t size)
{
    // Windows refuses to shrink a file that is mapped through a section, so the stream's own
    // section goes first; a living view can still make the call fail.
    CloseSection();
    const NTSTATUS status = ntfile::SetEndOfFile(m_file, size);
    if (status != nt::STATUS_SUCCESS) {
        return ErrorFromFileStatus(status);
    }
    if (m_sizeCacheable) {
        m_cachedSize = size;
        m_sizeCached = true;
    }
    return rc::Ok;
}

// With `read` given, a partial read returns ShortRead and the count; without it the caller could
// not learn the count, so anything short becomes EndOfData. With ten bytes left and sixteen asked
// for, the result is ShortRead and 10, or EndOfData when `read` is null. m_position is neither
// used nor moved.
OrnCode OrnFileStream::ReadAt(std::int64_t position, void* buffer, std::uint64_t length, std::uint64_t* read)
{
    if (position < 0) {
        return rc::BadArgument;
    }
    if (read != nullptr) {
        *read = 0;
    }
    const auto ask = static_cast<std::uint32_t>(std::min(length, kMaxOneCall));
    std::uint32_t n = 0;
    const NTSTATUS status = ntfile::ReadFile(m_file, position, buffer, ask, &n);
    if (status == nt::STATUS_END_OF_FILE) {
        return rc::EndOfData;
    }
    if (status != nt::STATUS_SUCCESS) {
        return ErrorFromFileStatus(status);
    }
    OrnCode code = rc::Ok;
    if (n < length) {
        code = n > 0 ? rc::ShortRead : rc::EndOfData;
    }
    if (read != nullptr) {
        *read = n;
        return code;
    }
    return n == length ? code : rc::EndOfData;
}

OrnCode OrnFileStream::WriteAt(std::int64_t position, const void* buffer, std::uint64_t length,
                               std::uint64_t* written)
{
    if (written != nullptr) {
        *written = 0;
    }
    std::int64_t end = 0;
    if (!OrnAddPosition(position, std::min(length, kMaxOneCall), &end)) {
        return rc::BadArgument;
    }
    // A buffer above the one-call limit is written only in part; `written` tells how far it got.
    const auto ask = static_cast<std::uint32_t>(std::min(length, kMaxOneCall));
    std::uint32_t n = 0;
    const NTSTATUS status = ntfile::WriteFile(m_file, position, buffer, ask, &n);
    if (written != nullptr) {
        *written = n;
    }
    if (status != nt::STATUS_SUCCESS) {
        return status == nt::STATUS_BUFFER_OVERFLOW ? rc::BufferTooSmall : ErrorFromFileStatus(status);
    }
    // A cached size of 100 becomes 110 after 20 bytes at position 90, and stays 100 after 10 bytes
    // at position 20.
    if (m_sizeCached) {
        m_cachedSize = std::max<std::uint64_t>(m_cachedSize, static_cast<std::uint64_t>(position) + n);
    }
    return rc::Ok;
}

// Example with a granularity of 65536, pages of 4096, a file of 200000 bytes, offset 70000, length
// 1000 and a larger kMaxWindow: the aligned offset is 65536, the 4464 bytes before the offset join
// the window (5464), and rounding up to pages gives 8192. That is less than the 134464 bytes left,
// so reachesEnd is false.
OrnCode OrnFileStream::AlignViewRange(std::int64_t offset, std::uint64_t length, std::uint64_t* alignedOffset,
                                      std::uint64_t* windowSize, bool* reachesEnd)
{
    if (g_granularity == 0) {
        std::uint32_t granularity = 0;
        std::uint32_t page = 0;
        const NTSTATUS status = ntfile::QueryBasicSystemInformation(&granularity, &page);
        if (status != nt::STATUS_SUCCESS) {
            return status == nt::STATUS_BUFFER_OVERFLOW ? rc::BufferTooSmall : ErrorFromFileStatus(status);
        }
        // g_granularity also marks both values as queried, so it is set last.
        g_pageSize = page;
        g_granularity = granularity;
    }
    if (offset < 0) {
        return rc::BadArgument;
    }
    const auto start = static_cast<std::uint64_t>(offset);
    const std::uint64_t aligned = start - start % g_granularity;
    // A length of 0, or one above kMaxWindow, asks for the largest window.
    std::uint64_t window = kMaxWindow;
    if (length != 0 && length <= kMaxWindow) {
        window = std::min(length + (start - aligned), kMaxWindow);
    }
    std::uint64_t size = 0;
    const OrnCode code = GetSize(&size);
    if (OrnFailed(code)) {
        return code;
    }
    // With start below size, `size - aligned` further down cannot wrap and is at least 1.
    if (start >= size) {
        return rc::EndOfData;
    }
    if (length != 0) {
        window = (window + g_pageSize - 1) / g_pageSize * g_pageSize;
    }
    *reachesEnd = window >= size - aligned;
    *windowSize = std::min(window, size - aligned);
    *alignedOffset = aligned;
    return rc::Ok;
}

OrnCode OrnFileStream::MapView(std::int64_t offset, std::uint64_t length, const OrnReceiverRef& receiver,
                               bool readOnly)
{
    std::uint64_t aligned = 0;
    std::uint64_t window = 0;
    bool reachesEnd = false;
    OrnCode code = AlignViewRange(offset, length, &aligned, &window, &reachesEnd);
    if (OrnFailed(code)) {
        return code;
    }
    // A section's size was fixed when it was made, so a window past it needs a new section, for
    // instance after the file has grown.
    if (m_section != nullptr && aligned + window > m_sectionSize) {
        CloseSection();
    }
    const bool viewReadOnly = !CanWrite() || readOnly;
    // A writable section serves read-only views too, but not the reverse.
    if (m_section == nullptr || (m_sectionReadOnly && !viewReadOnly)) {
        std::uint64_t size = 0;
        code = GetSize(&size);
        if (OrnFailed(code)) {
            return code;
        }
        NtSectionHandle section = nullptr;
        const NTSTATUS status = ntfile::CreateSection(
            &section, m_file, viewReadOnly ? ntfile::PAGE_READONLY : ntfile::PAGE_READWRITE);
        if (status != nt::STATUS_SUCCESS) {
            return ErrorFromFileStatus(status);
        }
        // Only now is the old section dropped, so a failed CreateSection above leaves it usable.
        CloseSection();
        m_section = section;
        m_sectionReadOnly = viewReadOnly;
        (void)ntfile::QuerySectionSize(section, &m_sectionSize); // cannot fail: the section was just made
        if (aligned + window > m_sectionSize) {
            // The file shrank between the size query and the section.
            return rc::EndOfData;
        }
    }
    auto* view = new (std::nothrow) OrnFileStreamView(this);
    if (view == nullptr) {
        return rc::OutOfMemory;
    }
    void* base = nullptr;
    // Goes in as the wanted size and comes back as the mapped size, on which the length below is
    // based.
    std::uint64_t mapped = window;
    const NTSTATUS status = ntfile::MapViewOfSection(m_section, aligned, &mapped, &base);
    if (status != nt::STATUS_SUCCESS) {
        delete view;
        return ErrorFromFileStatus(status);
    }
    ++m_viewCount;
    view->base = static_cast<std::uint8_t*>(base);
    view->offset = offset;
    view->viewOffset = aligned;
    view->viewSize = mapped;
    view->reachesEnd = reachesEnd ? 1 : 0;
    view->readOnly = viewReadOnly ? 1 : 0;
    // The bytes before the offset were mapped only for alignment: 8192 mapped with 4464 leading
    // bytes leaves 3728 usable, so a requested length of 1000 is kept. A length of 0 takes
    // everything usable, and a very long request comes back shorter, so callers must go by
    // view->length.
    const std::uint64_t usable = mapped - (static_cast<std::uint64_t>(offset) - aligned);
    view->length = length != 0 ? std::min(usable, length) : usable;

    code = OrnCheckReceiverVersion(receiver);
    if (OrnSucceeded(code)) {
        code = OrnHandToReceiver(receiver, view);
    }
    // The view is mapped and counted by now, so Release also unmaps it and lowers the count
    // through ViewGone.
    if (OrnFailed(code)) {
        view->Release();
    }
    return code;
}

bool OrnFileStream::QueryState(std::uint32_t)
{
    return true;
}

// The order is: two tag bytes, file flag and handle, section flag and handle, access byte, section
// size, reserved value, two cache flags, cached size, asynchronous flag. LoadState relies on this
// order, so change both together. The first failure stops the writing and can leave a partial
// record in `target`. The position is not stored.
OrnCode OrnFileStream::SaveState(IOrnStream* target, IOrnHandleMarshaler* marshaler, std::uint32_t)
{
    if (target == nullptr) {
        return rc::BadArgument;
    }
    auto put = [&](const void* bytes, std::uint64_t n) { return target->Write(bytes, n, nullptr); };
    // Little-endian whatever the machine: 0x0102 is written as 02 01 and six zero bytes.
    auto putU64 = [&](std::uint64_t v) {
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i) {
            b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
        return put(b, 8);
    };
    const std::uint8_t tag[2] = {kStateTag, 0};
    OrnCode code = put(tag, 2);
    const std::uint8_t hasFile = m_file != ntfile::kInvalidHandle ? 1 : 0;
    if (OrnSucceeded(code)) {
        code = put(&hasFile, 1);
    }
    if (OrnSucceeded(code) && hasFile != 0) {
        code = marshaler != nullptr ? marshaler->MarshalHandle(m_file, nullptr) : rc::BadArgument;
    }
    // A read-only section is left out when the file goes along, because MapView can make it again
    // from the file.
    const std::uint8_t hasSection =
        (m_section != nullptr && (!m_sectionReadOnly || m_file == ntfile::kInvalidHandle)) ? 1 : 0;
    if (OrnSucceeded(code)) {
        code = put(&hasSection, 1);
    }
    if (OrnSucceeded(code) && hasSection != 0) {
        code = marshaler != nullptr
                   ? marshaler->MarshalHandle(reinterpret_cast<std::intptr_t>(m_section), nullptr)
                   : rc::BadArgument;
    }
    const std::uint8_t flags[] = {static_cast<std::uint8_t>(m_access)};
    if (OrnSucceeded(code)) {
        code = put(flags, 1);
    }
    if (OrnSucceeded(code)) {
        code = putU64(m_sectionSize);
    }
    if (OrnSucceeded(code)) {
        code = putU64(m_reserved);
    }
    const std::uint8_t cache[2] = {static_cast<std::uint8_t>(m_sizeCacheable),
                                   static_cast<std::uint8_t>(m_sizeCached)};
    if (OrnSucceeded(code)) {
        code = put(cache, 2);
    }
    if (OrnSucceeded(code)) {
        code = putU64(m_cachedSize);
    }
    const std::uint8_t async = m_asynchronous ? 1 : 0;
    if (OrnSucceeded(code)) {
        code = put(&async, 1);
    }
    return code;
}

// Reading starts at the file flag, so the caller must have consumed the two tag bytes. A failure
// midway keeps what was loaded, including handles already taken over, which Close or the
// destructor then closes.
OrnCode OrnFileStream::LoadState(IOrnStream* source, IOrnHandleMarshaler* marshaler, std::uint32_t)
{
    if (source == nullptr) {
        return rc::BadArgument;
    }
    auto getFlag = [&](bool* value) -> OrnCode {
        std::uint8_t b = 0;
        const OrnCode code = source->Read(&b, 1, nullptr);
        if (OrnFailed(code)) {
            return code;
        }
        // Strict on purpose of the format: a flag byte is 0 or 1, and 2 or more ends the load.
        if (b > 1) {
            return rc::BadStateFlag;
        }
        *value = b == 1;
        return rc::Ok;
    };
    auto getU64 = [&](std::uint64_t* value) -> OrnCode {
        std::uint8_t b[8];
        const OrnCode code = source->Read(b, 8, nullptr);
        if (OrnFailed(code)) {
            return code;
        }
        *value = 0;
        // Starts at the highest byte, undoing putU64.
        for (int i = 7; i >= 0; --i) {
            *value = (*value << 8) | b[i];
        }
        return rc::Ok;
    };
    (void)Close();
    bool hasFile = false;
    OrnCode code = getFlag(&hasFile);
    if (OrnSucceeded(code) && hasFile) {
        std::intptr_t handle = ntfile::kInvalidHandle;
        code = marshaler != nullptr ? marshaler->UnmarshalHandle(&handle, nullptr) : rc::BadArgument;
        if (OrnSucceeded(code)) {
            m_file = handle;
        }
    }
    bool hasSection = false;
    if (OrnSucceeded(code)) {
        code = getFlag(&hasSection);
    }
    if (OrnSucceeded(code) && hasSection) {
        std::intptr_t handle = 0;
        code = marshaler != nullptr ? marshaler->UnmarshalHandle(&handle, nullptr) : rc::BadArgument;
        if (OrnSucceeded(code)) {
            m_section = reinterpret_cast<NtSectionHandle>(handle);
            m_sectionReadOnly = false;
        }
    }
    std::uint8_t access = 0;
    if (OrnSucceeded(code)) {
        code = source->Read(&access, 1, nullptr);
    }
    if (OrnSucceeded(code)) {
        m_access = access & (OrnFileAccessRead | OrnFileAccessWrite);
        code = getU64(&m_sectionSize);
    }
    if (OrnSucceeded(code)) {
        code = getU64(&m_reserved);
    }
    if (OrnSucceeded(code)) {
        code = getFlag(&m_sizeCacheable);
    }
    if (OrnSucceeded(code)) {
        code = getFlag(&m_sizeCached);
    }
    if (OrnSucceeded(code)) {
        code = getU64(&m_cachedSize);
    }
    if (OrnSucceeded(code)) {
        code = getFlag(&m_asynchronous);
    }
    // Reset on failure as well; a restored stream starts at position 0 with no views of its own.
    m_viewCount = 0;
    m_position = 0;
    return code;
}

// The handle stays the stream's property: callers must not close it, and it is invalid after
// Close.
OrnCode OrnFileStream::GetHandle(std::intptr_t* handle)
{
    if (m_file == ntfile::kInvalidHandle) {
        return rc::NoValidHandle;
    }
    *handle = m_file;
    return rc::Ok;
}

OrnCode OrnFileStream::ReplaceHandle(std::intptr_t)
{
    return rc::IncompatibleBuffer;
}

OrnCode OrnModuleFileOpener::Open(std::u16string_view path, OrnFileDisposition disposition, bool relative,
                                  const OrnFileAccess& access, const OrnFileShare& share,
                                  const OrnFileOptions& options, OrnWinSecurityDescriptor* descriptor)
{
    if (!relative) {
        return m_stream.Open(path, disposition, access, share, options, descriptor);
    }
    std::u16string folder;
    // The anchor's address identifies the module that contains this code, which need not be the
    // program's executable.
    const NTSTATUS status =
        ntfile::ModuleFolderOfAddress(reinterpret_cast<const void*>(&ModuleAnchor), folder);
    if (status != nt::STATUS_SUCCESS) {
        return ErrorFromFileStatus(status);
    }
    OrnWideString full;
    OrnCode code = full.AssignRange(folder.data(), folder.data() + folder.size());
    const char16_t backslash = u'\\';
    if (OrnSucceeded(code)) {
        code = full.AppendRange(&backslash, &backslash + 1);
    }
    if (OrnSucceeded(code)) {
        code = full.AppendRange(path.data(), path.data() + path.size());
    }
    if (OrnFailed(code)) {
        return code;
    }
    return m_stream.Open(full, disposition, access, share, options, descriptor);
}

OrnCode OrnModuleFileOpener::Close()
{
    return m_stream.Close();
}

// The stream is a member of the opener, so the pointer is valid only as long as the opener and is
// not the caller's to release.
IOrnStream* OrnModuleFileOpener::GetStream()
{
    return &m_stream;
}
