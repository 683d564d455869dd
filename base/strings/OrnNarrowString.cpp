/*
 * Adds to the shared string storage what only byte strings need: an assignment without a
 * terminator, insertion at the front and a bytewise comparison.
 */
#include "base/strings/OrnNarrowString.h"

#include <cstring>

OrnCode OrnNarrowString::AssignRaw(const char* first, const char* last)
{
    const std::uint64_t n = static_cast<std::uint64_t>(last - first);
    if (n == 0) {
        m_end = m_begin;
        return rc::Ok;
    }
    const bool aliased = Owns(first);
    const std::uint64_t offset = aliased ? static_cast<std::uint64_t>(first - m_begin) : 0;
    const OrnCode code = Reserve(n, true);
    if (OrnFailed(code)) {
        return code;
    }
    if (aliased) {
        first = m_begin + offset; // Reserve may have moved the text
    }
    // memmove, because a source inside this string may overlap the target. Length() still
    // subtracts one unit: the four bytes "abc" and zero give length 3.
    std::memmove(m_begin, first, n);
    m_end = m_begin + n;
    return rc::Ok;
}

OrnCode OrnNarrowString::Prepend(const char* text, std::uint64_t n)
{
    const OrnNarrowStringRef view = OrnNarrowStringRef::FromPointer(text, n);
    return Insert(0, view.Data(), view.Data() + view.Length());
}

std::int32_t OrnNarrowString::Compare(const char* first, const char* last) const
{
    const std::uint64_t mine = Length();
    const std::uint64_t theirs = static_cast<std::uint64_t>(last - first);
    const std::uint64_t common = mine < theirs ? mine : theirs;
    if (common != 0) {
        // Bytes compare as unsigned, so 0x80 sorts after 0x7F. Callers may rely on the sign of the
        // result, not on its size.
        const int result = std::memcmp(Data(), first, common);
        if (result != 0) {
            return result;
        }
    }
    if (mine < theirs) {
        return -1;
    }
    return mine == theirs ? 0 : 1;
}
