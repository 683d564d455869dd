/*
 * Implements events as kernel objects that live behind handles. Creation wraps a new object in a
 * handle. Every set and reset, under either name prefix, goes through one helper that resolves the
 * handle, swaps the state under the dispatcher lock and wakes the waiters when the event becomes
 * set.
 */
#include "platform/nt/NtEvent.h"

#include "platform/nt/HandleTable.h"
#include "platform/nt/KernelObject.h"

#include <memory>
#include <new>

namespace {

class EventObject final : public nt::KernelObject {
public:
    EventObject(EVENT_TYPE type, bool state) : m_autoReset(type == SynchronizationEvent), m_state(state) {}
    bool IsWaitable() const override { return true; }
    bool IsSignalled() const override { return m_state; }
    void Consume() override
    {
        // A notification event keeps its state, so one set satisfies every later wait until a
        // reset; a synchronization event satisfies one wait and then reads as not signalled.
        if (m_autoReset) {
            m_state = false;
        }
    }
    // Under the dispatcher lock.
    bool Exchange(bool state)
    {
        const bool old = m_state;
        m_state = state;
        return old;
    }

private:
    const bool m_autoReset;
    bool m_state;
};

NTSTATUS ChangeEvent(HANDLE eventHandle, bool state, std::int32_t* previousState)
{
    auto event = nt::ReferenceHandleAs<EventObject>(eventHandle);
    if (!event) {
        // The typed lookup fails both for an unknown handle and for a handle of another kind of
        // object; the untyped lookup tells the two apart.
        return nt::ReferenceHandle(eventHandle) ? nt::STATUS_OBJECT_TYPE_MISMATCH : nt::STATUS_INVALID_HANDLE;
    }
    std::lock_guard<std::mutex> hold(nt::DispatcherLock());
    const bool old = event->Exchange(state);
    if (previousState != nullptr) {
        *previousState = old ? 1 : 0;
    }
    // Still under the lock that covered the change. A reset wakes nobody, since it cannot satisfy
    // a wait.
    if (state) {
        nt::WakeAllWaitersLocked();
    }
    return nt::STATUS_SUCCESS;
}

} // namespace

NTSTATUS NtCreateEvent(HANDLE* eventHandle, std::uint32_t, const void*, EVENT_TYPE eventType,
                       bool initialState)
{
    if (eventHandle == nullptr || (eventType != NotificationEvent && eventType != SynchronizationEvent)) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    std::shared_ptr<EventObject> event(new (std::nothrow) EventObject(eventType, initialState));
    // A failed allocation and a failed insert both end as a null handle, so one check covers them
    // and the caller's handle is written only on success.
    HANDLE handle = event ? nt::InsertHandle(std::move(event)) : nullptr;
    if (handle == nullptr) {
        return nt::STATUS_INSUFFICIENT_RESOURCES;
    }
    *eventHandle = handle;
    return nt::STATUS_SUCCESS;
}

NTSTATUS ZwCreateEvent(HANDLE* eventHandle, std::uint32_t desiredAccess, const void* objectAttributes,
                       EVENT_TYPE eventType, bool initialState)
{
    return NtCreateEvent(eventHandle, desiredAccess, objectAttributes, eventType, initialState);
}

NTSTATUS NtSetEvent(HANDLE eventHandle, std::int32_t* previousState)
{
    return ChangeEvent(eventHandle, true, previousState);
}
NTSTATUS ZwSetEvent(HANDLE eventHandle, std::int32_t* previousState)
{
    return ChangeEvent(eventHandle, true, previousState);
}
NTSTATUS NtResetEvent(HANDLE eventHandle, std::int32_t* previousState)
{
    return ChangeEvent(eventHandle, false, previousState);
}
NTSTATUS ZwResetEvent(HANDLE eventHandle, std::int32_t* previousState)
{
    return ChangeEvent(eventHandle, false, previousState);
}
