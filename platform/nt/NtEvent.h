// Event objects of the native API stand-in.
#pragma once

#include "platform/nt/NtStatus.h"
#include "platform/nt/NtTypes.h"

#include <cstdint>

enum EVENT_TYPE : std::uint32_t {
    NotificationEvent = 0,   // manual reset: stays set until reset
    SynchronizationEvent = 1 // auto reset: a satisfied wait clears it
};

// Access rights and attributes are accepted and not checked (one process, one user).
[[nodiscard]] NTSTATUS NtCreateEvent(HANDLE* eventHandle, std::uint32_t desiredAccess,
                                     const void* objectAttributes, EVENT_TYPE eventType, bool initialState);
[[nodiscard]] NTSTATUS ZwCreateEvent(HANDLE* eventHandle, std::uint32_t desiredAccess,
                                     const void* objectAttributes, EVENT_TYPE eventType, bool initialState);
// previousState may be null.
[[nodiscard]] NTSTATUS NtSetEvent(HANDLE eventHandle, std::int32_t* previousState);
[[nodiscard]] NTSTATUS ZwSetEvent(HANDLE eventHandle, std::int32_t* previousState);
[[nodiscard]] NTSTATUS NtResetEvent(HANDLE eventHandle, std::int32_t* previousState);
[[nodiscard]] NTSTATUS ZwResetEvent(HANDLE eventHandle, std::int32_t* previousState);
