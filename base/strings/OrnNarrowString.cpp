#include "base/strings/OrnNarrowString.h"

#include <cstring>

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
