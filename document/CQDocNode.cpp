#include "document/CQDocNode.h"

#include "document/CQChangeListenerQueue.h"
#include "document/CQDataNode.h"
#include "document/DocLimits.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace {

// Walks that must finish whatever memory is left go down along first
// children and keep only the last kPathWindow nodes of their path; when they
// climb above those, they start again from the top.
constexpr std::size_t kPathWindow = 64;

void PushOnPath(CQDocNode* (&path)[kPathWindow], std::size_t& length, CQDocNode* node)
{
    if (length == kPathWindow) {
        std::copy(path + 1, path + kPathWindow, path);
        --length;
    }
    path[length++] = node;
}

} // namespace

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
    // A child that only this node holds is emptied here, deepest first,
    // rather than by its own destructor, so that freeing a deep subtree does
    // not recurse once per level. A count of one cannot grow: nobody else
    // holds the child and the tree no longer reaches it. Children that others
    // still hold keep their subtrees and must not point at freed memory.
    CQDocNode* path[kPathWindow];
    std::size_t length = 0;
    while (!children.empty()) {
        if (length == 0) {
            path[length++] = this;
        }
        CQDocNode* level = path[length - 1];
        if (level->children.empty()) {
            --length;
            continue;
        }
        const auto first = level->children.begin();
        CQDocNode* child = first->second.Get();
        if (child != nullptr && child->parent == level) {
            child->parent = nullptr;
        }
        if (child != nullptr && !child->children.empty() &&
            child->refCount.load(std::memory_order_acquire) == 1) {
            PushOnPath(path, length, child);
            continue;
        }
        level->children.erase(first);
    }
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

const CQDataNode& Deref(const CQDataNode& node) { return node; }
const CQDocNode& Deref(const CQDocNodeRef& node) { return *node; }

