/*
 * Holds the text of both string classes in a small array inside the object or in a process-heap
 * block, and moves it between the two as it grows. Writers call Reserve first and touch the text
 * only after it succeeds, which is how a failed allocation leaves the old text whole. Inserting
 * and appending first give an empty string its terminator, then open a gap in front of it.
 * Swapping and moving exchange heap blocks by pointer but must copy inline text, because a pointer
 * into one object's array cannot serve another object.
 */
#include "base/strings/OrnStringStorage.h"

#include "platform/nt/ProcessHeap.h"

#include <algorithm>
#include <cstring>

namespace {

// The zero check matters: a string without storage has null pointers, which memcpy must not
// receive even for no bytes. The ranges must not overlap; MoveUnits is for those that may.
template <class Unit>
void CopyUnits(Unit* target, const Unit* source, std::uint64_t n) noexcept
{
    if (n != 0) {
        std::memcpy(target, source, n * sizeof(Unit));
    }
}

template <class Unit>
void MoveUnits(Unit* target, const Unit* source, std::uint64_t n) noexcept
{
    if (n != 0) {
        std::memmove(target, source, n * sizeof(Unit));
    }
}

} // namespace

// Never shrinks, even with exact set. Each failure returns before a field changes, so the text and
// its storage stay valid. On success the storage may have moved, and pointers into the old text
// are then dead.
template <class Unit>
OrnCode OrnStringStorage<Unit>::Reserve(std::uint64_t n, bool exact)
{
    if (Capacity() >= n) {
        return rc::Ok;
    }
    if (m_inlineInUse != 0 && n <= kInlineUnits) {
        m_capEnd = m_begin + n;
        return rc::Ok;
    }
    void* heap = RtlGetProcessHeap();
    // In place first: keeps the block and copies nothing. Only for sizes whose
    // byte count fits in 32 bits.
    if (m_begin != nullptr && m_inlineInUse == 0 && n <= 0xFFFFFFFFull / sizeof(Unit)) {
        // A refusal returns null and leaves the block as it was, so the code falls through to a
        // new allocation. Success gives a capacity of exactly n, without spare room, even when
        // exact is not set.
        if (RtlReAllocateHeap(heap, nt::HEAP_REALLOC_IN_PLACE_ONLY, m_begin, n * sizeof(Unit)) != nullptr) {
            m_capEnd = m_begin + n;
            return rc::Ok;
        }
    }
    std::uint64_t capacity;
    if (n <= kInlineUnits) {
        capacity = kInlineUnits;
    } else if (exact) {
        capacity = n;
    } else if (n < 256 / sizeof(Unit)) {
        // The first count whose storage exceeds 256 bytes: 129 units, 257 bytes.
        capacity = 256 / sizeof(Unit) + 1;
    } else {
        // 200 units become 300. A sum that wraps is raised to all ones, which the size check
        // before the allocation then refuses.
        capacity = n + n / 2;
        if (capacity < n) {
            capacity = kOrnAllOnes;
        }
    }
    Unit* storage;
    const bool useInline = m_inlineInUse == 0 && capacity <= kInlineUnits;
    if (useInline) {
        storage = m_inline;
    } else {
        // Keeps the byte count in the multiplication below from wrapping to a small block.
        if (capacity >= kOrnAllOnes / sizeof(Unit)) {
            return rc::OutOfMemory;
        }
        storage = static_cast<Unit*>(RtlAllocateHeap(heap, 0, capacity * sizeof(Unit)));
        if (storage == nullptr) {
            return rc::OutOfMemory;
        }
    }
    // Taken before m_begin changes, since it is computed from the old pointers; the copy likewise
    // has to come before the old block is freed.
    const std::uint64_t used = UsedUnits();
    CopyUnits(storage, m_begin, used);
    if (m_inlineInUse != 0) {
        m_inlineInUse = 0;
    } else if (m_begin != nullptr) {
        RtlFreeHeap(heap, 0, m_begin);
    }
    m_begin = storage;
    m_end = storage + used;
    m_capEnd = storage + capacity;
    m_inlineInUse = useInline ? 1 : 0;
    return rc::Ok;
}

