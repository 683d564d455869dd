// Bridges between the module's streams and the framework's own stream
// interface, in both directions, with the view and handle-marshaler adapters
// they need. Each operation forwards to its counterpart; what the other side
// cannot do gives 0xE0010054.
#pragma once

#include "base/core/OrnResult.h"
#include "base/streams/IOrnStream.h"
#include "base/streams/OrnStreamBase.h"
#include "platform/framework/base/IOrnFrameworkStream.h"

#include <cstdint>

// A module stream as a framework stream. The module builds it on the stack
// around a caller's stream (not owned, not on the heap).
class OrnFrameworkStreamAdapter : public IOrnFrameworkStream {
public:
    explicit OrnFrameworkStreamAdapter(IOrnStream* inner, bool ownsInner = false, bool onHeap = false)
        : m_inner(inner), m_ownsInner(ownsInner), m_onHeap(onHeap)
    {
    }
    ~OrnFrameworkStreamAdapter() override;
    OrnFrameworkStreamAdapter(const OrnFrameworkStreamAdapter&) = delete;
    OrnFrameworkStreamAdapter& operator=(const OrnFrameworkStreamAdapter&) = delete;

    // Deletes the adapter only when it lives on the heap.
    void Release() override;
    bool IsValid() override { return m_inner != nullptr; }
    bool SupportsRandomAccess() override { return true; }
    bool SupportsViews() override { return true; }
    std::int32_t ReadAt(std::int64_t position, void* buffer, std::uint64_t length,
                        std::uint64_t* read) override;
    std::int32_t Read(void* buffer, std::uint64_t length, std::uint64_t* read) override;
    std::int32_t WriteAt(std::int64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* written) override;
    std::int32_t Write(const void* buffer, std::uint64_t length, std::uint64_t* written) override;
    std::int32_t Tell(std::int64_t* position) override;
    std::int32_t Seek(std::int64_t offset, std::uint32_t origin) override;
    std::int32_t GetSize(std::uint64_t* size) override;
    std::int32_t SetSize(std::uint64_t size) override;
    bool QueryState(std::uint32_t argument) override;
    std::int32_t SaveState(IOrnFrameworkStream* target, IOrnFrameworkHandleMarshaler* marshaler,
                           std::uint32_t flags) override;
    std::int32_t LoadState(IOrnFrameworkStream* source, IOrnFrameworkHandleMarshaler* marshaler,
                           std::uint32_t flags) override;
    std::int32_t MapView(std::int64_t offset, std::uint64_t length, IOrnFrameworkStreamView** view,
                         bool readOnly) override;

protected:
    IOrnStreamState* StateCompanion();

    IOrnStream* m_inner;
    bool m_ownsInner;
    bool m_onHeap;
};

// The same, but only Read, Write and the state operations; random access
// and views give 0xE0010054.
class OrnSequentialFrameworkStreamAdapter final : public OrnFrameworkStreamAdapter {
public:
    using OrnFrameworkStreamAdapter::OrnFrameworkStreamAdapter;

    std::int32_t ReadAt(std::int64_t, void*, std::uint64_t, std::uint64_t*) override
    {
        return rc::IncompatibleBuffer;
    }
    std::int32_t WriteAt(std::int64_t, const void*, std::uint64_t, std::uint64_t*) override
    {
        return rc::IncompatibleBuffer;
    }
    std::int32_t Tell(std::int64_t*) override { return rc::IncompatibleBuffer; }
    std::int32_t Seek(std::int64_t, std::uint32_t) override { return rc::IncompatibleBuffer; }
    std::int32_t GetSize(std::uint64_t*) override { return rc::IncompatibleBuffer; }
    std::int32_t SetSize(std::uint64_t) override { return rc::IncompatibleBuffer; }
    std::int32_t MapView(std::int64_t, std::uint64_t, IOrnFrameworkStreamView**, bool) override
    {
        return rc::IncompatibleBuffer;
    }
};

