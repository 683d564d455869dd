// The framework modules' own stream interface, with its view and
// handle-marshaling companions. The framework's archive reader, network
// component and code-signature code read and write through it; the base
// layer bridges it to its own stream interface in both directions.
//
// Results are 32-bit result codes (negative fails); this layer sits below
// the base layer and so spells them as std::int32_t.
#pragma once

#include <cstdint>

// A mapped window of a framework stream. Release destroys it.
class IOrnFrameworkStreamView {
public:
    [[nodiscard]] virtual std::int32_t Flush() = 0;
    virtual void Release() = 0;
    // base + offset - view offset: the first byte that was asked for.
    virtual std::uint8_t* GetFirstByte() = 0;
    virtual std::int64_t GetOffset() = 0;
    virtual std::uint64_t GetLength() = 0;
    virtual std::uint8_t* GetBase() = 0;
    virtual std::uint64_t GetViewOffset() = 0;
    virtual std::uint64_t GetViewSize() = 0;
    virtual std::uint8_t ReachesEnd() = 0;
    virtual std::uint8_t IsReadOnly() = 0;

protected:
    ~IOrnFrameworkStreamView() = default;
};

// Passes native handles of a stream's saved state to whoever restores it.
class IOrnFrameworkHandleMarshaler {
public:
    virtual ~IOrnFrameworkHandleMarshaler() = default;
    [[nodiscard]] virtual std::int32_t UnmarshalHandle(std::intptr_t* handle, std::uint32_t kind,
                                                       void* context) = 0;
    [[nodiscard]] virtual std::int32_t MarshalHandle(std::intptr_t handle, std::uint32_t kind,
                                                     void* context) = 0;
    virtual bool CanMarshal() = 0;
};

class IOrnFrameworkStream {
public:
    virtual void Release() = 0;
    virtual bool IsValid() = 0;
    virtual bool SupportsRandomAccess() = 0;
    virtual bool SupportsViews() = 0;
    [[nodiscard]] virtual std::int32_t ReadAt(std::int64_t position, void* buffer, std::uint64_t length,
                                              std::uint64_t* read) = 0;
    [[nodiscard]] virtual std::int32_t Read(void* buffer, std::uint64_t length, std::uint64_t* read) = 0;
    [[nodiscard]] virtual std::int32_t WriteAt(std::int64_t position, const void* buffer,
                                               std::uint64_t length, std::uint64_t* written) = 0;
    [[nodiscard]] virtual std::int32_t Write(const void* buffer, std::uint64_t length,
                                             std::uint64_t* written) = 0;
    [[nodiscard]] virtual std::int32_t Tell(std::int64_t* position) = 0;
    [[nodiscard]] virtual std::int32_t Seek(std::int64_t offset, std::uint32_t origin) = 0;
    [[nodiscard]] virtual std::int32_t GetSize(std::uint64_t* size) = 0;
    [[nodiscard]] virtual std::int32_t SetSize(std::uint64_t size) = 0;
    virtual bool QueryState(std::uint32_t argument) = 0;
    [[nodiscard]] virtual std::int32_t
    SaveState(IOrnFrameworkStream* target, IOrnFrameworkHandleMarshaler* marshaler, std::uint32_t flags) = 0;
    [[nodiscard]] virtual std::int32_t
    LoadState(IOrnFrameworkStream* source, IOrnFrameworkHandleMarshaler* marshaler, std::uint32_t flags) = 0;
    [[nodiscard]] virtual std::int32_t MapView(std::int64_t offset, std::uint64_t length,
                                               IOrnFrameworkStreamView** view, bool readOnly) = 0;
    virtual ~IOrnFrameworkStream() = default;
};
