// The process's object handles. Any stand-in object (events, semaphores,
// threads, files...) derives from nt::KernelObject and is reached through its
// handle; closing the last handle frees the object once nobody uses it.
#pragma once

#include "platform/nt/KernelObject.h"
#include "platform/nt/NtStatus.h"
#include "platform/nt/NtTypes.h"

#include <memory>

namespace nt {

// Enters an object into the table; null when memory runs out. Handles are
// non-zero multiples of 4 below 2^62 and are not reused.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null for a handle that is not open.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(ReferenceHandle(handle));
}

// Number of open handles (for leak checks in tests).
std::size_t OpenHandleCount();

} // namespace nt

// Closes a handle: STATUS_INVALID_HANDLE when it is not open.
[[nodiscard]] NTSTATUS NtClose(HANDLE handle);
[[nodiscard]] NTSTATUS ZwClose(HANDLE handle);