// Fills the destination with fresh copies of the source's children, level by
// level with the pending levels on the heap, so that the deepest tree fits a
// small stack. Each copied node is inserted, linked and (when `attach`) told
// to its watchers before its own children are copied; it takes the source's
// type and revision once they are all there. The first failure ends the
// copy and leaves what was copied so far. The destination must have no
// children.
template <class Source>
OrnCode CopyBelow(CQDocNode* destination, const Source& source, std::size_t levels, bool attach)
{
    struct Level {
        CQDocNode* target;
        const Source* source;
        typename decltype(Source::children)::const_iterator next;
        std::size_t levels;
    };
    if (!source.children.empty() && levels == 0) {
        return rc::BadData;
    }
    std::vector<Level> pending;
    try {
        pending.push_back({destination, &source, source.children.begin(), levels});
        while (!pending.empty()) {
            Level& level = pending.back();
            if (level.next == level.source->children.end()) {
                level.target->type = level.source->type;
                level.target->revision = level.source->revision;
                pending.pop_back();
                continue;
            }
            const auto& entry = *level.next++;
            CQDocNodeMap::iterator position;
            OrnCode result = InsertFresh(level.target, entry.first, position);
            if (OrnFailed(result)) {
                return result;
            }
            const CQDocNodeRef& child = position->second;
            result = Link(level.target, child, entry.first);
            if (OrnFailed(result)) {
                return result;
            }
            if (attach) {
                result = CQDocNode::AttachObservers(child);
                if (OrnFailed(result)) {
                    return result;
                }
            }
            const auto& from = Deref(entry.second);
            if (from.children.empty()) {
                child->type = from.type;
                child->revision = from.revision;
                continue;
            }
            if (level.levels == 1) {
                return rc::BadData;
            }
            pending.push_back({child.Get(), &from, from.children.begin(), level.levels - 1});
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CopyFromData(const CQDocNodeRef& destination, const CQDataNode& source, std::size_t levels)
{
    CQDocNodeRef keep(destination);
    const OrnCode notices = CQDocNode::RemoveAllChildren(destination);
    const OrnCode result = CopyBelow(destination.Get(), source, levels, true);
    return OrnFailed(result) ? result : notices;
}

OrnCode CopyFromLive(const CQDocNodeRef& destination, const CQDocNodeRef& source, std::size_t levels)
{
    CQDocNodeRef keep(destination);
    // When source and destination overlap (one lies in the other's subtree),
    // clearing the destination would change the source; copy from a detached
    // snapshot instead. Below this level the copies are fresh nodes, which
    // cannot overlap the source.
    if (IsAncestorOrSelf(source.Get(), destination.Get()) ||
        IsAncestorOrSelf(destination.Get(), source.Get())) {
        CQDataNode snapshot;
        OrnCode result = CQDocNode::ToDataNode(snapshot, source);
        if (OrnFailed(result)) {
            return result;
        }
        return CopyFromData(destination, snapshot, levels);
    }
    const OrnCode notices = CQDocNode::RemoveAllChildren(destination);
    const OrnCode result = CopyBelow(destination.Get(), *source, levels, true);
    return OrnFailed(result) ? result : notices;
}

// The detached copy of a live subtree, walked like CopyBelow: each node's
// children are made before their own children, its type and revision are
// set once they are all there; the first failure leaves the copy partial.
OrnCode ToData(CQDataNode& out, const CQDocNode* node, std::size_t levels)
{
    struct Level {
        CQDataNode* target;
        const CQDocNode* source;
        CQDocNodeMap::const_iterator next;
        std::size_t levels;
    };
    out.children.clear();
    if (!node->children.empty() && levels == 0) {
        return rc::BadData;
    }
    std::vector<Level> pending;
    try {
        pending.push_back({&out, node, node->children.begin(), levels});
        while (!pending.empty()) {
            Level& level = pending.back();
            if (level.next == level.source->children.end()) {
                level.target->type = level.source->type;
                level.target->revision = level.source->revision;
                pending.pop_back();
                continue;
            }
            const auto& entry = *level.next++;
            CQDataNode empty;
            CQDataNodeMap::iterator position;
            const OrnCode result = CQDataNode::SetChild(level.target->children, entry.first, empty, &position);
            if (OrnFailed(result)) {
                return result;
            }
            const CQDocNode* from = entry.second.Get();
            CQDataNode* child = &position->second;
            if (from->children.empty()) {
                child->type = from->type;
                child->revision = from->revision;
                continue;
            }
            if (level.levels == 1) {
                return rc::BadData;
            }
            pending.push_back({child, from, from->children.begin(), level.levels - 1});
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

// Tells the watchers of every node of a subtree, parent first. Every node is
// attached even when a notice fails; the first failure is returned.
OrnCode AttachSubtree(const CQDocNodeRef& node)
{
    struct Level {
        CQDocNodeMap::const_iterator next;
        CQDocNodeMap::const_iterator end;
    };
    OrnCode first = CQDocNode::AttachObservers(node);
    std::vector<Level> pending;
    try {
        pending.push_back({node->children.begin(), node->children.end()});
        while (!pending.empty()) {
            Level& level = pending.back();
            if (level.next == level.end) {
                pending.pop_back();
                continue;
            }
            const CQDocNodeRef& child = (level.next++)->second;
            const OrnCode result = CQDocNode::AttachObservers(child);
            if (OrnSucceeded(first)) {
                first = result;
            }
            if (!child->children.empty()) {
                pending.push_back({child->children.begin(), child->children.end()});
            }
        }
    } catch (const std::bad_alloc&) {
        return OrnFailed(first) ? first : rc::OutOfMemory;
    }
    return first;
}

// Tells the removed leaf's watchers, unlinks it and drops it from its parent.
OrnCode RemoveLeaf(CQDocNode* parent, CQDocNodeMap::iterator position)
{
    const CQDocNodeRef child = position->second;
    OrnCode notices = rc::Ok;
    for (CQWatchSlot* slot : child->observers) {
        if (slot->relay != nullptr) {
            const OrnCode result = slot->relay->FireKindA(child);
            if (OrnFailed(result) && OrnSucceeded(notices)) {
                notices = result;
            }
        }
    }
    // The former parent is no longer reachable through the removed node.
    if (child->parent == parent) {
        child->parent = nullptr;
    }
    parent->children.erase(position);
    return notices;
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
    const OrnCode notices = RemoveAllChildren(child);
    const OrnCode result = RemoveLeaf(parent.Get(), position);
    return OrnFailed(notices) ? notices : result;
}

OrnCode CQDocNode::RemoveAllChildren(const CQDocNodeRef& node)
{
    // Deepest first: a node goes once its children are gone. Every step
    // removes a leaf or goes one level down; the path's nodes stay in place
    // while they are on it, so the walk needs no memory and always ends.
    const CQDocNodeRef keep(node);
    OrnCode notices = rc::Ok;
    CQDocNode* path[kPathWindow];
    std::size_t length = 0;
    while (!node->children.empty()) {
        if (length == 0) {
            path[length++] = node.Get();
        }
        CQDocNode* level = path[length - 1];
        if (level->children.empty()) {
            --length; // a leaf now; the level above removes it
            continue;
        }
        const auto first = level->children.begin();
        if (!first->second->children.empty()) {
            PushOnPath(path, length, first->second.Get());
            continue;
        }
        const OrnCode result = RemoveLeaf(level, first);
        if (OrnFailed(result) && OrnSucceeded(notices)) {
            notices = result;
        }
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
    result = CopyBelow(staging.Get(), source, LevelsLeft(destination.Get()), false);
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
