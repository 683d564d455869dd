#include "document/CQDataNode.h"

#include <new>
#include <utility>

OrnCode CQDataNodeMap::InsertOrAssign(std::u16string_view key, const CQDataNode& node, iterator* position)
{
    try {
        CQDataNode copy = node;
        auto found = find(key);
        if (found != end()) {
            found->second = std::move(copy);
            if (position != nullptr) {
                *position = found;
            }
            return rc::AlreadyPresent;
        }
        auto inserted = emplace(std::u16string(key), std::move(copy)).first;
        if (position != nullptr) {
            *position = inserted;
        }
        return rc::Ok;
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

OrnCode CQDataNodeMap::InsertUnique(std::u16string& key, CQDataNode& node, iterator* position)
{
    auto found = find(key);
    if (found != end()) {
        std::swap(found->second, node);
        if (position != nullptr) {
            *position = found;
        }
        return rc::AlreadyPresent;
    }
    try {
        auto inserted = emplace(std::move(key), CQDataNode{}).first;
        // A move-constructed map cannot fail; swap the prepared node in.
        std::swap(inserted->second, node);
        if (position != nullptr) {
            *position = inserted;
        }
        return rc::Ok;
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

OrnCode CQDataNodeMap::AssignRange(const_iterator first, const_iterator last)
{
    try {
        Base fresh(first, last);
        Base::swap(fresh);
        return rc::Ok;
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

OrnCode CQDataNodeMap::AssignFrom(const CQDataNodeMap& other)
{
    if (&other == this) {
        return rc::Ok;
    }
    return AssignRange(other.begin(), other.end());
}

OrnCode CQDataNode::SetChild(CQDataNodeMap& map, std::u16string_view key, CQDataNode& node,
                             CQDataNodeMap::iterator* position)
{
    std::u16string preparedKey;
    try {
        preparedKey.assign(key);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    CQDataNode prepared;
    std::swap(prepared, node);
    const OrnCode result = map.InsertUnique(preparedKey, prepared, position);
    if (OrnFailed(result)) {
        std::swap(prepared, node);
    }
    // On replacement `prepared` now holds the old child, freed here.
    return result;
}

OrnCode CQDataNode::CopyFrom(const CQDataNode& other)
{
    if (&other == this) {
        return rc::Ok;
    }
    try {
        CQDataNode copy = other;
        std::swap(*this, copy);
        return rc::Ok;
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

bool CQDataNode::IsScalar() const
{
    return children.size() == 1 && children.begin()->second.children.empty();
}

const std::u16string* CQDataNode::ScalarText() const
{
    return IsScalar() ? &children.begin()->first : nullptr;
}
