// OrnVector: the growable array that never throws. Every growth step reports
// 0xE0010001 and keeps the previous contents; elements move by exchange,
// which cannot fail, so growing a vector of strings or records copies no text.
#pragma once

#include "base/containers/OrnContainerAllocator.h"
#include "base/containers/OrnElementTraits.h"
#include "base/core/ResultCodes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

// How Reserve treats its exact flag: most instances honour it; the UTF-16
// line buffer always reserves exactly; the pointer list always applies the
// growth rule.
enum class OrnReservePolicy { Normal, AlwaysExact, AlwaysGrowth };

template <class T, OrnReservePolicy Policy = OrnReservePolicy::Normal>
class OrnVector {
public:
    using Traits = OrnElementTraits<T>;
    using value_type = T;
    static_assert(std::is_nothrow_default_constructible_v<T>, "elements need an empty state");
    static_assert(std::is_nothrow_destructible_v<T>);

    OrnVector() noexcept = default;
    ~OrnVector() { Destroy(); }
    OrnVector(const OrnVector&) = delete;
    OrnVector& operator=(const OrnVector&) = delete;
    OrnVector(OrnVector&& other) noexcept { Swap(other); }
    OrnVector& operator=(OrnVector&& other) noexcept
    {
        if (this != &other) {
            Destroy();
            Swap(other);
        }
        return *this;
    }

    // Exchanges the storage of two vectors; cannot fail.
    void Swap(OrnVector& other) noexcept
    {
        std::swap(m_begin, other.m_begin);
        std::swap(m_end, other.m_end);
        std::swap(m_capEnd, other.m_capEnd);
    }

    // Copy of a whole vector, as the element copy of records that hold one.
    [[nodiscard]] OrnCode Assign(const OrnVector& other) noexcept
    {
        if (this == &other) {
            return rc::Ok;
        }
        return AssignRange(other.begin(), other.end());
    }

    std::size_t Size() const noexcept { return static_cast<std::size_t>(m_end - m_begin); }
    std::size_t Capacity() const noexcept { return static_cast<std::size_t>(m_capEnd - m_begin); }
    bool IsEmpty() const noexcept { return m_begin == m_end; }
    T* Data() noexcept { return m_begin; }
    const T* Data() const noexcept { return m_begin; }
    T* begin() noexcept { return m_begin; }
    T* end() noexcept { return m_end; }
    const T* begin() const noexcept { return m_begin; }
    const T* end() const noexcept { return m_end; }
    T& operator[](std::size_t i) noexcept { return m_begin[i]; }
    const T& operator[](std::size_t i) const noexcept { return m_begin[i]; }

    // Capacity for n elements: exactly n when asked (and the policy allows),
    // else n + n/2 once n elements fill at least 256 bytes, else the smallest
    // count whose storage exceeds 256 bytes.
    [[nodiscard]] OrnCode Reserve(std::size_t n, bool exact = false) noexcept
    {
        if (Capacity() >= n) {
            return rc::Ok;
        }
        const bool useExact =
            Policy == OrnReservePolicy::AlwaysExact || (exact && Policy != OrnReservePolicy::AlwaysGrowth);
        std::size_t newCapacity = 0;
        if (useExact) {
            newCapacity = n;
        } else if (n >= (256 + sizeof(T) - 1) / sizeof(T)) {
            if (n > kMaxSize - n / 2) {
                return rc::OutOfMemory;
            }
            newCapacity = n + n / 2;
        } else {
            newCapacity = 256 / sizeof(T) + 1;
        }
        return Reallocate(newCapacity);
    }

    // Empty elements up to n, or the surplus destroyed from the end.
    [[nodiscard]] OrnCode Resize(std::size_t n, bool exact = false) noexcept
    {
        const std::size_t size = Size();
        if (n <= size) {
            DestroyRange(m_begin + n, size - n);
            m_end = m_begin + n;
            return rc::Ok;
        }
        const OrnCode code = Reserve(n, exact);
        if (OrnFailed(code)) {
            return code;
        }
        ConstructRange(m_end, n - size);
        m_end = m_begin + n;
        return rc::Ok;
    }

