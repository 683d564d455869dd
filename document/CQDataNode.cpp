#include "document/CQDataNode.h"

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

CQDataNode::CQDataNode(const CQDataNode& other) : revision(other.revision), type(other.type)
{
    // Each level is copied as empty nodes first; their own children are
    // pending work. A throw frees the part built so far through the
    // destructors, which do not recurse either.
    struct Pending {
        const CQDataNodeMap* source;
        CQDataNodeMap* target;
    };
    if (other.children.empty()) {
        return;
    }
    std::vector<Pending> pending;
    pending.push_back({&other.children, &children});
    while (!pending.empty()) {
        const Pending level = pending.back();
        pending.pop_back();
        auto hint = level.target->end();
        for (const auto& [key, node] : *level.source) {
            CQDataNode shallow;
            shallow.revision = node.revision;
            shallow.type = node.type;
            hint = level.target->emplace_hint(hint, key, std::move(shallow));
            if (!node.children.empty()) {
                pending.push_back({&node.children, &hint->second.children});
            }
            ++hint;
        }
    }
}

CQDataNode& CQDataNode::operator=(const CQDataNode& other)
{
    if (&other != this) {
        CQDataNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CQDataNode& CQDataNode::operator=(CQDataNode&& other) noexcept
{
    if (&other != this) {
        // The former children leave with `old`, freed by its loop.
        CQDataNode old(std::move(*this));
        revision = other.revision;
        type = other.type;
        children.swap(other.children);
    }
    return *this;
}

void CQDataNode::ReleaseChildren() noexcept
{
    // Frees leaves only, so no destructor below here has work to do. The walk
    // goes down along first children and keeps the last kWindow maps of its
    // path; when it climbs above them it starts again from this node. Every
    // step frees a node or goes one level down, and each map on the path
    // stays alive while it is on the path (only leaves of the deepest one are
    // freed).
    constexpr std::size_t kWindow = 64;
    CQDataNodeMap* path[kWindow];
    std::size_t length = 0;
    while (!children.empty()) {
        if (length == 0) {
            path[length++] = &children;
        }
        CQDataNodeMap* level = path[length - 1];
        if (level->empty()) {
            --length; // its owner is a leaf now; the level above frees it
            continue;
        }
        auto first = level->begin();
        if (first->second.children.empty()) {
            level->erase(first);
            continue;
        }
        if (length == kWindow) {
            for (std::size_t i = 1; i < kWindow; ++i) {
                path[i - 1] = path[i];
            }
            --length;
        }
        path[length++] = &first->second.children;
    }
}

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
