// Reference-counted interfaces and the operations that hold their pointers.
//
// Every interface's first virtual slot is the destructor; counted objects then
// have AddRef and Release, then their own operations in the order their
// documentation gives. The count starts at 1: the creator holds the first
// reference.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/nt/ProcessHeap.h"

#include <atomic>
#include <cstdint>
#include <utility>

// Common root of the program's interfaces: one slot, no data.
class IOrnInterface {
public:
    virtual ~IOrnInterface() = default;
};

// Root of the counted interfaces.
class IOrnRefCounted : public IOrnInterface {
public:
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
};

// Shared AddRef/Release for a class that implements one or more counted
// interfaces. One atomic count; the last Release destroys the object exactly
// once, on whichever thread it happens.
template <class... Interfaces>
class OrnRefCounted : public Interfaces... {
public:
    OrnRefCounted() = default;
    OrnRefCounted(const OrnRefCounted&) = delete;
    OrnRefCounted& operator=(const OrnRefCounted&) = delete;

    std::uint32_t AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    std::uint32_t Release() override
    {
        const std::uint32_t old = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
        if (old != 1) {
            return old - 1;
        }
        delete this;
        return 0;
    }

    std::uint32_t RefCountForTesting() const { return m_refCount.load(std::memory_order_relaxed); }

protected:
    ~OrnRefCounted() override = default;

private:
    std::atomic<std::uint32_t> m_refCount{1};
};

// If set, Release and null the pointer.
template <class T>
void ReleaseInterfacePtr(T*& ptr) noexcept
{
    if (ptr != nullptr) {
        T* old = ptr;
        ptr = nullptr;
        old->Release();
    }
}

// If set, Release; the pointer keeps its value.
template <class T>
void ReleaseIfSet(T* ptr) noexcept
{
    if (ptr != nullptr) {
        ptr->Release();
    }
}

// Release the target's old object, take the source's reference, null the source.
template <class T, class U>
void MoveInterfacePtr(T*& target, U*& source) noexcept
{
    T* old = target;
    target = source;
    source = nullptr;
    if (old != nullptr) {
        old->Release();
    }
}

// For owned objects that are not counted: destroy the old one, store the new.
template <class T>
void ResetInterfacePtr(T*& target, T* replacement) noexcept
{
    T* old = target;
    target = replacement;
    delete old;
}

// Release n pointers from the last to the first, nulling each.
template <class T>
void ReleaseInterfaceRange(T** first, std::size_t n) noexcept
{
    while (n > 0) {
        --n;
        ReleaseInterfacePtr(first[n]);
    }
}

// For members whose first slot is a dispose operation: call it and null the
// pointer.
template <class T>
void DisposeInterfacePtr(T*& ptr) noexcept
{
    if (ptr != nullptr) {
        T* old = ptr;
        ptr = nullptr;
        old->Dispose();
    }
}

// A process-heap block that carries its own 32-bit count after its first word.
struct OrnCountedBlock {
    void* firstWord;
    std::atomic<std::uint32_t> count;
};

// Drops one count of the block; the last one frees it. The holder is nulled.
inline void ReleaseCountedBlock(OrnCountedBlock*& holder) noexcept
{
    OrnCountedBlock* block = holder;
    holder = nullptr;
    if (block != nullptr && block->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~OrnCountedBlock();
        RtlFreeHeap(RtlGetProcessHeap(), 0, block);
    }
}

// Shared bodies of slots that a class does not serve.
[[nodiscard]] constexpr OrnCode DefaultNotImplemented() noexcept
{
    return rc::NotImplemented;
}
[[nodiscard]] constexpr OrnCode DefaultReturnZero() noexcept
{
    return 0;
}
constexpr void DoNothing() noexcept {}

// Owning smart pointer over a counted interface. Assigning from a raw pointer
// adopts the reference the caller holds (Attach); copies AddRef.
template <class T>
class OrnPtr {
public:
    OrnPtr() noexcept = default;
    OrnPtr(std::nullptr_t) noexcept {}
    // Takes one more reference on ptr.
    static OrnPtr Share(T* ptr) noexcept
    {
        if (ptr != nullptr) {
            ptr->AddRef();
        }
        return Adopt(ptr);
    }
    // Takes over the reference that the caller holds.
    static OrnPtr Adopt(T* ptr) noexcept
    {
        OrnPtr p;
        p.m_ptr = ptr;
        return p;
    }
    OrnPtr(const OrnPtr& other) noexcept : m_ptr(other.m_ptr)
    {
        if (m_ptr != nullptr) {
            m_ptr->AddRef();
        }
    }
    OrnPtr(OrnPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    template <class U>
    OrnPtr(OrnPtr<U>&& other) noexcept : m_ptr(other.Detach())
    {
    }
    ~OrnPtr() { ReleaseInterfacePtr(m_ptr); }

    OrnPtr& operator=(const OrnPtr& other) noexcept
    {
        // AddRef before Release: assigning an object onto itself keeps it alive.
        T* incoming = other.m_ptr;
        if (incoming != nullptr) {
            incoming->AddRef();
        }
        T* old = std::exchange(m_ptr, incoming);
        if (old != nullptr) {
            old->Release();
        }
        return *this;
    }
    OrnPtr& operator=(OrnPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = std::exchange(m_ptr, std::exchange(other.m_ptr, nullptr));
            if (old != nullptr) {
                old->Release();
            }
        }
        return *this;
    }
    OrnPtr& operator=(std::nullptr_t) noexcept
    {
        ReleaseInterfacePtr(m_ptr);
        return *this;
    }

    T* Get() const noexcept { return m_ptr; }
    T* operator->() const noexcept { return m_ptr; }
    T& operator*() const noexcept { return *m_ptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

    // For out parameters: releases the current object and exposes the slot.
    T** Put() noexcept
    {
        ReleaseInterfacePtr(m_ptr);
        return &m_ptr;
    }
    T* Detach() noexcept { return std::exchange(m_ptr, nullptr); }
    // Hands out a new reference.
    T* Share() const noexcept
    {
        if (m_ptr != nullptr) {
            m_ptr->AddRef();
        }
        return m_ptr;
    }

private:
    T* m_ptr = nullptr;
};

// A pair of owned interface pointers copied member by member: AddRef the
// source's object first, then Release the target's old one.
template <class A, class B>
struct InterfacePair {
    A* first = nullptr;
    B* second = nullptr;

    static void Assign(InterfacePair& target, const InterfacePair& source) noexcept
    {
        AssignOne(target.first, source.first);
        AssignOne(target.second, source.second);
    }

private:
    template <class T>
    static void AssignOne(T*& target, T* source) noexcept
    {
        if (source != nullptr) {
            source->AddRef();
        }
        T* old = target;
        target = source;
        if (old != nullptr) {
            old->Release();
        }
    }
};
