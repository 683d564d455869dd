// The storage shared by OrnWideString (UTF-16 units) and OrnNarrowString
// (bytes): room for 16 units inside the object, one process-heap block beyond
// that. Growth never throws: it reports 0xE0010001 and keeps the text.
//
// Invariants: an empty string has begin == end and stores no terminator; a
// non-empty string keeps a zero unit as its last used unit; the inline flag is
// 1 exactly when begin points at the inline storage; capacity counts units and
// includes the terminator's.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/sys/OrnStringRef.h"

#include <cstdint>
#include <string_view>

template <class Unit>
class OrnStringStorage {
public:
    static constexpr std::uint64_t kInlineUnits = 16;
    static constexpr std::uint64_t npos = kOrnAllOnes;

    OrnStringStorage() noexcept = default;
    ~OrnStringStorage() { Destroy(); }
    OrnStringStorage(const OrnStringStorage&) = delete;
    OrnStringStorage& operator=(const OrnStringStorage&) = delete;
    // Moves never allocate: the storage changes owner.
    OrnStringStorage(OrnStringStorage&& other) noexcept { TakeFrom(other); }
    OrnStringStorage& operator=(OrnStringStorage&& other) noexcept
    {
        (void)MoveAssign(other);
        return *this;
    }

    // Makes room for n units (terminator included). Grows in place when the
    // heap block allows it, else to 16 units, to exactly n when exact is set,
    // to the first count above 256 bytes when n is below that, else by half.
    [[nodiscard]] OrnCode Reserve(std::uint64_t n, bool exact);

    // Reserves exactly n + 1 units, makes the length n and writes the
    // terminator. n all ones: the length is measured up to the first zero unit
    // already in the storage (0 when the string has no used unit).
    [[nodiscard]] OrnCode SetLength(std::uint64_t n);

    // Replaces the text by [first, last) and a terminator, reserving exactly the
    // count plus one. An empty range empties the string without touching the
    // storage. The range may lie inside this string's own text.
    [[nodiscard]] OrnCode AssignRange(const Unit* first, const Unit* last);

    // Inserts [first, last) before the unit at position (an index into the
    // used units; clamped to the length, so before the terminator). An empty
    // range returns 0 at once. The range may lie inside this string's text.
    [[nodiscard]] OrnCode InsertRange(std::uint64_t position, const Unit* first, const Unit* last);

    // Creates the terminator of an empty string, then inserts.
    [[nodiscard]] OrnCode Insert(std::uint64_t position, const Unit* first, const Unit* last);

    // Appends before the terminator; an empty string first receives its
    // terminator.
    [[nodiscard]] OrnCode AppendRange(const Unit* first, const Unit* last);
    [[nodiscard]] OrnCode PushBack(Unit unit);

    // Removes count units at position. The position is clamped to the length;
    // count all ones truncates there; the removed run ends at the length at
    // the latest. Nothing happens when the length is 0.
    void Erase(std::uint64_t position, std::uint64_t count);

    // Units before the terminator; 0 for an empty string.
    std::uint64_t Length() const noexcept { return UsedUnits() == 0 ? 0 : UsedUnits() - 1; }
    // True when the string has no used unit or only the terminator.
    bool IsEmpty() const noexcept { return UsedUnits() <= 1; }
    // Units in use, terminator included.
    std::uint64_t UsedUnits() const noexcept { return static_cast<std::uint64_t>(m_end - m_begin); }
    // Units of storage, terminator's included; 0 without storage.
    std::uint64_t Capacity() const noexcept { return static_cast<std::uint64_t>(m_capEnd - m_begin); }
    bool UsesInlineStorage() const noexcept { return m_inlineInUse != 0; }

    // The zero-terminated text; the static empty text when there is no used unit.
    const Unit* Data() const noexcept { return UsedUnits() == 0 ? OrnEmptyText<Unit>() : m_begin; }
    // The text as a standard view, for comparing and logging.
    std::basic_string_view<Unit> View() const noexcept { return {Data(), static_cast<std::size_t>(Length())}; }
    // The storage itself for writers (null without storage).
    Unit* StorageBegin() noexcept { return m_begin; }

    // {text, length}; the static empty text and 0 for an empty string.
    OrnStringRefBase<Unit> AsStringRef() const noexcept
    {
        if (IsEmpty()) {
            return {OrnEmptyText<Unit>(), 0};
        }
        return {m_begin, Length()};
    }

    // Exchanges the texts of two strings without allocating and cannot fail.
    // Heap blocks change owner; text in an inline storage is copied into the
    // other string's inline storage. A string whose new text is empty and
    // came from an inline storage is left without storage.
    static void SwapStorage(OrnStringStorage& a, OrnStringStorage& b) noexcept;

    // Empties this string and takes the source's text; the source is left
    // empty. Moving a string onto itself does nothing. Returns 0.
    [[nodiscard]] OrnCode MoveAssign(OrnStringStorage& source) noexcept;
    void TakeFrom(OrnStringStorage& source) noexcept { (void)MoveAssign(source); }

    // Frees the heap block (or leaves the inline storage); the string is empty
    // and without storage afterwards.
    void Destroy() noexcept;

protected:
    [[nodiscard]] OrnCode EnsureTerminator();
    bool Owns(const Unit* p) const noexcept { return m_begin != nullptr && p >= m_begin && p < m_end; }

    // The allocator is stateless (the process heap) and takes no field here.
    Unit m_inline[kInlineUnits] = {};
    std::uint8_t m_inlineInUse = 0;
    Unit* m_begin = nullptr;
    Unit* m_end = nullptr;
    Unit* m_capEnd = nullptr;
};

extern template class OrnStringStorage<char16_t>;
extern template class OrnStringStorage<char>;
