// The random-access byte stream that every reader and writer of the module
// goes through, with its view, saved-state and handle-marshaling companions.
// Operations are declared in their interface order.
#pragma once

#include "base/core/OrnAllocatorRef.h"
#include "base/core/OrnReceiverRef.h"
#include "base/core/OrnResult.h"
#include "base/core/ResultCodes.h"

#include <cstdint>

// Query ids.
constexpr std::uint32_t kOrnStreamStateId = 32;
constexpr std::uint32_t kOrnStreamId = 33;
constexpr std::uint32_t kOrnStreamViewId = 34;
constexpr std::uint32_t kOrnHandleMarshalerId = 39;
constexpr std::uint32_t kOrnNativeHandleId = 40;

// Seek origins.
constexpr std::uint32_t kOrnSeekBegin = 0;
constexpr std::uint32_t kOrnSeekCurrent = 1;
constexpr std::uint32_t kOrnSeekEnd = 2;

// Both end-of-data codes carry this low word.
constexpr std::uint32_t kOrnEndOfDataValue = 0x018B;
inline bool OrnIsEndOfData(OrnCode code)
{
    return OrnCodeValue(code) == kOrnEndOfDataValue;
}

class IOrnStream;

// A window of a stream in memory. The fields are read directly.
class IOrnStreamView {
public:
    virtual void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) = 0;
    [[nodiscard]] virtual OrnCode Flush() = 0;
    virtual void Release() = 0;
    virtual ~IOrnStreamView() = default;

    // The first usable byte.
    std::uint8_t* FirstByte() const { return base + (offset - static_cast<std::int64_t>(viewOffset)); }

    std::uint8_t* base = nullptr;
    std::int64_t offset = 0;      // the position that was asked for
    std::uint64_t length = 0;     // usable bytes from offset on
    std::uint64_t viewOffset = 0; // stream position of base
    std::uint64_t viewSize = 0;   // bytes mapped at base
    std::uint8_t reachesEnd = 0;
    std::uint8_t readOnly = 0;
};

// Passes native handles of a saved stream state (id 39). The asynchronous
// forms give an OrnResult.
class IOrnHandleMarshaler {
public:
    virtual ~IOrnHandleMarshaler() = default;
    virtual void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) = 0;
    [[nodiscard]] virtual OrnCode UnmarshalHandle(std::intptr_t* handle, void* context) = 0;
    virtual OrnResult UnmarshalHandleAsync(std::intptr_t* handle, void* context) = 0;
    [[nodiscard]] virtual OrnCode MarshalHandle(std::intptr_t handle, void* context) = 0;
    virtual OrnResult MarshalHandleAsync(std::intptr_t handle, void* context) = 0;
};

// Saved state of a stream (id 32). Each state begins with a u16 class tag
// that SaveState writes and the reader consumes before LoadState.
class IOrnStreamState {
public:
    virtual void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) = 0;
    virtual bool QueryState(std::uint32_t argument) = 0;
    [[nodiscard]] virtual OrnCode SaveState(IOrnStream* target, IOrnHandleMarshaler* marshaler,
                                            std::uint32_t flags) = 0;
    [[nodiscard]] virtual OrnCode LoadState(IOrnStream* source, IOrnHandleMarshaler* marshaler,
                                            std::uint32_t flags) = 0;

protected:
    ~IOrnStreamState() = default;
};

class IOrnStream {
public:
    // Answers versions below 2 only; `known` tells whether the id is known.
    virtual void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) = 0;
    virtual void Release(const OrnAllocatorRef& allocator) = 0;
    [[nodiscard]] virtual OrnCode Read(void* buffer, std::uint64_t length, std::uint64_t* read) = 0;
    [[nodiscard]] virtual OrnCode Write(const void* buffer, std::uint64_t length, std::uint64_t* written) = 0;
    [[nodiscard]] virtual OrnCode Tell(std::int64_t* position) = 0;
    [[nodiscard]] virtual OrnCode Seek(std::int64_t offset, std::uint32_t origin) = 0;
    [[nodiscard]] virtual OrnCode GetSize(std::uint64_t* size) = 0;
    [[nodiscard]] virtual OrnCode SetSize(std::uint64_t size) = 0;
    [[nodiscard]] virtual OrnCode ReadAt(std::int64_t position, void* buffer, std::uint64_t length,
                                         std::uint64_t* read) = 0;
    [[nodiscard]] virtual OrnCode WriteAt(std::int64_t position, const void* buffer, std::uint64_t length,
                                          std::uint64_t* written) = 0;
    [[nodiscard]] virtual OrnCode MapView(std::int64_t offset, std::uint64_t length,
                                          const OrnReceiverRef& receiver, bool readOnly) = 0;
    virtual ~IOrnStream() = default;
};

// Releases a stream that the module owns (the empty allocator reference).
inline void OrnReleaseStream(IOrnStream* stream)
{
    if (stream != nullptr) {
        stream->Release(OrnAllocatorRef{});
    }
}

// The receiver descriptor for views: releases the view the field holds and
// stores the new one.
extern const OrnOutPointerTraits StreamViewOutTraits;

inline OrnReceiverRef OrnStreamViewReceiver(IOrnStreamView** holder)
{
    return OrnReceiverRef{&StreamViewOutTraits, holder, 1};
}

// The common QueryInterface answer for an id that an object implements.
inline void* OrnAnswerQuery(void* self, std::uint32_t version, std::uint32_t* known)
{
    if (known != nullptr) {
        *known = 1;
    }
    return version < 2 ? self : nullptr;
}

inline void* OrnRefuseQuery(std::uint32_t* known)
{
    if (known != nullptr) {
        *known = 0;
    }
    return nullptr;
}
