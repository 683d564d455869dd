// Shared types of the message-dispatcher library: ids, byte spans, result
// codes and the counted-object root its interfaces share.
#pragma once

#include "platform/codes/OrnCodeList.h"
#include "platform/sys/Guid.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ornmsg {

// A 16-byte id (connection id, call id).
using Guid = ::GUID;

// Byte-wise order over the 16 bytes.
struct GuidLess {
    bool operator()(const Guid& a, const Guid& b) const noexcept { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// Read-only bytes handed across the library's interfaces.
struct ConstBytes {
    const void* data = nullptr;
    std::size_t size = 0;
};

// Result codes the library gives back (from the one list of result codes).
namespace code {
constexpr std::int32_t Ok = 0;
constexpr std::int32_t OutOfMemory = orncode::OutOfMemory;
constexpr std::int32_t BadArgument = orncode::BadArgument;
constexpr std::int32_t TimeOut = orncode::TimeOut;
constexpr std::int32_t BadData = orncode::BadData;
constexpr std::int32_t NotImplemented = orncode::NotImplemented;
constexpr std::int32_t Aborted = orncode::CallAborted;
constexpr std::int32_t ChannelClosed = orncode::ChannelClosed;
// Win32 errors in the system library's form (facility 7, error severity).
constexpr std::int32_t AccessDenied = orncode::Win32AccessDenied;
constexpr std::int32_t NotFound = orncode::Win32NotFound;
constexpr std::int32_t ConnectionRefused = orncode::Win32ConnectionRefused;
// A live broker already answers on the socket path.
constexpr std::int32_t AlreadyRunning = orncode::Win32AlreadyRunning;
} // namespace code

// Budgets and time-outs in milliseconds; this value means no limit.
constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// Root of the library's counted interfaces: deleting destructor, AddRef,
// Release.
class IOrnMsgObject {
public:
    virtual ~IOrnMsgObject() = default;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
};

// A waitable the caller may hand in to abort a blocking operation. The
// library asks it whether it is set and registers a wake-up so that a wait
// ends as soon as it is set.
class IOrnMsgAbort {
public:
    virtual bool IsSet() = 0;
    // The callback is run once when the abort is set (at once when it is set
    // already); the returned cookie removes it. Called on any thread.
    using WakeFn = void (*)(void* context);
    virtual std::uint64_t AddWaker(WakeFn fn, void* context) = 0;
    virtual void RemoveWaker(std::uint64_t cookie) = 0;

protected:
    ~IOrnMsgAbort() = default;
};

} // namespace ornmsg
