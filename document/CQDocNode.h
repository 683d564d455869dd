// Node of the live document tree, shared by reference count.
//
// A node holds one reference to each child (its child map). A child's link to
// its parent does not own a reference: it is set when the child is linked,
// cleared when the child is removed or its parent destroyed, and only read
// under the store's critical section. Counts therefore never form a cycle and
// a node is freed exactly when its last holder lets go, on whichever thread.
//
// Every operation except the reference counting expects the caller to hold
// the document store's critical section.
//
// Walks over a subtree (copies, conversions, removal, freeing) do not recurse
// once per level, so the deepest storable tree fits the smallest thread stack
// that runs callbacks. Removal and freeing need no memory at all.
#pragma once

#include "base/containers/OrnVector.h"
#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"
#include "document/Utf16Order.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class CQDocNode;
class CQChangeListenerQueue;
struct CQDataNode;

// Owns one reference to a node. Copies take another reference; destroying or
// resetting the holder releases it.
class CQDocNodeRef {
public:
    CQDocNodeRef() noexcept = default;
    explicit CQDocNodeRef(CQDocNode* node) noexcept;
    CQDocNodeRef(const CQDocNodeRef& other) noexcept;
    CQDocNodeRef(CQDocNodeRef&& other) noexcept : m_node(other.m_node) { other.m_node = nullptr; }
    CQDocNodeRef& operator=(const CQDocNodeRef& other) noexcept;
    CQDocNodeRef& operator=(CQDocNodeRef&& other) noexcept;
    ~CQDocNodeRef() { Reset(); }

    void Reset() noexcept;
    CQDocNode* Get() const noexcept { return m_node; }
    CQDocNode* operator->() const noexcept { return m_node; }
    CQDocNode& operator*() const noexcept { return *m_node; }
    explicit operator bool() const noexcept { return m_node != nullptr; }

private:
    CQDocNode* m_node = nullptr;
};

using CQDocNodeMap = std::map<std::u16string, CQDocNodeRef, docorder::Utf16Less>;

// One position of the change notifier's path tree: the relay that is told of
// nodes standing at this position (or none), and the positions below it.
struct CQWatchSlot {
    CQChangeListenerQueue* relay = nullptr;
    std::map<std::u16string, std::unique_ptr<CQWatchSlot>, docorder::Utf16Less> children;
};

class CQDocNode {
public:
    std::uint64_t revision = 1;
    std::uint32_t type = 0;
    CQDocNodeMap children;
    std::atomic<std::uint32_t> refCount{0};
    // Not owned; none for the root, for a node never linked and for a node
    // that was removed from its parent.
    CQDocNode* parent = nullptr;
    std::u16string name;
    // Positions of the notifier's path tree that watch this node; not owned.
    OrnVector<CQWatchSlot*> observers;

    CQDocNode(const CQDocNode&) = delete;
    CQDocNode& operator=(const CQDocNode&) = delete;

    // A new node (revision 1, type 0, no children); the holder takes the
    // first reference. 0xE0010001 when memory runs out.
    [[nodiscard]] static OrnCode Create(CQDocNodeRef& out);
    // Drops the holder's reference; safe on any thread without the lock.
    static void Release(CQDocNodeRef& node) noexcept { node.Reset(); }

    // Makes the child `key` of the parent exist, tells its watchers it was
    // set, and replaces its children by copies of the source's children (the
    // child takes the source's type and revision).
    [[nodiscard]] static OrnCode SetChild(const CQDocNodeRef& parent, std::u16string_view key,
                                          const CQDocNodeRef& source,
                                          CQDocNodeMap::iterator* position = nullptr);
    [[nodiscard]] static OrnCode SetChild(const CQDocNodeRef& parent, const OrnWideString& key,
                                          const CQDocNodeRef& source,
                                          CQDocNodeMap::iterator* position = nullptr)
    {
        return SetChild(parent, std::u16string_view(key.Data(), key.Length()), source, position);
    }
    [[nodiscard]] static OrnCode SetChildByName(const CQDocNodeRef& parent, std::u16string_view key,
                                                const CQDocNodeRef& source,
                                                CQDocNodeMap::iterator* position = nullptr)
    {
        return SetChild(parent, key, source, position);
    }
    [[nodiscard]] static OrnCode PutChild(const CQDocNodeRef& parent, std::u16string_view key,
                                          const CQDocNodeRef& source)
    {
        return SetChild(parent, key, source, nullptr);
    }

    // Removes one child with its subtree; removal notices go out deepest
    // first. The removal always completes; a notice that could not be
    // recorded is reported by the result.
    [[nodiscard]] static OrnCode RemoveChild(const CQDocNodeRef& parent, CQDocNodeMap::iterator position);
    [[nodiscard]] static OrnCode RemoveAllChildren(const CQDocNodeRef& node);

    // Replaces the destination's children by fresh copies of the source's
    // children and gives it the source's type and revision. The first failure
    // ends the copy; the children copied so far stay.
    [[nodiscard]] static OrnCode CopyChildrenFromNode(const CQDocNodeRef& destination,
                                                      const CQDocNodeRef& source);

    // Rebuilds the node's observer list from its parent's and tells the
    // watching relays that the node was set.
    [[nodiscard]] static OrnCode AttachObservers(const CQDocNodeRef& node);

    // Conversions to and from detached trees.
    [[nodiscard]] static OrnCode ToDataNode(CQDataNode& out, const CQDocNodeRef& node);
    [[nodiscard]] static OrnCode CopyChildrenFromDataNode(const CQDocNodeRef& destination,
                                                          const CQDataNode& source);
    // Builds the source's subtree aside first and puts it in place only when
    // every node could be made, so a failure leaves the destination as it
    // was. Notices of the exchange that could not be recorded are reported.
    // `replaced` tells whether the new children are in place (a failure with
    // replaced set is a notice that could not be recorded).
    [[nodiscard]] static OrnCode LoadChildrenFromDataNode(const CQDocNodeRef& destination,
                                                          const CQDataNode& source, bool* replaced = nullptr);
    // The same exchange for a subtree already built aside: `staging` is a
    // node without parent whose children are linked to it and watched by
    // no one. Its children move under the destination (staging is left
    // without children) and the destination takes its type and revision.
    // The depth is the builder's to bound.
    [[nodiscard]] static OrnCode AdoptChildren(const CQDocNodeRef& destination, const CQDocNodeRef& staging,
                                               bool* replaced = nullptr);

    // Number of parent links above the node.
    std::size_t Depth() const;

private:
    friend class CQDocNodeRef;
    CQDocNode() = default;
    ~CQDocNode();
};
