// The members of a JSON object: one array of (name, value) entries kept in
// the document key order (docorder::Utf16Less) and searched by halving. An
// entry costs its name and its value, with no node around it, and visiting
// the members walks memory in order.
//
// As with array items, adding a member may move the entries of its object
// (all of them when the array grows): a pointer or reference to a member
// value, or to its name, is valid until a member is added to that object.
// Members further down (inside a member's own array or object) do not move.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CQJsonValue;

class CQJsonObject {
public:
    using value_type = std::pair<std::u16string, CQJsonValue>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    CQJsonObject() noexcept = default;
    CQJsonObject(CQJsonObject&&) noexcept = default;
    CQJsonObject& operator=(CQJsonObject&&) noexcept = default;
    CQJsonObject(const CQJsonObject&) = delete;
    CQJsonObject& operator=(const CQJsonObject&) = delete;
    ~CQJsonObject() = default;

    // Defined inline in CQJsonValue.h (include that header), where the
    // value type is complete.
    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    std::size_t size() const noexcept;
    bool empty() const noexcept;

    // The member of that name, or end().
    iterator find(std::u16string_view name) noexcept;
    const_iterator find(std::u16string_view name) const noexcept;
    // The first member whose name does not sort before `name`.
    iterator lower_bound(std::u16string_view name) noexcept;
    const_iterator lower_bound(std::u16string_view name) const noexcept;

    // Adds the member unless one of that name exists (then returns it, with
    // false, and leaves `name` and `value` alone). A name that sorts after
    // every present one is appended without a search, so members given in
    // key order are added in constant time. Throws std::bad_alloc.
    std::pair<iterator, bool> emplace(std::u16string&& name, CQJsonValue&& value);
    // Room for `count` members in all, allocated exactly.
    void reserve(std::size_t count);
    void clear() noexcept;

private:
    std::vector<value_type> m_entries;
};
