// Small holders for interface pointers that calls hand back.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"

#include <utility>

// Built on the stack and handed to a call that returns an object: Receive
// destroys the object the holder held and stores the new one.
template <class T>
class OrnOutPtrReceiver {
public:
    explicit OrnOutPtrReceiver(T** holder) : m_holder(holder) {}

    [[nodiscard]] OrnCode Receive(T* object)
    {
        delete *m_holder;
        *m_holder = object;
        return rc::Ok;
    }

private:
    T** m_holder;
};

// Releases the held object (its Release) and clears the holder.
template <class T>
void ReleaseAndClear(T*& holder)
{
    if (holder != nullptr) {
        T* old = std::exchange(holder, nullptr);
        old->Release();
    }
}

template <class T>
void SwapInterfacePtr(T*& a, T*& b) noexcept
{
    std::swap(a, b);
}

// Releases the previous object, if any, and stores the new one.
template <class T>
void AssignReleasing(T* object, T*& holder)
{
    T* old = std::exchange(holder, object);
    if (old != nullptr && old != object) {
        old->Release();
    }
}
