// Out-pointer references: how a callee hands a newly created object back
// into a field of the caller. The records themselves are the system
// library's (OrnOutPointerTraits, OrnReceiverRef); these are the callee's
// two steps.
#pragma once

#include "base/ResultCodes.h"
#include "platform/sys/OrnBufferTraits.h"

// Refuses a version of 2 or more before anything is handed over.
inline OrnCode OrnCheckReceiverVersion(const OrnReceiverRef& receiver) noexcept
{
    return (receiver.version >= 2 || receiver.traits == nullptr) ? rc::BadArgument : rc::Ok;
}

// Hands the object to the receiver and returns the receiver's result.
inline OrnCode OrnHandToReceiver(const OrnReceiverRef& receiver, void* object) noexcept
{
    return receiver.traits->Assign(object, receiver.field);
}
