#include "document/CQDocNode.h"

#include <algorithm>
#include <new>
#include <utility>

#include "document/CQChangeListenerQueue.h"
#include "document/CQDataNode.h"
#include "document/DocLimits.h"

CQDocNodeRef::CQDocNodeRef(CQDocNode* node) noexcept : m_node(node)
{
    if (m_node != nullptr) {
        m_node->refCount.fetch_add(1, std::memory_order_relaxed);
    }
}

CQDocNodeRef::CQDocNodeRef(const CQDocNodeRef& other) noexcept : CQDocNodeRef(other.m_node) {}

CQDocNodeRef& CQDocNodeRef::operator=(const CQDocNodeRef& other) noexcept
{
    CQDocNodeRef copy(other);
    std::swap(m_node, copy.m_node);
    return *this;
}

CQDocNodeRef& CQDocNodeRef::operator=(CQDocNodeRef&& other) noexcept
{
    if (this != &other) {
        CQDocNodeRef old(std::move(*this));
        m_node = other.m_node;
        other.m_node = nullptr;
    }
    return *this;
}

void CQDocNodeRef::Reset() noexcept
{
    CQDocNode* node = m_node;
    m_node = nullptr;
    if (node != nullptr && node->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete node;
    }
}

CQDocNode::~CQDocNode()
{
    // Children that others still hold must not point at freed memory.
    for (auto& entry : children) {
        if (entry.second && entry.second->parent == this) {
            entry.second->parent = nullptr;
        }
    }
    children.clear();
}

OrnCode CQDocNode::Create(CQDocNodeRef& out)
{
    CQDocNode* node = new (std::nothrow) CQDocNode();
    if (node == nullptr) {
        return rc::OutOfMemory;
    }
    out = CQDocNodeRef(node);
    return rc::Ok;
}

std::size_t CQDocNode::Depth() const
{
    std::size_t depth = 0;
    for (const CQDocNode* p = parent; p != nullptr; p = p->parent) {
        ++depth;
    }
    return depth;
}