// Text already present is kept up to n. When the string grows, the units between the old end and
// the new terminator are not set, so the caller has to fill them.
template <class Unit>
OrnCode OrnStringStorage<Unit>::SetLength(std::uint64_t n)
{
    if (n == kOrnAllOnes) {
        n = 0;
        if (UsedUnits() != 0) {
            // Bounded by the storage: a writer that left no zero gets its text
            // cut before the last unit rather than a read past the block.
            const std::uint64_t capacity = Capacity();
            // With a capacity of 8 and no zero found, n stops at 7 and the terminator replaces the
            // last unit.
            while (n + 1 < capacity && m_begin[n] != 0) {
                ++n;
            }
        }
    }
    // Keeps n + 1 from wrapping or reaching the all-ones value.
    if (n >= kOrnAllOnes - 1) {
        return rc::OutOfMemory;
    }
    const OrnCode code = Reserve(n + 1, true);
    if (OrnFailed(code)) {
        return code;
    }
    m_begin[n] = 0;
    m_end = m_begin + n + 1;
    return rc::Ok;
}

template <class Unit>
OrnCode OrnStringStorage<Unit>::AssignRange(const Unit* first, const Unit* last)
{
    const std::uint64_t n = static_cast<std::uint64_t>(last - first);
    if (n == 0) {
        // Used units drop to 0, terminator included, while the storage stays for the next text.
        m_end = m_begin;
        return rc::Ok;
    }
    const bool aliased = Owns(first);
    // Kept as an offset, because the pointer would dangle once Reserve frees the old block.
    const std::uint64_t offset = aliased ? static_cast<std::uint64_t>(first - m_begin) : 0;
    const OrnCode code = Reserve(n + 1, true);
    if (OrnFailed(code)) {
        return code;
    }
    if (aliased) {
        first = m_begin + offset; // Reserve may have moved the text
    }
    MoveUnits(m_begin, first, n);
    m_begin[n] = 0;
    m_end = m_begin + n + 1;
    return rc::Ok;
}

template <class Unit>
OrnCode OrnStringStorage<Unit>::EnsureTerminator()
{
    if (UsedUnits() != 0) {
        return rc::Ok;
    }
    const OrnCode code = Reserve(1, false);
    if (OrnFailed(code)) {
        return code;
    }
    m_begin[0] = 0;
    m_end = m_begin + 1;
    return rc::Ok;
}

template <class Unit>
OrnCode OrnStringStorage<Unit>::InsertRange(std::uint64_t position, const Unit* first, const Unit* last)
{
    const std::uint64_t count = static_cast<std::uint64_t>(last - first);
    if (count == 0) {
        return rc::Ok;
    }
    // Inserting into a string without its terminator would leave text that is
    // not zero-terminated; give it one first.
    OrnCode code = EnsureTerminator();
    if (OrnFailed(code)) {
        return code;
    }
    const std::uint64_t used = UsedUnits();
    // The terminator makes used at least 1, so used - 1 is the length and cannot wrap.
    const std::uint64_t pos = std::min(position, used - 1);
    const bool aliased = Owns(first);
    const std::uint64_t offset = aliased ? static_cast<std::uint64_t>(first - m_begin) : 0;
    if (count > kOrnAllOnes - used) {
        return rc::OutOfMemory;
    }
    code = Reserve(used + count, false);
    if (OrnFailed(code)) {
        return code;
    }
    // Shifts the tail together with the terminator, which is why no zero is written afterwards.
    // Old and new place overlap when the tail is longer than the gap.
    MoveUnits(m_begin + pos + count, m_begin + pos, used - pos);
    if (!aliased) {
        CopyUnits(m_begin + pos, first, count);
    } else {
        // The source is our own text: the part before the gap stayed where it
        // was, the part from the gap on moved up by count.
        const std::uint64_t start = offset;
        // Example: "abcd" receives its own units 1 to 3, "bc", at position 2. After the shift the
        // units read "abcdcd". The part before the gap copies "b" from index 1 to 2; the rest,
        // "c", now lies at index 4 and goes to 3, giving "abbccd". Neither copy overlaps its
        // source.
        const std::uint64_t stop = offset + count;
        std::uint64_t copied = 0;
        if (start < pos) {
            copied = std::min(stop, pos) - start;
            CopyUnits(m_begin + pos, m_begin + start, copied);
        }
        if (stop > pos) {
            const std::uint64_t from = std::max(start, pos);
            CopyUnits(m_begin + pos + copied, m_begin + from + count, stop - from);
        }
    }
    m_end = m_begin + used + count;
    return rc::Ok;
}

template <class Unit>
OrnCode OrnStringStorage<Unit>::Insert(std::uint64_t position, const Unit* first, const Unit* last)
{
    // Done here as well because InsertRange returns early for an empty range; through Insert the
    // string ends up with a terminator even then.
    const OrnCode code = EnsureTerminator();
    if (OrnFailed(code)) {
        return code;
    }
    return InsertRange(position, first, last);
}

