/*
 * Keeps an object's entries sorted and unique by name; lookup and insertion share one binary
 * search, which holds only while the entries stay in CompareUtf16 order.
 */
#include "document/CQJsonObject.h"

#include "document/CQJsonValue.h"
#include "document/Utf16Order.h"

#include <algorithm>
#include <iterator>

namespace {

struct NameLess {
    bool operator()(const CQJsonObject::value_type& entry, std::u16string_view name) const noexcept
    {
        return docorder::CompareUtf16(entry.first, name) < 0;
    }
};

} // namespace

CQJsonObject::iterator CQJsonObject::lower_bound(std::u16string_view name) noexcept
{
    return std::lower_bound(begin(), end(), name, NameLess());
}

CQJsonObject::const_iterator CQJsonObject::lower_bound(std::u16string_view name) const noexcept
{
    return std::lower_bound(begin(), end(), name, NameLess());
}

CQJsonObject::iterator CQJsonObject::find(std::u16string_view name) noexcept
{
    iterator place = lower_bound(name);
    // The search may stop at a later name or at end(), so end() is ruled out before the entry is
    // read.
    return place != end() && place->first == name ? place : end();
}

CQJsonObject::const_iterator CQJsonObject::find(std::u16string_view name) const noexcept
{
    const_iterator place = lower_bound(name);
    return place != end() && place->first == name ? place : end();
}

std::pair<CQJsonObject::iterator, bool> CQJsonObject::emplace(std::u16string&& name, CQJsonValue&& value)
{
    if (m_entries.empty() || docorder::CompareUtf16(m_entries.back().first, name) < 0) {
        m_entries.emplace_back(std::move(name), std::move(value));
        return {std::prev(m_entries.end()), true};
    }
    iterator place = lower_bound(name);
    // Needs no end() check: the last name does not sort before the new one, so the search stops at
    // an entry. With "a" and "c" present, "b" stops at "c" and goes in before it.
    if (place->first == name) {
        return {place, false};
    }
    return {m_entries.emplace(place, std::move(name), std::move(value)), true};
}