namespace {

// Links the child under the parent with the given key.
OrnCode Link(CQDocNode* parent, const CQDocNodeRef& child, std::u16string_view key)
{
    if (child->parent == parent) {
        return rc::Ok;
    }
    if (child.Get() == parent) {
        return rc::BadArgument;
    }
    // Refuse a cycle: the parent must not sit below the child (only a node
    // with children can be an ancestor).
    if (!child->children.empty()) {
        for (const CQDocNode* p = parent; p != nullptr; p = p->parent) {
            if (p == child.Get()) {
                return rc::BadArgument;
            }
        }
    }
    try {
        child->name.assign(key);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    child->parent = parent;
    return rc::Ok;
}

// Inserts a fresh node under the key; the map is unchanged on failure.
OrnCode InsertFresh(CQDocNode* parent, std::u16string_view key, CQDocNodeMap::iterator& position)
{
    CQDocNodeRef fresh;
    OrnCode result = CQDocNode::Create(fresh);
    if (OrnFailed(result)) {
        return result;
    }
    try {
        auto inserted = parent->children.emplace(std::u16string(key), std::move(fresh));
        position = inserted.first;
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

// Remaining levels an operation may descend below `node`.
std::size_t LevelsLeft(const CQDocNode* node)
{
    const std::size_t depth = node->Depth();
    return depth >= doclimits::kMaxTreeDepth ? 0 : doclimits::kMaxTreeDepth - depth;
}

bool IsAncestorOrSelf(const CQDocNode* candidate, const CQDocNode* node)
{
    for (const CQDocNode* p = node; p != nullptr; p = p->parent) {
        if (p == candidate) {
            return true;
        }
    }
    return false;
}

OrnCode CopyFromLive(const CQDocNodeRef& destination, const CQDocNodeRef& source, std::size_t levels);
OrnCode CopyFromData(const CQDocNodeRef& destination, const CQDataNode& source, std::size_t levels);

OrnCode CopyFromLive(const CQDocNodeRef& destination, const CQDocNodeRef& source, std::size_t levels)
{
    CQDocNodeRef keep(destination);
    // When source and destination overlap (one lies in the other's subtree),
    // clearing the destination would change the source; copy from a detached
    // snapshot instead.
    if (IsAncestorOrSelf(source.Get(), destination.Get()) ||
        IsAncestorOrSelf(destination.Get(), source.Get())) {
        CQDataNode snapshot;
        OrnCode result = CQDocNode::ToDataNode(snapshot, source);
        if (OrnFailed(result)) {
            return result;
        }
        return CopyFromData(destination, snapshot, levels);
    }
    OrnCode result = CQDocNode::RemoveAllChildren(destination);
    OrnCode notices = result;
    if (!source->children.empty() && levels == 0) {
        return rc::BadData;
    }
    for (const auto& entry : source->children) {
        CQDocNodeMap::iterator position;
        result = InsertFresh(destination.Get(), entry.first, position);
        if (OrnFailed(result)) {
            return result;
        }
        const CQDocNodeRef child = position->second;
        result = Link(destination.Get(), child, entry.first);
        if (OrnFailed(result)) {
            return result;
        }
        result = CQDocNode::AttachObservers(child);
        if (OrnFailed(result)) {
            return result;
        }
        result = CopyFromLive(child, entry.second, levels - 1);
        if (OrnFailed(result)) {
            return result;
        }
    }
    destination->type = source->type;
    destination->revision = source->revision;
    return notices;
}

OrnCode CopyFromData(const CQDocNodeRef& destination, const CQDataNode& source, std::size_t levels)
{
    CQDocNodeRef keep(destination);
    OrnCode result = CQDocNode::RemoveAllChildren(destination);
    OrnCode notices = result;
    if (!source.children.empty() && levels == 0) {
        return rc::BadData;
    }
    for (const auto& entry : source.children) {
        CQDocNodeMap::iterator position;
        result = InsertFresh(destination.Get(), entry.first, position);
        if (OrnFailed(result)) {
            return result;
        }
        const CQDocNodeRef child = position->second;
        result = Link(destination.Get(), child, entry.first);
        if (OrnFailed(result)) {
            return result;
        }
        result = CQDocNode::AttachObservers(child);
        if (OrnFailed(result)) {
            return result;
        }
        result = CopyFromData(child, entry.second, levels - 1);
        if (OrnFailed(result)) {
            return result;
        }
    }
    destination->type = source.type;
    destination->revision = source.revision;
    return notices;
}

OrnCode ToData(CQDataNode& out, const CQDocNode* node, std::size_t levels)
{
    out.children.clear();
    if (!node->children.empty() && levels == 0) {
        return rc::BadData;
    }
    for (const auto& entry : node->children) {
        CQDataNode empty;
        CQDataNodeMap::iterator position;
        OrnCode result = CQDataNode::SetChild(out.children, entry.first, empty, &position);
        if (OrnFailed(result)) {
            return result;
        }
        result = ToData(position->second, entry.second.Get(), levels - 1);
        if (OrnFailed(result)) {
            return result;
        }
    }
    out.type = node->type;
    out.revision = node->revision;
    return rc::Ok;
}

// Builds a detached live subtree (no parent, no observers, so no notices).
OrnCode BuildAside(const CQDocNodeRef& destination, const CQDataNode& source, std::size_t levels)
{
    if (!source.children.empty() && levels == 0) {
        return rc::BadData;
    }
    for (const auto& entry : source.children) {
        CQDocNodeMap::iterator position;
        OrnCode result = InsertFresh(destination.Get(), entry.first, position);
        if (OrnFailed(result)) {
            return result;
        }
        const CQDocNodeRef child = position->second;
        result = Link(destination.Get(), child, entry.first);
        if (OrnFailed(result)) {
            return result;
        }
        result = BuildAside(child, entry.second, levels - 1);
        if (OrnFailed(result)) {
            return result;
        }
    }
    destination->type = source.type;
    destination->revision = source.revision;
    return rc::Ok;
}

// Tells the watchers of every node of a subtree, parent first. Every node is
// attached even when a notice fails; the first failure is returned.
OrnCode AttachSubtree(const CQDocNodeRef& node)
{
    OrnCode first = CQDocNode::AttachObservers(node);
    for (const auto& entry : node->children) {
        const OrnCode result = AttachSubtree(entry.second);
        if (OrnSucceeded(first)) {
            first = result;
        }
    }
    return first;
}

} // namespace

OrnCode CQDocNode::AttachObservers(const CQDocNodeRef& node)
{
    node->observers.EraseRange(node->observers.begin(), node->observers.end());
    const CQDocNode* parentNode = node->parent;
    if (parentNode == nullptr) {
        return rc::Ok;
    }
    OrnCode notices = rc::Ok;
    static const std::u16string_view kAny = u"*";
    for (CQWatchSlot* slot : parentNode->observers) {
        for (const std::u16string_view key : {std::u16string_view(node->name), kAny}) {
            auto found = slot->children.find(key);
            if (found == slot->children.end()) {
                continue;
            }
            CQWatchSlot* position = found->second.get();
            const OrnCode grown = node->observers.PushBack(position);
            if (OrnFailed(grown)) {
                return grown;
            }
            if (position->relay != nullptr) {
                const OrnCode result = position->relay->FireKindB(node);
                if (OrnFailed(result) && OrnSucceeded(notices)) {
                    notices = result;
                }
            }
        }
    }
    return notices;
}

OrnCode CQDocNode::SetChild(const CQDocNodeRef& parent, std::u16string_view key, const CQDocNodeRef& source,
                            CQDocNodeMap::iterator* position)
{
    if (!parent || !source) {
        return rc::BadArgument;
    }
    const std::size_t levels = LevelsLeft(parent.Get());
    if (levels == 0) {
        return rc::BadData;
    }
    // A source above the parent would see the new child while it is copied;
    // copy what it holds now.
    CQDataNode snapshot;
    const bool fromSnapshot = IsAncestorOrSelf(source.Get(), parent.Get());
    if (fromSnapshot) {
        const OrnCode result = ToDataNode(snapshot, source);
        if (OrnFailed(result)) {
            return result;
        }
    }
    auto found = parent->children.find(key);
    const bool created = found == parent->children.end();
    if (created) {
        OrnCode result = InsertFresh(parent.Get(), key, found);
        if (OrnFailed(result)) {
            return result;
        }
    }
    const CQDocNodeRef child = found->second;
    OrnCode result = Link(parent.Get(), child, key);
    if (OrnFailed(result)) {
        if (created) {
            parent->children.erase(found);
        }
        return result;
    }
    result = AttachObservers(child);
    if (OrnFailed(result)) {
        return result;
    }
    result =
        fromSnapshot ? CopyFromData(child, snapshot, levels - 1) : CopyFromLive(child, source, levels - 1);
    if (OrnFailed(result)) {
        return result;
    }
    if (position != nullptr) {
        *position = found;
    }
    return rc::Ok;
}

OrnCode CQDocNode::RemoveChild(const CQDocNodeRef& parent, CQDocNodeMap::iterator position)
{
    const CQDocNodeRef child = position->second;
    OrnCode notices = RemoveAllChildren(child);
    for (CQWatchSlot* slot : child->observers) {
        if (slot->relay != nullptr) {
            const OrnCode result = slot->relay->FireKindA(child);
            if (OrnFailed(result) && OrnSucceeded(notices)) {
                notices = result;
            }
        }
    }
    // The former parent is no longer reachable through the removed node.
    if (child->parent == parent.Get()) {
        child->parent = nullptr;
    }
    parent->children.erase(position);
    return OrnFailed(notices) ? notices : rc::Ok;
}

OrnCode CQDocNode::RemoveAllChildren(const CQDocNodeRef& node)
{
    OrnCode notices = rc::Ok;
    auto it = node->children.begin();
    while (it != node->children.end()) {
        auto next = std::next(it);
        const OrnCode result = RemoveChild(node, it);
        if (OrnFailed(result) && OrnSucceeded(notices)) {
            notices = result;
        }
        it = next;
    }
    return notices;
}

OrnCode CQDocNode::CopyChildrenFromNode(const CQDocNodeRef& destination, const CQDocNodeRef& source)
{
    if (!destination || !source) {
        return rc::BadArgument;
    }
    return CopyFromLive(destination, source, LevelsLeft(destination.Get()));
}

OrnCode CQDocNode::ToDataNode(CQDataNode& out, const CQDocNodeRef& node)
{
    if (!node) {
        return rc::BadArgument;
    }
    return ToData(out, node.Get(), doclimits::kMaxTreeDepth);
}

OrnCode CQDocNode::CopyChildrenFromDataNode(const CQDocNodeRef& destination, const CQDataNode& source)
{
    if (!destination) {
        return rc::BadArgument;
    }
    return CopyFromData(destination, source, LevelsLeft(destination.Get()));
}

OrnCode CQDocNode::LoadChildrenFromDataNode(const CQDocNodeRef& destination, const CQDataNode& source,
                                            bool* replaced)
{
    if (replaced != nullptr) {
        *replaced = false;
    }
    if (!destination) {
        return rc::BadArgument;
    }
    CQDocNodeRef staging;
    OrnCode result = Create(staging);
    if (OrnFailed(result)) {
        return result;
    }
    result = BuildAside(staging, source, LevelsLeft(destination.Get()));
    if (OrnFailed(result)) {
        return result;
    }
    return AdoptChildren(destination, staging, replaced);
}

OrnCode CQDocNode::AdoptChildren(const CQDocNodeRef& destination, const CQDocNodeRef& staging, bool* replaced)
{
    if (replaced != nullptr) {
        *replaced = false;
    }
    if (!destination || !staging || staging->parent != nullptr ||
        IsAncestorOrSelf(staging.Get(), destination.Get())) {
        return rc::BadArgument;
    }
    CQDocNodeRef keep(destination);
    CQDocNodeRef from(staging);
    OrnCode notices = RemoveAllChildren(destination);
    destination->children.swap(from->children);
    if (replaced != nullptr) {
        *replaced = true;
    }
    for (auto& entry : destination->children) {
        entry.second->parent = destination.Get();
    }
    destination->type = from->type;
    destination->revision = from->revision;
    for (auto& entry : destination->children) {
        const OrnCode result = AttachSubtree(entry.second);
        if (OrnFailed(result) && OrnSucceeded(notices)) {
            notices = result;
        }
    }
    return notices;
}