// A framework stream as a module stream. It never releases the framework
// stream.
class OrnStreamForwarder final : public IOrnStream, public IOrnStreamState {
public:
    explicit OrnStreamForwarder(IOrnFrameworkStream* inner) : m_inner(inner) {}

    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) override;
    void Release(const OrnAllocatorRef& allocator) override;
    [[nodiscard]] OrnCode Read(void* buffer, std::uint64_t length, std::uint64_t* read) override;
    [[nodiscard]] OrnCode Write(const void* buffer, std::uint64_t length, std::uint64_t* written) override;
    [[nodiscard]] OrnCode Tell(std::int64_t* position) override;
    [[nodiscard]] OrnCode Seek(std::int64_t offset, std::uint32_t origin) override;
    [[nodiscard]] OrnCode GetSize(std::uint64_t* size) override;
    [[nodiscard]] OrnCode SetSize(std::uint64_t size) override;
    [[nodiscard]] OrnCode ReadAt(std::int64_t position, void* buffer, std::uint64_t length,
                                 std::uint64_t* read) override;
    [[nodiscard]] OrnCode WriteAt(std::int64_t position, const void* buffer, std::uint64_t length,
                                  std::uint64_t* written) override;
    [[nodiscard]] OrnCode MapView(std::int64_t offset, std::uint64_t length, const OrnReceiverRef& receiver,
                                  bool readOnly) override;

    bool QueryState(std::uint32_t argument) override;
    [[nodiscard]] OrnCode SaveState(IOrnStream* target, IOrnHandleMarshaler* marshaler,
                                    std::uint32_t flags) override;
    [[nodiscard]] OrnCode LoadState(IOrnStream* source, IOrnHandleMarshaler* marshaler,
                                    std::uint32_t flags) override;

private:
    IOrnFrameworkStream* m_inner;
};

// A module view as a framework view; releasing it releases the module view.
class OrnFrameworkViewAdapter final : public IOrnFrameworkStreamView {
public:
    std::int32_t Flush() override;
    void Release() override;
    std::uint8_t* GetFirstByte() override;
    std::int64_t GetOffset() override;
    std::uint64_t GetLength() override;
    std::uint8_t* GetBase() override;
    std::uint64_t GetViewOffset() override;
    std::uint64_t GetViewSize() override;
    std::uint8_t ReachesEnd() override;
    std::uint8_t IsReadOnly() override;

    IOrnStreamView* view = nullptr;

private:
    friend class OrnFrameworkStreamAdapter;
    ~OrnFrameworkViewAdapter();
};

// A framework view as a module view: the fields are copied, the framework
// view is owned and released with the adapter.
class OrnStreamViewAdapter final : public IOrnStreamView {
public:
    ~OrnStreamViewAdapter() override;
    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) override;
    [[nodiscard]] OrnCode Flush() override { return rc::Ok; }
    void Release() override { delete this; }

    IOrnFrameworkStreamView* frameworkView = nullptr;
};

// The framework's marshaler as the module's (kind 0).
class OrnHandleMarshalerAdapter final : public IOrnHandleMarshaler {
public:
    explicit OrnHandleMarshalerAdapter(IOrnFrameworkHandleMarshaler* inner) : m_inner(inner) {}
    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) override;
    [[nodiscard]] OrnCode UnmarshalHandle(std::intptr_t* handle, void* context) override;
    OrnResult UnmarshalHandleAsync(std::intptr_t* handle, void* context) override;
    [[nodiscard]] OrnCode MarshalHandle(std::intptr_t handle, void* context) override;
    OrnResult MarshalHandleAsync(std::intptr_t handle, void* context) override;

private:
    IOrnFrameworkHandleMarshaler* m_inner;
};

// The module's marshaler as the framework's: only kind 0 is passed on.
class OrnFrameworkMarshalerAdapter final : public IOrnFrameworkHandleMarshaler {
public:
    explicit OrnFrameworkMarshalerAdapter(IOrnHandleMarshaler* inner) : m_inner(inner) {}
    std::int32_t UnmarshalHandle(std::intptr_t* handle, std::uint32_t kind, void* context) override;
    std::int32_t MarshalHandle(std::intptr_t handle, std::uint32_t kind, void* context) override;
    bool CanMarshal() override { return true; }

private:
    IOrnHandleMarshaler* m_inner;
};
