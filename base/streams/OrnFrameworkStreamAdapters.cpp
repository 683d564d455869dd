/*
 * Bridges the module's stream interfaces and the framework's in both directions. Plain operations
 * are forwarded unchanged, while views, saved state and handle marshaling are wrapped, because
 * their parameters belong to one family or the other. Saving or loading state therefore wraps the
 * stream and the marshaler the opposite way round for the length of the call. The forwards use the
 * inner object without a null check, so it must be set and stay alive as long as its adapter is
 * used.
 */
#include "base/streams/OrnFrameworkStreamAdapters.h"

#include <algorithm>
#include <new>

// ---- OrnFrameworkStreamAdapter ----

OrnFrameworkStreamAdapter::~OrnFrameworkStreamAdapter()
{
    // Without the ownership flag the inner stream belongs to someone else and is left alone. The
    // empty allocator reference marks a stream owned by the module.
    if (m_ownsInner && m_inner != nullptr) {
        m_inner->Release(OrnAllocatorRef{});
    }
}

void OrnFrameworkStreamAdapter::Release()
{
    // An adapter that is not on the heap ends with its scope, so Release must not delete it and
    // does nothing.
    if (m_onHeap) {
        delete this;
    }
}

std::int32_t OrnFrameworkStreamAdapter::ReadAt(std::int64_t position, void* buffer, std::uint64_t length,
                                               std::uint64_t* read)
{
    // The module's code becomes the framework's result without any mapping, here and in the plain
    // forwards that follow.
    return m_inner->ReadAt(position, buffer, length, read);
}
std::int32_t OrnFrameworkStreamAdapter::Read(void* buffer, std::uint64_t length, std::uint64_t* read)
{
    return m_inner->Read(buffer, length, read);
}
std::int32_t OrnFrameworkStreamAdapter::WriteAt(std::int64_t position, const void* buffer,
                                                std::uint64_t length, std::uint64_t* written)
{
    return m_inner->WriteAt(position, buffer, length, written);
}
std::int32_t OrnFrameworkStreamAdapter::Write(const void* buffer, std::uint64_t length,
                                              std::uint64_t* written)
{
    return m_inner->Write(buffer, length, written);
}
std::int32_t OrnFrameworkStreamAdapter::Tell(std::int64_t* position)
{
    return m_inner->Tell(position);
}
std::int32_t OrnFrameworkStreamAdapter::Seek(std::int64_t offset, std::uint32_t origin)
{
    return m_inner->Seek(offset, origin);
}
std::int32_t OrnFrameworkStreamAdapter::GetSize(std::uint64_t* size)
{
    return m_inner->GetSize(size);
}
std::int32_t OrnFrameworkStreamAdapter::SetSize(std::uint64_t size)
{
    return m_inner->SetSize(size);
}

IOrnStreamState* OrnFrameworkStreamAdapter::StateCompanion()
{
    if (m_inner == nullptr) {
        return nullptr;
    }
    // Asks for version 1 because OrnAnswerQuery gives null from version 2 on. The cast from void*
    // is right only if the stream answered with a pointer already converted to IOrnStreamState, as
    // OrnStreamForwarder does.
    return static_cast<IOrnStreamState*>(m_inner->QueryInterface(kOrnStreamStateId, 1, nullptr));
}

bool OrnFrameworkStreamAdapter::QueryState(std::uint32_t argument)
{
    IOrnStreamState* state = StateCompanion();
    return state != nullptr && state->QueryState(argument);
}

std::int32_t OrnFrameworkStreamAdapter::SaveState(IOrnFrameworkStream* target,
                                                  IOrnFrameworkHandleMarshaler* marshaler,
                                                  std::uint32_t flags)
{
    IOrnStreamState* state = StateCompanion();
    if (state == nullptr) {
        return rc::IncompatibleBuffer;
    }
    // Both wrappers live on the stack for this call only, so the state object must not keep
    // pointers to them.
    OrnStreamForwarder forwarder(target);
    OrnHandleMarshalerAdapter marshalerAdapter(marshaler);
    return state->SaveState(&forwarder, &marshalerAdapter, flags);
}

std::int32_t OrnFrameworkStreamAdapter::LoadState(IOrnFrameworkStream* source,
                                                  IOrnFrameworkHandleMarshaler* marshaler,
                                                  std::uint32_t flags)
{
    // Looked up before the source is touched, so a stream without saved state consumes nothing
    // from it.
    IOrnStreamState* state = StateCompanion();
    if (state == nullptr) {
        return rc::IncompatibleBuffer;
    }
    OrnStreamForwarder forwarder(source);
    OrnHandleMarshalerAdapter marshalerAdapter(marshaler);
    return state->LoadState(&forwarder, &marshalerAdapter, flags);
}