    // Appends a copy; when the copy fails the new element is dropped again.
    [[nodiscard]] OrnCode PushBack(const T& element) noexcept
    {
        const T* source = &element;
        const bool inside = Owns(source);
        const std::size_t index = inside ? static_cast<std::size_t>(source - m_begin) : 0;
        const OrnCode reserved = Reserve(Size() + 1);
        if (OrnFailed(reserved)) {
            return reserved;
        }
        if (inside) {
            source = m_begin + index;
        }
        ::new (static_cast<void*>(m_end)) T();
        ++m_end;
        const OrnCode copied = Traits::Copy(m_end[-1], *source);
        if (OrnFailed(copied)) {
            --m_end;
            m_end->~T();
            return copied;
        }
        return rc::Ok;
    }

    // Appends by exchange: the caller's element is left empty. Fails only
    // when the growth fails, and then leaves the element untouched.
    [[nodiscard]] OrnCode PushBackSwap(T& element) noexcept
    {
        const bool inside = Owns(&element);
        const std::size_t index = inside ? static_cast<std::size_t>(&element - m_begin) : 0;
        const OrnCode reserved = Reserve(Size() + 1);
        if (OrnFailed(reserved)) {
            return reserved;
        }
        T& source = inside ? m_begin[index] : element;
        ::new (static_cast<void*>(m_end)) T();
        ++m_end;
        Traits::Swap(m_end[-1], source);
        return rc::Ok;
    }

    // Inserts copies of [first, last) before position. A failed copy moves the
    // tail back and leaves the vector as it was.
    [[nodiscard]] OrnCode InsertRange(T* position, const T* first, const T* last) noexcept
    {
        const std::size_t count = static_cast<std::size_t>(last - first);
        if (count == 0) {
            return rc::Ok;
        }
        if (Overlaps(first, last)) {
            // The source would move under us when the storage grows.
            OrnVector copy;
            const OrnCode code = copy.AssignRange(first, last);
            if (OrnFailed(code)) {
                return code;
            }
            return InsertRange(position, copy.begin(), copy.end());
        }
        const std::size_t index = static_cast<std::size_t>(position - m_begin);
        const std::size_t oldSize = Size();
        if (count > kMaxSize - oldSize) {
            return rc::OutOfMemory;
        }
        const OrnCode reserved = Reserve(oldSize + count);
        if (OrnFailed(reserved)) {
            return reserved;
        }
        if constexpr (Traits::kPlain) {
            std::memmove(static_cast<void*>(m_begin + index + count), m_begin + index,
                         (oldSize - index) * sizeof(T));
            std::memcpy(static_cast<void*>(m_begin + index), first, count * sizeof(T));
            m_end = m_begin + oldSize + count;
            return rc::Ok;
        } else {
            ConstructRange(m_end, count);
            m_end = m_begin + oldSize + count;
            for (std::size_t i = oldSize; i > index; --i) {
                Traits::Swap(m_begin[i - 1], m_begin[i - 1 + count]);
            }
            for (std::size_t j = 0; j < count; ++j) {
                const OrnCode copied = Traits::Copy(m_begin[index + j], first[j]);
                if (OrnFailed(copied)) {
                    // Undo: the tail goes back down, the gap (now at the end) goes.
                    for (std::size_t i = index; i < oldSize; ++i) {
                        Traits::Swap(m_begin[i], m_begin[i + count]);
                    }
                    DestroyRange(m_begin + oldSize, count);
                    m_end = m_begin + oldSize;
                    return copied;
                }
            }
            return rc::Ok;
        }
    }

    // Moves the following elements down and destroys the vacated ones at the end.
    void EraseRange(T* first, T* last) noexcept
    {
        const std::size_t count = static_cast<std::size_t>(last - first);
        if (count == 0) {
            return;
        }
        if constexpr (Traits::kPlain) {
            std::memmove(static_cast<void*>(first), last, static_cast<std::size_t>(m_end - last) * sizeof(T));
        } else {
            for (T* p = last; p != m_end; ++p) {
                Traits::Swap(*(p - count), *p);
            }
        }
        DestroyRange(m_end - count, count);
        m_end -= count;
    }

    void EraseAt(T* position) noexcept { EraseRange(position, position + 1); }

    // Replaces the contents by copies of [first, last); a failure keeps the old
    // contents. With room to spare the copies are appended and the old
    // elements then erased from the front; otherwise a new storage of exactly
    // the new count is filled and exchanged in.
    [[nodiscard]] OrnCode AssignRange(const T* first, const T* last) noexcept
    {
        const std::size_t count = static_cast<std::size_t>(last - first);
        const std::size_t oldSize = Size();
        if (Capacity() - oldSize < count) {
            OrnVector fresh;
            OrnCode code = fresh.Reallocate(count);
            if (OrnFailed(code)) {
                return code;
            }
            code = fresh.AppendCopies(first, count);
            if (OrnFailed(code)) {
                return code;
            }
            Swap(fresh);
            return rc::Ok;
        }
        const OrnCode code = AppendCopies(first, count);
        if (OrnFailed(code)) {
            return code;
        }
        EraseRange(m_begin, m_begin + oldSize);
        return rc::Ok;
    }

