/*
 * Adds copying, substrings, searching and ordering to the shared storage for UTF-16 text. Searches
 * return an index or npos, and the comparisons all end in CompareUtf16Ranges, so ordering and
 * equality agree with each other. Reads go through Data() or AsStringRef() where a string may lack
 * storage, as these supply the static empty text.
 */
#include "base/strings/OrnWideString.h"

#include <cstring>
#include <string_view>

OrnCode OrnWideString::Assign(const OrnWideString& other)
{
    if (&other == this) {
        return rc::Ok;
    }
    const OrnWideStringRef text = other.AsStringRef();
    return AssignRange(text.data, text.data + text.length);
}

OrnCode OrnWideString::InsertLineFeed(std::uint64_t position)
{
    const char16_t lineFeed = u'\n';
    return Insert(position, &lineFeed, &lineFeed + 1);
}

OrnCode OrnWideString::Substring(const OrnWideString& source, std::uint64_t position, std::uint64_t count,
                                 OrnWideString& target)
{
    // Position and count are clamped by subtraction, so count may be all ones: with length 10 and
    // position 7, take becomes 3.
    const std::uint64_t length = source.Length();
    const std::uint64_t start = position < length ? position : length;
    const std::uint64_t take = count < length - start ? count : length - start;
    if (&source == &target) {
        if (length == 0) {
            return rc::Ok;
        }
        if (take != 0 && start != 0) {
            // Has to precede SetLength, which writes a zero at index take. For "abcdef" with start
            // 2 and take 3, that zero would overwrite the 'd' still to be moved.
            std::memmove(target.m_begin, target.m_begin + start, take * sizeof(char16_t));
        }
        return target.SetLength(take); // shrinking never allocates
    }
    const char16_t* text = source.Data();
    return target.AssignRange(text + start, text + start + take);
}

std::uint64_t OrnWideString::Find(const char16_t* text) const
{
    return FindFrom(text, OrnMeasureText(text), 0);
}

std::uint64_t OrnWideString::FindFrom(const char16_t* text, std::uint64_t n, std::uint64_t start) const
{
    const std::uint64_t length = Length();
    if (n > length) {
        return npos;
    }
    // An empty search text matches at once, and start is returned as given, without a check
    // against the length.
    if (n == 0) {
        return start;
    }
    if (start >= length) {
        return npos;
    }
    const std::u16string_view haystack(Data(), length);
    const std::size_t at = haystack.find(std::u16string_view(text, n), start);
    return at == std::u16string_view::npos ? npos : at;
}

std::uint64_t OrnWideString::FindBackslash(std::uint64_t start) const
{
    const std::uint64_t length = Length();
    for (std::uint64_t i = start; i < length; ++i) {
        // Reading m_begin directly is fine because a string without storage has length 0 and never
        // enters the loop.
        if (m_begin[i] == u'\\') {
            return i;
        }
    }
    return npos;
}

bool OrnWideString::LessThan(const char16_t* text, std::uint64_t n) const
{
    const OrnWideStringRef other = OrnWideStringRef::FromPointer(text, n);
    const OrnWideStringRef self = AsStringRef();
    return CompareUtf16Ranges(self.data, self.data + self.length, other.Data(),
                              other.Data() + other.Length()) < 0;
}

// Orders by the bytes in memory, not by code unit values. On a little-endian machine the low byte
// comes first, so U+0100 (00 01) sorts before U+0041 (41 00). Sorted data and its lookups must
// therefore use this same order. When one range is a prefix of the other, the shorter sorts first.
std::int32_t CompareUtf16Ranges(const char16_t* first1, const char16_t* last1, const char16_t* first2,
                                const char16_t* last2)
{
    const std::size_t bytes1 = static_cast<std::size_t>(last1 - first1) * sizeof(char16_t);
    const std::size_t bytes2 = static_cast<std::size_t>(last2 - first2) * sizeof(char16_t);
    const std::size_t common = bytes1 < bytes2 ? bytes1 : bytes2;
    if (common != 0) {
        const int result = std::memcmp(first1, first2, common);
        if (result != 0) {
            return result;
        }
    }
    if (bytes1 < bytes2) {
        return -1;
    }
    return bytes1 == bytes2 ? 0 : 1;
}

std::int32_t OrnWideStringCompare(const OrnWideString& a, const OrnWideString& b)
{
    const OrnWideStringRef x = a.AsStringRef();
    const OrnWideStringRef y = b.AsStringRef();
    return CompareUtf16Ranges(x.data, x.data + x.length, y.data, y.data + y.length);
}

bool OrnWideStringLess(const OrnWideString& a, const OrnWideString& b)
{
    return OrnWideStringCompare(a, b) < 0;
}

// A string with only a terminator equals one without any used unit, since AsStringRef gives length
// 0 for both.
bool OrnWideStringEqual(const OrnWideString& a, const OrnWideString& b)
{
    return OrnWideStringCompare(a, b) == 0;
}