std::int32_t OrnFrameworkStreamAdapter::MapView(std::int64_t offset, std::uint64_t length,
                                                IOrnFrameworkStreamView** view, bool readOnly)
{
    // The adapter is made first so that the receiver can store the module's view straight into its
    // field. From then on the adapter owns that view, and releasing the adapter frees both. On
    // failure the caller's pointer is not written.
    auto* adapter = new (std::nothrow) OrnFrameworkViewAdapter;
    if (adapter == nullptr) {
        return rc::OutOfMemory;
    }
    const OrnCode code = m_inner->MapView(offset, length, OrnStreamViewReceiver(&adapter->view), readOnly);
    if (OrnFailed(code)) {
        adapter->Release();
        return code;
    }
    *view = adapter;
    // Hands on the inner code itself, so a success code other than Ok is not lost.
    return code;
}

// ---- OrnStreamForwarder ----

void* OrnStreamForwarder::QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known)
{
    // Each id is answered through a cast to its own interface. The two bases may lie at different
    // addresses in the object, and a caller holding only void* could not adjust the pointer.
    if (id == kOrnStreamId) {
        return OrnAnswerQuery(static_cast<IOrnStream*>(this), version, known);
    }
    if (id == kOrnStreamStateId) {
        return OrnAnswerQuery(static_cast<IOrnStreamState*>(this), version, known);
    }
    return OrnRefuseQuery(known);
}

void OrnStreamForwarder::Release(const OrnAllocatorRef& allocator)
{
    OrnReleaseWithAllocator(this, allocator);
}

OrnCode OrnStreamForwarder::Read(void* buffer, std::uint64_t length, std::uint64_t* read)
{
    return m_inner->Read(buffer, length, read);
}
OrnCode OrnStreamForwarder::Write(const void* buffer, std::uint64_t length, std::uint64_t* written)
{
    return m_inner->Write(buffer, length, written);
}
OrnCode OrnStreamForwarder::Tell(std::int64_t* position)
{
    return m_inner->Tell(position);
}
OrnCode OrnStreamForwarder::Seek(std::int64_t offset, std::uint32_t origin)
{
    return m_inner->Seek(offset, origin);
}
OrnCode OrnStreamForwarder::GetSize(std::uint64_t* size)
{
    return m_inner->GetSize(size);
}
OrnCode OrnStreamForwarder::SetSize(std::uint64_t size)
{
    return m_inner->SetSize(size);
}
OrnCode OrnStreamForwarder::ReadAt(std::int64_t position, void* buffer, std::uint64_t length,
                                   std::uint64_t* read)
{
    return m_inner->ReadAt(position, buffer, length, read);
}
OrnCode OrnStreamForwarder::WriteAt(std::int64_t position, const void* buffer, std::uint64_t length,
                                    std::uint64_t* written)
{
    return m_inner->WriteAt(position, buffer, length, written);
}

OrnCode OrnStreamForwarder::MapView(std::int64_t offset, std::uint64_t length, const OrnReceiverRef& receiver,
                                    bool readOnly)
{
    auto* adapter = new (std::nothrow) OrnStreamViewAdapter;
    if (adapter == nullptr) {
        return rc::OutOfMemory;
    }
    IOrnFrameworkStreamView* view = nullptr;
    OrnCode code = m_inner->MapView(offset, length, &view, readOnly);
    // Success without a view becomes BadData, since everything below reads from the view. A view
    // that came along with a failure is still released.
    if (OrnFailed(code) || view == nullptr) {
        if (view != nullptr) {
            view->Release();
        }
        adapter->Release();
        return OrnFailed(code) ? code : rc::BadData;
    }
    // The adapter takes over the framework view here. Users of IOrnStreamView read its fields
    // directly, so the values are copied once and later changes in the framework view do not show.
    adapter->frameworkView = view;
    adapter->readOnly = view->IsReadOnly();
    adapter->reachesEnd = view->ReachesEnd();
    adapter->viewSize = view->GetViewSize();
    adapter->viewOffset = view->GetViewOffset();
    adapter->offset = view->GetOffset();
    adapter->base = view->GetBase();
    // The usable bytes run from the offset to the end of the mapped window.
    const std::uint64_t skipped = static_cast<std::uint64_t>(adapter->offset) - adapter->viewOffset;
    // With viewOffset 4096, viewSize 8192 and offset 5000, skipped is 904 and usable is 7288. An
    // asked length of 1000 then gives 1000, and 0 gives all 7288. An offset at or past the end of
    // the window gives 0 instead of a wrapped difference.
    const std::uint64_t usable = adapter->viewSize > skipped ? adapter->viewSize - skipped : 0;
    const std::uint64_t asked = view->GetLength();
    adapter->length = asked != 0 ? std::min(usable, asked) : usable;

    // The receiver becomes the owner only when both steps succeed. After a failure of either one
    // the adapter still counts as owned here and is released.
    code = OrnCheckReceiverVersion(receiver);
    if (OrnSucceeded(code)) {
        code = OrnHandToReceiver(receiver, static_cast<IOrnStreamView*>(adapter));
    }
    if (OrnFailed(code)) {
        adapter->Release();
    }
    return code;
}

