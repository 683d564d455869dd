// Out-pointer references: how a callee hands a newly created object back
// into a field of the caller. The descriptor's operation stores the object;
// the version lets a callee refuse a reference it does not understand.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>

struct OrnOutPointerTraits {
    std::uint32_t version; // 1
    OrnCode (*assign)(void* object, void* targetField);
};

struct OrnReceiverRef {
    const OrnOutPointerTraits* traits = nullptr;
    void* target = nullptr;
    std::uint32_t version = 1;
};

// Refuses a version of 2 or more before anything is handed over.
[[nodiscard]] inline OrnCode OrnCheckReceiverVersion(const OrnReceiverRef& receiver) noexcept
{
    return (receiver.version >= 2 || receiver.traits == nullptr) ? rc::BadArgument : rc::Ok;
}

// Hands the object to the receiver and returns the receiver's result.
[[nodiscard]] inline OrnCode OrnHandToReceiver(const OrnReceiverRef& receiver, void* object) noexcept
{
    return receiver.traits->assign(object, receiver.target);
}
