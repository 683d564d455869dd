// Detached data tree: a plain value that owns its children by value. Query
// patterns, change sets, patches, snapshots and stored records travel in this
// form; it has no reference count, parent or observers and can be used on any
// thread without the document's lock.
//
// Copying and freeing walk the tree with loops, not recursion: a tree of the
// deepest storable nesting is copied and freed on the smallest thread stack
// that runs callbacks. A failed copy throws std::bad_alloc (the members that
// answer codes catch it) and leaves nothing behind.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/Utf16Order.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

struct CQDataNode;

// Children of a detached node, keyed by text in the document key order.
class CQDataNodeMap : public std::map<std::u16string, CQDataNode, docorder::Utf16Less> {
public:
    using Base = std::map<std::u16string, CQDataNode, docorder::Utf16Less>;
    using Base::Base;

    // Inserts deep copies of key and node; an existing key has its node
    // overwritten by the copy and answers 0x60010021.
    [[nodiscard]] OrnCode InsertOrAssign(std::u16string_view key, const CQDataNode& node,
                                         iterator* position = nullptr);
    // Inserts the prepared key and node, taking the node over. When the key
    // is present the present node and the prepared one change places (the
    // caller's node receives the old child) and the result is 0x60010021.
    [[nodiscard]] OrnCode InsertUnique(std::u16string& key, CQDataNode& node, iterator* position = nullptr);
    // Replace the entries by deep copies; a failure leaves the map as it was.
    [[nodiscard]] OrnCode AssignRange(const_iterator first, const_iterator last);
    [[nodiscard]] OrnCode AssignFrom(const CQDataNodeMap& other);
};

struct CQDataNode {
    std::uint64_t revision = 1;
    // 0 to 5; a change kind in change sets, carried along unchanged elsewhere.
    std::uint32_t type = 0;
    CQDataNodeMap children;

    CQDataNode() = default;
    CQDataNode(const CQDataNode& other);
    CQDataNode(CQDataNode&& other) noexcept = default;
    CQDataNode& operator=(const CQDataNode& other);
    CQDataNode& operator=(CQDataNode&& other) noexcept;
    ~CQDataNode() { ReleaseChildren(); }

    // Puts the node under the key and leaves the caller's variable holding a
    // new empty node. 0 for a new key, 0x60010021 when an existing child was
    // replaced, 0xE0010001 with the map and the caller's node unchanged.
    [[nodiscard]] static OrnCode SetChild(CQDataNodeMap& map, std::u16string_view key, CQDataNode& node,
                                          CQDataNodeMap::iterator* position = nullptr);

    // Deep copy of another tree; on failure this node is unchanged.
    [[nodiscard]] OrnCode CopyFrom(const CQDataNode& other);

    // A scalar is a node with exactly one child that has no children; the
    // child's key is the value.
    bool IsScalar() const;
    // The scalar's text, or null when the node is no scalar.
    const std::u16string* ScalarText() const;

    // Frees every child; the node keeps its revision and type.
    void ReleaseChildren() noexcept;
};
