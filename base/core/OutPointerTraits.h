// The two general out-pointer descriptors: how a callee (the framework, the
// dispatcher library) hands a new object back into a field of the program.
// The caller builds an OrnReceiverRef {descriptor, &field, version 1}; the
// callee checks the version and calls the descriptor's operation with the new
// object (as a pointer to the field's type) and the field.
#pragma once

#include "base/core/OrnReceiverRef.h"
#include "base/core/ResultCodes.h"

// Stores an interface pointer into an owned field. The callee hands over its
// reference, so the new object is not AddRef'ed; the field's old object is
// released first, unless it is that very object. Returns 0.
template <class T>
struct InterfacePtrOutTraits {
    static std::int32_t AssignInterfacePtr(void* object, void* field) noexcept
    {
        T*& slot = *static_cast<T**>(field);
        T* incoming = static_cast<T*>(object);
        if (slot == incoming) {
            return rc::Ok;
        }
        if (slot != nullptr) {
            slot->Release();
        }
        slot = incoming;
        return rc::Ok;
    }
    static constexpr OrnOutPointerTraits kTraits{1, &AssignInterfacePtr};
};

// Stores a pointer as it is. Returns 0.
template <class T>
struct RawPointerOutTraits {
    static std::int32_t StoreRawPointer(void* object, void* field) noexcept
    {
        *static_cast<T**>(field) = static_cast<T*>(object);
        return rc::Ok;
    }
    static constexpr OrnOutPointerTraits kTraits{1, &StoreRawPointer};
};

// A receiver for an owned interface field.
template <class T>
OrnReceiverRef OrnInterfaceReceiver(T*& field) noexcept
{
    return {&InterfacePtrOutTraits<T>::kTraits, &field, 1};
}

// A receiver for a plain pointer field.
template <class T>
OrnReceiverRef OrnRawReceiver(T*& field) noexcept
{
    return {&RawPointerOutTraits<T>::kTraits, &field, 1};
}