    // Exact reserve and copy, for plain elements (the byte vector's Assign).
    [[nodiscard]] OrnCode Assign(const T* data, std::size_t n) noexcept
    {
        static_assert(Traits::kPlain, "Assign(data, n) is for plain elements");
        if (n > Capacity()) {
            if (Owns(data)) {
                OrnVector copy;
                const OrnCode code = copy.Assign(data, n);
                if (OrnSucceeded(code)) {
                    Swap(copy);
                }
                return code;
            }
            const OrnCode code = Reserve(n, true);
            if (OrnFailed(code)) {
                return code;
            }
        }
        if (n != 0) {
            std::memmove(static_cast<void*>(m_begin), data, n * sizeof(T));
        }
        m_end = m_begin + n;
        return rc::Ok;
    }

    static void ConstructRange(T* first, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i) {
            ::new (static_cast<void*>(first + i)) T();
        }
    }

    static void DestroyRange(T* first, std::size_t n) noexcept
    {
        while (n > 0) {
            --n;
            first[n].~T();
        }
    }

    // Exchanges each element of [first, last) into the matching target element.
    static void MoveRange(T* first, T* last, T* target) noexcept
    {
        for (; first != last; ++first, ++target) {
            Traits::Swap(*first, *target);
        }
    }

    // Destroys the elements from the last to the first and frees the storage.
    void Destroy() noexcept
    {
        if (m_begin == nullptr) {
            return;
        }
        DestroyRange(m_begin, Size());
        OrnContainerFree(m_begin);
        m_begin = m_end = m_capEnd = nullptr;
    }

private:
    static constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max() / sizeof(T);

    bool Owns(const T* p) const noexcept
    {
        const auto address = reinterpret_cast<std::uintptr_t>(p);
        return address >= reinterpret_cast<std::uintptr_t>(m_begin) &&
               address < reinterpret_cast<std::uintptr_t>(m_end);
    }

    bool Overlaps(const T* first, const T* last) const noexcept
    {
        const auto a = reinterpret_cast<std::uintptr_t>(first);
        const auto b = reinterpret_cast<std::uintptr_t>(last);
        return a < reinterpret_cast<std::uintptr_t>(m_end) && b > reinterpret_cast<std::uintptr_t>(m_begin);
    }

    // Moves the elements into a new storage of exactly newCapacity elements.
    [[nodiscard]] OrnCode Reallocate(std::size_t newCapacity) noexcept
    {
        if (newCapacity > kMaxSize) {
            return rc::OutOfMemory;
        }
        T* storage = static_cast<T*>(OrnContainerAllocate(newCapacity * sizeof(T)));
        if (storage == nullptr) {
            return rc::OutOfMemory;
        }
        const std::size_t size = Size();
        if constexpr (Traits::kPlain) {
            if (size != 0) {
                std::memcpy(static_cast<void*>(storage), m_begin, size * sizeof(T));
            }
        } else {
            ConstructRange(storage, size);
            MoveRange(m_begin, m_end, storage);
            DestroyRange(m_begin, size);
        }
        if (m_begin != nullptr) {
            OrnContainerFree(m_begin);
        }
        m_begin = storage;
        m_end = storage + size;
        m_capEnd = storage + newCapacity;
        return rc::Ok;
    }

    // Appends copies into spare capacity; on failure removes what it appended.
    [[nodiscard]] OrnCode AppendCopies(const T* first, std::size_t count) noexcept
    {
        T* const start = m_end;
        for (std::size_t i = 0; i < count; ++i) {
            ::new (static_cast<void*>(m_end)) T();
            ++m_end;
            const OrnCode copied = Traits::Copy(m_end[-1], first[i]);
            if (OrnFailed(copied)) {
                DestroyRange(start, static_cast<std::size_t>(m_end - start));
                m_end = start;
                return copied;
            }
        }
        return rc::Ok;
    }

    // The stateless allocator keeps its slot, so records that embed a vector
    // have the sizes the growth rule is stated for.
    struct Allocator {};
    [[maybe_unused]] Allocator m_allocator;
    T* m_begin = nullptr;
    T* m_end = nullptr;
    T* m_capEnd = nullptr;
};
