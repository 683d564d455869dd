// Wait source: an object that can join a wait set through a kernel handle
// (query-by-id family, interface id 19).
#pragma once

#include "base/core/OrnAllocatorRef.h"
#include "platform/nt/NtTypes.h"

#include <cstdint>

class IOrnWaitSource {
public:
    static constexpr std::uint32_t kInterfaceId = 19;

    virtual ~IOrnWaitSource() = default;
    // Itself for id 19 below version 2 (known = 1), else null (known = 0).
    virtual IOrnWaitSource* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) = 0;
    // Without an allocator the object deletes itself; with one it is
    // destroyed in place and its memory handed to the allocator.
    virtual void Release(const OrnAllocatorRef& allocator) = 0;
    // 1 for a source with a kernel handle; only kind 1 can join a wait set.
    virtual std::uint32_t GetKind() = 0;
    virtual HANDLE GetHandle() = 0;
    virtual bool IsUnflagged() = 0;
};
