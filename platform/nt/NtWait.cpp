/*
 * Offers waits on handles in two styles over one core. Native calls take a signed time-out in
 * 100-ns units and return the status itself; Win32-style calls take milliseconds and turn failures
 * into WAIT_FAILED plus a last-error value kept per thread. Both reach WaitHandles, which resolves
 * and checks the handles before it passes the objects to nt::WaitForObjects.
 */
#include "platform/nt/NtWait.h"

#include "platform/nt/HandleTable.h"
#include "platform/nt/KernelObject.h"
#include "platform/nt/NtClock.h"

#include <memory>

namespace {

thread_local std::uint32_t t_lastError = 0;

// Milliseconds of a native time-out, rounded up so that a wait never ends early.
std::uint64_t TimeoutMs(std::int64_t timeout)
{
    std::uint64_t units;
    if (timeout < 0) {
        units = static_cast<std::uint64_t>(-(timeout + 1)) + 1;
    } else {
        // Zero or a positive value is an absolute system time, turned into a distance once. If
        // 5000 units remain, the result is 1 ms; a moment already past gives 0, which is a limit
        // of no time and not an unlimited wait.
        const std::uint64_t now = nt::Clock().SystemTime();
        const std::uint64_t due = static_cast<std::uint64_t>(timeout);
        units = due > now ? due - now : 0;
    }
    return (units + 9999) / 10000;
}

NTSTATUS WaitHandles(std::uint32_t count, const HANDLE* handles, bool waitAll, const std::uint64_t* ms)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    // Held for the whole wait: a handle closed meanwhile keeps its object alive.
    std::shared_ptr<nt::KernelObject> held[MAXIMUM_WAIT_OBJECTS];
    nt::KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
    for (std::uint32_t i = 0; i < count; ++i) {
        held[i] = nt::ReferenceHandle(handles[i]);
        if (!held[i]) {
            return nt::STATUS_INVALID_HANDLE;
        }
        if (!held[i]->IsWaitable()) {
            return nt::STATUS_OBJECT_TYPE_MISMATCH;
        }
        objects[i] = held[i].get();
    }
    return nt::WaitForObjects(count, objects, waitAll, ms);
}

NTSTATUS NativeWait(std::uint32_t count, const HANDLE* handles, bool waitAll, const std::int64_t* timeout)
{
    if (timeout == nullptr) {
        return WaitHandles(count, handles, waitAll, nullptr);
    }
    const std::uint64_t ms = TimeoutMs(*timeout);
    return WaitHandles(count, handles, waitAll, &ms);
}

std::uint32_t Win32Wait(std::uint32_t count, const HANDLE* handles, bool waitAll, std::uint32_t ms)
{
    const std::uint64_t limit = ms;
    // INFINITE becomes null, the form WaitHandles takes for no limit; passed as a number it would
    // be a limit of about 49.7 days.
    const NTSTATUS status = WaitHandles(count, handles, waitAll, ms == INFINITE ? nullptr : &limit);
    if (status == nt::STATUS_TIMEOUT) {
        return WAIT_TIMEOUT;
    }
    // The last error is written only on this path, so success and time-out leave the old value in
    // place. A count of 0, for example, stores 87 and returns WAIT_FAILED.
    if (status < 0) {
        t_lastError = RtlNtStatusToDosError(status);
        return WAIT_FAILED;
    }
    return static_cast<std::uint32_t>(status);
}

} // namespace

NTSTATUS NtWaitForSingleObject(HANDLE handle, bool, const std::int64_t* timeout)
{
    // With one handle, waiting for any and waiting for all are the same; the alertable flag is
    // ignored.
    return NativeWait(1, &handle, false, timeout);
}

NTSTATUS ZwWaitForSingleObject(HANDLE handle, bool alertable, const std::int64_t* timeout)
{
    return NtWaitForSingleObject(handle, alertable, timeout);
}

NTSTATUS NtWaitForMultipleObjects(std::uint32_t count, const HANDLE* handles, WAIT_TYPE waitType, bool,
                                  const std::int64_t* timeout)
{
    return NativeWait(count, handles, waitType == WaitAll, timeout);
}

std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t ms)
{
    return Win32Wait(1, &handle, false, ms);
}

std::uint32_t WaitForMultipleObjectsEx(std::uint32_t count, const HANDLE* handles, bool waitAll,
                                       std::uint32_t ms, bool)
{
    return Win32Wait(count, handles, waitAll, ms);
}

std::uint32_t GetLastError()
{
    return t_lastError;
}
void SetLastError(std::uint32_t error)
{
    t_lastError = error;
}