template <class Unit>
OrnCode OrnStringStorage<Unit>::AppendRange(const Unit* first, const Unit* last)
{
    const OrnCode code = EnsureTerminator();
    if (OrnFailed(code)) {
        return code;
    }
    // Needs the terminator from above: with no used unit the subtraction would wrap.
    return InsertRange(UsedUnits() - 1, first, last);
}

template <class Unit>
OrnCode OrnStringStorage<Unit>::PushBack(Unit unit)
{
    // The parameter is a copy on the stack, so a unit taken from this very string survives a move
    // of the storage.
    return AppendRange(&unit, &unit + 1);
}

template <class Unit>
void OrnStringStorage<Unit>::Erase(std::uint64_t position, std::uint64_t count)
{
    const std::uint64_t length = Length();
    if (length == 0) {
        return;
    }
    const std::uint64_t pos = std::min(position, length);
    if (count == kOrnAllOnes) {
        (void)SetLength(pos); // shrinking: the storage is already large enough
        return;
    }
    // Compares with the remaining length instead of adding first, so a huge count cannot wrap. For
    // "abcdef", position 4 and count 10 give stop 6, and only the terminator moves down.
    const std::uint64_t stop = count > length - pos ? length : pos + count;
    MoveUnits(m_begin + pos, m_begin + stop, UsedUnits() - stop);
    m_end -= stop - pos;
}

template <class Unit>
void OrnStringStorage<Unit>::SwapStorage(OrnStringStorage& a, OrnStringStorage& b) noexcept
{
    if (&a == &b) {
        return;
    }
    // Strings without storage take this path too; their null pointers swap like the others.
    if (a.m_inlineInUse == 0 && b.m_inlineInUse == 0) {
        std::swap(a.m_begin, b.m_begin);
        std::swap(a.m_end, b.m_end);
        std::swap(a.m_capEnd, b.m_capEnd);
        return;
    }
    // Describe what each side hands over, then rebuild both.
    struct Side {
        bool isInline;
        Unit* begin;
        std::uint64_t used;
        std::uint64_t capacity;
    };
    // Both sides are recorded before anything is written, since rebuilding a overwrites the fields
    // that b's new state is derived from.
    const Side fromA{a.m_inlineInUse != 0, a.m_begin, a.UsedUnits(), a.Capacity()};
    const Side fromB{b.m_inlineInUse != 0, b.m_begin, b.UsedUnits(), b.Capacity()};
    if (fromA.isInline && fromB.isInline) {
        for (std::uint64_t i = 0; i < kInlineUnits; ++i) {
            std::swap(a.m_inline[i], b.m_inline[i]);
        }
    } else if (fromA.isInline) {
        // b's inline array is free here, as b's text is on the heap or absent. Its heap pointer is
        // still held in fromB.
        CopyUnits(b.m_inline, a.m_inline, fromA.used);
    } else {
        CopyUnits(a.m_inline, b.m_inline, fromB.used);
    }
    // Inline text has already been copied, so the target points at its own array; a heap block is
    // taken over by pointer.
    auto receive = [](OrnStringStorage& target, const Side& side) {
        if (!side.isInline) {
            target.m_inlineInUse = 0;
            target.m_begin = side.begin;
            target.m_end = side.begin + side.used;
            target.m_capEnd = side.begin + side.capacity;
        } else if (side.used == 0) {
            target.m_inlineInUse = 0;
            target.m_begin = target.m_end = target.m_capEnd = nullptr;
        } else {
            target.m_inlineInUse = 1;
            target.m_begin = target.m_inline;
            target.m_end = target.m_inline + side.used;
            target.m_capEnd = target.m_inline + side.capacity;
        }
    };
    receive(a, fromB);
    receive(b, fromA);
}

template <class Unit>
OrnCode OrnStringStorage<Unit>::MoveAssign(OrnStringStorage& source) noexcept
{
    if (&source == this) {
        return rc::Ok;
    }
    // Emptied before the swap, so the source receives no text. A heap block of this string passes
    // to the source, which reuses or frees it.
    m_end = m_begin;
    SwapStorage(*this, source);
    return rc::Ok;
}

template <class Unit>
void OrnStringStorage<Unit>::Destroy() noexcept
{
    if (m_inlineInUse == 0 && m_begin != nullptr) {
        RtlFreeHeap(RtlGetProcessHeap(), 0, m_begin);
    }
    // Resetting the fields makes a second call do nothing and lets the string be used again.
    m_inlineInUse = 0;
    m_begin = m_end = m_capEnd = nullptr;
}

// The template bodies are visible only here and the header declares these two as extern, so
// another unit type needs a line in both places.
template class OrnStringStorage<char16_t>;
template class OrnStringStorage<char>;