bool OrnStreamForwarder::QueryState(std::uint32_t argument)
{
    return m_inner->QueryState(argument);
}

OrnCode OrnStreamForwarder::SaveState(IOrnStream* target, IOrnHandleMarshaler* marshaler, std::uint32_t flags)
{
    // The framework's state code expects its own interfaces, so the module's target and marshaler
    // are wrapped for this call. LoadState does the same with its source.
    OrnSequentialFrameworkStreamAdapter stream(target);
    OrnFrameworkMarshalerAdapter marshalerAdapter(marshaler);
    return m_inner->SaveState(&stream, &marshalerAdapter, flags);
}

OrnCode OrnStreamForwarder::LoadState(IOrnStream* source, IOrnHandleMarshaler* marshaler, std::uint32_t flags)
{
    OrnSequentialFrameworkStreamAdapter stream(source);
    OrnFrameworkMarshalerAdapter marshalerAdapter(marshaler);
    return m_inner->LoadState(&stream, &marshalerAdapter, flags);
}

// ---- view adapters ----

OrnFrameworkViewAdapter::~OrnFrameworkViewAdapter()
{
    // Still null when the inner MapView failed before it stored a view.
    if (view != nullptr) {
        view->Release();
    }
}

std::int32_t OrnFrameworkViewAdapter::Flush()
{
    return view->Flush();
}
void OrnFrameworkViewAdapter::Release()
{
    // Deletes without asking where the object lives, unlike the stream adapter, so it must be
    // created with new, as MapView does.
    delete this;
}
std::uint8_t* OrnFrameworkViewAdapter::GetFirstByte()
{
    return view->FirstByte();
}
std::int64_t OrnFrameworkViewAdapter::GetOffset()
{
    // This and the other getters read the module view's fields at the time of the call, whereas
    // OrnStreamViewAdapter holds copies.
    return view->offset;
}
std::uint64_t OrnFrameworkViewAdapter::GetLength()
{
    return view->length;
}
std::uint8_t* OrnFrameworkViewAdapter::GetBase()
{
    return view->base;
}
std::uint64_t OrnFrameworkViewAdapter::GetViewOffset()
{
    return view->viewOffset;
}
std::uint64_t OrnFrameworkViewAdapter::GetViewSize()
{
    return view->viewSize;
}
std::uint8_t OrnFrameworkViewAdapter::ReachesEnd()
{
    return view->reachesEnd;
}
std::uint8_t OrnFrameworkViewAdapter::IsReadOnly()
{
    return view->readOnly;
}

OrnStreamViewAdapter::~OrnStreamViewAdapter()
{
    // Still null when the framework gave no view, in which case only the adapter goes away.
    if (frameworkView != nullptr) {
        frameworkView->Release();
    }
}

void* OrnStreamViewAdapter::QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known)
{
    return id == kOrnStreamViewId ? OrnAnswerQuery(static_cast<IOrnStreamView*>(this), version, known)
                                  : OrnRefuseQuery(known);
}

// ---- marshaler adapters ----

void* OrnHandleMarshalerAdapter::QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known)
{
    return id == kOrnHandleMarshalerId
               ? OrnAnswerQuery(static_cast<IOrnHandleMarshaler*>(this), version, known)
               : OrnRefuseQuery(known);
}

OrnCode OrnHandleMarshalerAdapter::UnmarshalHandle(std::intptr_t* handle, void* context)
{
    // The framework's call takes an extra kind. Passing 0 matches the one value
    // OrnFrameworkMarshalerAdapter accepts, so a handle can pass through both adapters.
    return m_inner->UnmarshalHandle(handle, 0, context);
}

OrnResult OrnHandleMarshalerAdapter::UnmarshalHandleAsync(std::intptr_t*, void*)
{
    // Refuses at once through the result object, and the handle is left unwritten.
    return OrnResult::Error(rc::NotImplemented);
}

OrnCode OrnHandleMarshalerAdapter::MarshalHandle(std::intptr_t handle, void* context)
{
    return m_inner->MarshalHandle(handle, 0, context);
}

OrnResult OrnHandleMarshalerAdapter::MarshalHandleAsync(std::intptr_t, void*)
{
    return OrnResult::Error(rc::NotImplemented);
}

std::int32_t OrnFrameworkMarshalerAdapter::UnmarshalHandle(std::intptr_t* handle, std::uint32_t kind,
                                                           void* context)
{
    // The module's marshaler has no kind parameter, so any kind but 0 is refused instead of being
    // dropped and handled as 0. The handle is not written then.
    return kind != 0 ? rc::NotImplemented : m_inner->UnmarshalHandle(handle, context);
}

std::int32_t OrnFrameworkMarshalerAdapter::MarshalHandle(std::intptr_t handle, std::uint32_t kind,
                                                         void* context)
{
    // The same rule on the way out: a refused kind never reaches the inner marshaler.
    return kind != 0 ? rc::NotImplemented : m_inner->MarshalHandle(handle, context);
}
