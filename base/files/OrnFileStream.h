// The module's only way to read and write files: a stream over a native
// file handle with positional I/O, a size that is cached while it cannot
// change, and windows of the file mapped through a section.
#pragma once

#include "base/streams/OrnStreamBase.h"
#include "base/strings/OrnWideString.h"
#include "platform/machine/OrnWinSecurityDescriptor.h"
#include "platform/nt/NtSection.h"

#include <cstdint>
#include <string_view>

enum OrnFileDisposition : std::uint32_t {
    OrnFileCreateNew = 0,
    OrnFileCreateAlways = 1,
    OrnFileOpenExisting = 2,
    OrnFileOpenAlways = 3,
    OrnFileTruncateExisting = 4,
    OrnFileOpenForAppend = 5,
};

// Flag words of Open.
using OrnFileAccess = std::uint32_t;
using OrnFileShare = std::uint32_t;
using OrnFileOptions = std::uint32_t;
constexpr OrnFileAccess OrnFileAccessRead = 1;
constexpr OrnFileAccess OrnFileAccessWrite = 2;
constexpr OrnFileShare OrnFileShareRead = 1;
constexpr OrnFileShare OrnFileShareWrite = 2;
constexpr OrnFileShare OrnFileShareDelete = 4;
constexpr OrnFileOptions OrnFileDeleteOnClose = 1;
constexpr OrnFileOptions OrnFileAsynchronous = 2;
constexpr OrnFileOptions OrnFileRandomAccess = 4;
constexpr OrnFileOptions OrnFileSequential = 8;

// The native handle of a file stream (id 40).
class IOrnNativeHandle {
public:
    virtual void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) = 0;
    // 0xE0010040 when the handle is not valid.
    [[nodiscard]] virtual OrnCode GetHandle(std::intptr_t* handle) = 0;
    // Not offered: always 0xE0010054.
    [[nodiscard]] virtual OrnCode ReplaceHandle(std::intptr_t handle) = 0;

protected:
    ~IOrnNativeHandle() = default;
};

class OrnFileStream : public OrnPositionedStream, public IOrnStreamState, public IOrnNativeHandle {
public:
    static constexpr std::uint16_t kStateTag = 4;
    // The largest window that one view maps.
    static constexpr std::uint64_t kMaxWindow = 0x8000000;

    OrnFileStream() = default;
    ~OrnFileStream() override;
    OrnFileStream(const OrnFileStream&) = delete;
    OrnFileStream& operator=(const OrnFileStream&) = delete;

    // Opens a Windows path of the machine; an open stream is closed first.
    // An unknown disposition gives 0xE0010002. A descriptor (optional) is
    // applied to a file that this open creates. An open that conflicts with
    // the sharing of another open handle of the file (or whose sharing does
    // not admit that handle's rights) fails with the sharing violation
    // 0xE0070020.
    [[nodiscard]] OrnCode Open(std::u16string_view path, OrnFileDisposition disposition,
                               const OrnFileAccess& access, const OrnFileShare& share,
                               const OrnFileOptions& options, OrnWinSecurityDescriptor* descriptor = nullptr);
    [[nodiscard]] OrnCode Open(const OrnWideString& path, OrnFileDisposition disposition,
                               const OrnFileAccess& access, const OrnFileShare& share,
                               const OrnFileOptions& options, OrnWinSecurityDescriptor* descriptor = nullptr);

    // IOrnStream
    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) override;
    void Release(const OrnAllocatorRef& allocator) override;
    [[nodiscard]] OrnCode GetSize(std::uint64_t* size) override;
    [[nodiscard]] OrnCode SetSize(std::uint64_t size) override;
    [[nodiscard]] OrnCode ReadAt(std::int64_t position, void* buffer, std::uint64_t length,
                                 std::uint64_t* read) override;
    [[nodiscard]] OrnCode WriteAt(std::int64_t position, const void* buffer, std::uint64_t length,
                                  std::uint64_t* written) override;
    [[nodiscard]] OrnCode MapView(std::int64_t offset, std::uint64_t length, const OrnReceiverRef& receiver,
                                  bool readOnly) override;

    // Always 0: the section, then the file handle, are closed.
    [[nodiscard]] OrnCode Close();
    bool IsOpen() const;
    bool IsAsynchronous() const { return m_asynchronous; }
    bool CanRead() const;
    bool CanWrite() const;

    // IOrnStreamState
    bool QueryState(std::uint32_t argument) override;
    [[nodiscard]] OrnCode SaveState(IOrnStream* target, IOrnHandleMarshaler* marshaler,
                                    std::uint32_t flags) override;
    [[nodiscard]] OrnCode LoadState(IOrnStream* source, IOrnHandleMarshaler* marshaler,
                                    std::uint32_t flags) override;

    // IOrnNativeHandle
    [[nodiscard]] OrnCode GetHandle(std::intptr_t* handle) override;
    [[nodiscard]] OrnCode ReplaceHandle(std::intptr_t handle) override;

    std::uint32_t ViewCount() const { return m_viewCount; }
    bool HasSection() const { return m_section != nullptr; }
    bool SizeCacheable() const { return m_sizeCacheable; }

private:
    friend class OrnFileStreamView;

    [[nodiscard]] OrnCode AlignViewRange(std::int64_t offset, std::uint64_t length,
                                         std::uint64_t* alignedOffset, std::uint64_t* windowSize,
                                         bool* reachesEnd);
    void CloseSection();
    void ViewGone();

    NtFileHandle m_file = ntfile::kInvalidHandle;
    NtSectionHandle m_section = nullptr;
    bool m_sizeCacheable = false;
    bool m_sectionReadOnly = false;
    std::uint32_t m_access = 0;
    std::uint32_t m_viewCount = 0;
    std::uint64_t m_sectionSize = 0;
    std::uint64_t m_reserved = 0;
    bool m_sizeCached = false;
    std::uint64_t m_cachedSize = 0;
    bool m_asynchronous = false;
};

// A file stream that can also resolve a name in this module's folder.
class OrnModuleFileOpener {
public:
    virtual ~OrnModuleFileOpener() = default;
    // Relative: the module's folder, one backslash, then the name.
    [[nodiscard]] virtual OrnCode Open(std::u16string_view path, OrnFileDisposition disposition,
                                       bool relative, const OrnFileAccess& access, const OrnFileShare& share,
                                       const OrnFileOptions& options,
                                       OrnWinSecurityDescriptor* descriptor = nullptr);
    [[nodiscard]] virtual OrnCode Close();
    virtual IOrnStream* GetStream();

private:
    OrnFileStream m_stream;
};
