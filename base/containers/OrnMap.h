// OrnMap and OrnSet: the ordered map and set, a red-black tree of nodes
// allocated one by one. No sentinel and no leftmost cache: the first entry is
// found by walking left from the root. Keys and values enter nodes by
// exchange; every failed allocation or copy reports its code and leaves the
// tree as it was.
//
// A value that holds a nested map of the same type (a recursive tree) offers
// a free function `OrnMap<K, V, L>* OrnNestedMapOf(V&)`; the map then
// destroys and copies nested trees without recursing into them, so neither
// the height of a tree nor the depth of nesting uses stack.
#pragma once

#include "base/containers/OrnContainerAllocator.h"
#include "base/containers/OrnElementTraits.h"
#include "base/containers/OrnKeyLess.h"
#include "base/containers/OrnVector.h"
#include "base/core/ResultCodes.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

// The value of a set's nodes: nothing.
struct OrnNoValue {
    static void Swap(OrnNoValue&, OrnNoValue&) noexcept {}
    static void Assign(OrnNoValue&, const OrnNoValue&) noexcept {}
};

// Node colours.
inline constexpr std::uint8_t kOrnRed = 0;
inline constexpr std::uint8_t kOrnBlack = 1;

template <class K, class V>
struct OrnMapNode {
    K key{};
    [[no_unique_address]] V value{};
    OrnMapNode* parent = nullptr;
    OrnMapNode* left = nullptr;
    OrnMapNode* right = nullptr;
    std::uint8_t colour = kOrnRed;
};

template <class K, class V, class LessT = OrnKeyLess<K>>
class OrnMap {
public:
    using Node = OrnMapNode<K, V>;
    using Less = LessT;
    using KeyTraits = OrnElementTraits<K>;
    using ValueTraits = OrnElementTraits<V>;
    static constexpr bool kIsSet = std::is_same_v<V, OrnNoValue>;

    // A position {map, node}; the end position has no node.
    class Iterator {
    public:
        Iterator() noexcept = default;
        Iterator(const OrnMap* map, Node* node) noexcept : m_map(map), m_node(node) {}
        Node& operator*() const noexcept { return *m_node; }
        Node* operator->() const noexcept { return m_node; }
        Node* Get() const noexcept { return m_node; }
        Iterator& operator++() noexcept
        {
            m_node = OrnMap::Next(m_node);
            return *this;
        }
        bool operator==(const Iterator& other) const noexcept = default;

    private:
        const OrnMap* m_map = nullptr;
        Node* m_node = nullptr;
    };

    OrnMap() noexcept = default;
    ~OrnMap() { Clear(); }
    OrnMap(const OrnMap&) = delete;
    OrnMap& operator=(const OrnMap&) = delete;
    OrnMap(OrnMap&& other) noexcept { Swap(other); }
    OrnMap& operator=(OrnMap&& other) noexcept
    {
        if (this != &other) {
            Clear();
            Swap(other);
        }
        return *this;
    }

    // Exchanges root and count; cannot fail.
    void Swap(OrnMap& other) noexcept
    {
        std::swap(m_root, other.m_root);
        std::swap(m_count, other.m_count);
    }

    // Copy of a whole map, as the element copy of values that hold one.
    [[nodiscard]] OrnCode Assign(const OrnMap& source) noexcept
    {
        if (this == &source) {
            return rc::Ok;
        }
        return Copy(source);
    }

    std::size_t Count() const noexcept { return m_count; }
    bool IsEmpty() const noexcept { return m_count == 0; }
    Node* Root() const noexcept { return m_root; }

    Iterator begin() const noexcept { return Iterator(this, First()); }
    Iterator end() const noexcept { return Iterator(this, nullptr); }

    Node* First() const noexcept { return m_root == nullptr ? nullptr : Leftmost(m_root); }
    Node* Last() const noexcept { return m_root == nullptr ? nullptr : Rightmost(m_root); }

    // In-order successor, null after the last node.
    static Node* Next(const Node* node) noexcept
    {
        if (node->right != nullptr) {
            return Leftmost(node->right);
        }
        const Node* child = node;
        Node* parent = node->parent;
        while (parent != nullptr && child == parent->right) {
            child = parent;
            parent = parent->parent;
        }
        return parent;
    }

    // In-order predecessor, null before the first node.
    static Node* Prev(const Node* node) noexcept
    {
        if (node->left != nullptr) {
            return Rightmost(node->left);
        }
        const Node* child = node;
        Node* parent = node->parent;
        while (parent != nullptr && child == parent->left) {
            child = parent;
            parent = parent->parent;
        }
        return parent;
    }

    // The first node whose key is not less than key, or null.
    Node* LowerBound(const K& key) const noexcept
    {
        Node* result = nullptr;
        Node* node = m_root;
        while (node != nullptr) {
            if (m_less(node->key, key)) {
                node = node->right;
            } else {
                result = node;
                node = node->left;
            }
        }
        return result;
    }

    // The node with this key, or null (the end position).
    Node* Find(const K& key) const noexcept
    {
        Node* node = LowerBound(key);
        if (node != nullptr && !m_less(key, node->key)) {
            return node;
        }
        return nullptr;
    }

    bool Contains(const K& key) const noexcept { return Find(key) != nullptr; }

    // Moves key and value into a new node linked next to hint (the lower
    // bound the caller found; null to search from the root). The caller's key
    // and value are left empty; on failure (0xE0010001) they are untouched.
    [[nodiscard]] OrnCode Insert(K& key, V& value, Node* hint, Node** inserted) noexcept requires(!kIsSet)
    {
        Node* node = NewNode();
        if (node == nullptr) {
            return rc::OutOfMemory;
        }
        KeyTraits::Swap(node->key, key);
        ValueTraits::Swap(node->value, value);
        Link(node, hint);
        if (inserted != nullptr) {
            *inserted = node;
        }
        return rc::Ok;
    }

    // The set's form of the above.
    [[nodiscard]] OrnCode Insert(K& key, Node* hint, Node** inserted) noexcept requires kIsSet
    {
        Node* node = NewNode();
        if (node == nullptr) {
            return rc::OutOfMemory;
        }
        KeyTraits::Swap(node->key, key);
        Link(node, hint);
        if (inserted != nullptr) {
            *inserted = node;
        }
        return rc::Ok;
    }

    // Set insert that checks presence: 0x60010021 and the existing position
    // when the key is there, else 0 and the new position.
    [[nodiscard]] OrnCode Insert(const K& key, Node** position) noexcept requires kIsSet
    {
        Node* bound = LowerBound(key);
        if (bound != nullptr && !m_less(key, bound->key)) {
            if (position != nullptr) {
                *position = bound;
            }
            return rc::AlreadyPresent;
        }
        return InsertCopy(key, OrnNoValue{}, bound, position);
    }

    // Inserts copies of key and value at the position the caller found.
    [[nodiscard]] OrnCode InsertAt(const K& key, const V& value, Node* position, Node** inserted) noexcept
    {
        return InsertCopy(key, value, position, inserted);
    }

    // Removes every entry with this key; 0x6001004C when there is none.
    [[nodiscard]] OrnCode Erase(const K& key) noexcept
    {
        Node* node = Find(key);
        if (node == nullptr) {
            return rc::NotFound;
        }
        while (node != nullptr && !m_less(key, node->key)) {
            Node* next = Next(node);
            Unlink(node);
            DestroyTree(node);
            node = next;
        }
        return rc::Ok;
    }

    // Destroys every node without recursion and without rebalancing.
    void Clear() noexcept
    {
        Node* root = m_root;
        m_root = nullptr;
        m_count = 0;
        if (root != nullptr) {
            DestroyTree(root);
        }
    }

    // Replaces the contents by a copy of source, built in a temporary and
    // exchanged in only when every copy succeeded. Nested maps of the same
    // type (see OrnNestedMapOf) are copied from a work list rather than by
    // recursion: while a copy runs on this thread, the copy of a nested map
    // that a value's Assign asks for is queued and done before the outer
    // copy returns.
    [[nodiscard]] OrnCode Copy(const OrnMap& source) noexcept
    {
        if constexpr (HasNestedMaps()) {
            if (t_pendingCopies != nullptr) {
                Clear();
                return t_pendingCopies->PushBack(PendingCopy{this, &source});
            }
        }
        OrnMap fresh;
        OrnCode code = rc::Ok;
        if constexpr (HasNestedMaps()) {
            OrnVector<PendingCopy> pending;
            t_pendingCopies = &pending;
            code = fresh.CopyEntries(source);
            while (OrnSucceeded(code) && !pending.IsEmpty()) {
                const PendingCopy next = pending[pending.Size() - 1];
                pending.EraseAt(pending.end() - 1);
                code = next.target->CopyEntries(*next.source);
            }
            t_pendingCopies = nullptr;
        } else {
            code = fresh.CopyEntries(source);
        }
        if (OrnFailed(code)) {
            return code;
        }
        Swap(fresh);
        return rc::Ok;
    }

    // Exchanges the keys and values of two entries.
    static void SwapEntry(Node* a, Node* b) noexcept
    {
        KeyTraits::Swap(a->key, b->key);
        ValueTraits::Swap(a->value, b->value);
    }

    // Fills a node by exchanging a key and a value into it.
    static void SwapInEntry(Node* node, K& key, V& value) noexcept
    {
        KeyTraits::Swap(node->key, key);
        ValueTraits::Swap(node->value, value);
    }

private:
    struct PendingCopy {
        OrnMap* target;
        const OrnMap* source;
    };
    // The work list of the copy running on this thread, if any.
    static inline thread_local OrnVector<PendingCopy>* t_pendingCopies = nullptr;

    static constexpr bool HasNestedMaps() noexcept
    {
        return requires(V & v)
        {
            {
                OrnNestedMapOf(v)
                } -> std::same_as<OrnMap*>;
        };
    }

    // Walks the source in key order into this (empty) map: a value is copied
    // onto the entry of the same key when there is one, else a copy of the
    // entry is inserted.
    [[nodiscard]] OrnCode CopyEntries(const OrnMap& source) noexcept
    {
        for (Node* entry = source.First(); entry != nullptr; entry = Next(entry)) {
            Node* bound = LowerBound(entry->key);
            OrnCode code;
            if (bound != nullptr && !m_less(entry->key, bound->key)) {
                code = ValueTraits::Copy(bound->value, entry->value);
            } else {
                code = InsertCopy(entry->key, entry->value, bound, nullptr);
            }
            if (OrnFailed(code)) {
                return code;
            }
        }
        return rc::Ok;
    }

    static Node* Leftmost(Node* node) noexcept
    {
        while (node->left != nullptr) {
            node = node->left;
        }
        return node;
    }
    static Node* Rightmost(Node* node) noexcept
    {
        while (node->right != nullptr) {
            node = node->right;
        }
        return node;
    }
    static bool IsBlack(const Node* node) noexcept { return node == nullptr || node->colour == kOrnBlack; }

    static Node* NewNode() noexcept
    {
        void* block = OrnContainerAllocate(sizeof(Node));
        if (block == nullptr) {
            return nullptr;
        }
        return ::new (block) Node();
    }

    [[nodiscard]] OrnCode InsertCopy(const K& key, const V& value, Node* hint, Node** inserted) noexcept
    {
        Node* node = NewNode();
        if (node == nullptr) {
            return rc::OutOfMemory;
        }
        OrnCode code = KeyTraits::Copy(node->key, key);
        if (OrnSucceeded(code)) {
            code = ValueTraits::Copy(node->value, value);
        }
        if (OrnFailed(code)) {
            DestroyTree(node);
            return code;
        }
        Link(node, hint);
        if (inserted != nullptr) {
            *inserted = node;
        }
        return rc::Ok;
    }

    // Finds the slot (directly before the hint when the order allows it, else
    // by descending from the root), links the node red and rebalances.
    void Link(Node* node, Node* hint) noexcept
    {
        Node* parent = nullptr;
        bool left = false;
        bool placed = false;
        if (hint != nullptr && !m_less(hint->key, node->key)) {
            Node* before = Prev(hint);
            if (before == nullptr || !m_less(node->key, before->key)) {
                if (hint->left != nullptr) {
                    parent = Rightmost(hint->left);
                    left = false;
                } else {
                    parent = hint;
                    left = true;
                }
                placed = true;
            }
        }
        if (!placed) {
            for (Node* at = m_root; at != nullptr; at = left ? at->left : at->right) {
                parent = at;
                left = m_less(node->key, at->key);
            }
        }
        node->parent = parent;
        node->left = nullptr;
        node->right = nullptr;
        node->colour = kOrnRed;
        if (parent == nullptr) {
            m_root = node;
        } else if (left) {
            parent->left = node;
        } else {
            parent->right = node;
        }
        ++m_count;
        RebalanceAfterInsert(node);
    }

    void ReplaceInParent(Node* old, Node* replacement) noexcept
    {
        Node* parent = old->parent;
        if (parent == nullptr) {
            m_root = replacement;
        } else if (parent->left == old) {
            parent->left = replacement;
        } else {
            parent->right = replacement;
        }
    }

    void RotateLeft(Node* x) noexcept
    {
        Node* y = x->right;
        x->right = y->left;
        if (y->left != nullptr) {
            y->left->parent = x;
        }
        y->parent = x->parent;
        ReplaceInParent(x, y);
        y->left = x;
        x->parent = y;
    }

    void RotateRight(Node* x) noexcept
    {
        Node* y = x->left;
        x->left = y->right;
        if (y->right != nullptr) {
            y->right->parent = x;
        }
        y->parent = x->parent;
        ReplaceInParent(x, y);
        y->right = x;
        x->parent = y;
    }

    void RebalanceAfterInsert(Node* node) noexcept
    {
        while (true) {
            Node* parent = node->parent;
            if (parent == nullptr) {
                node->colour = kOrnBlack;
                return;
            }
            if (parent->colour == kOrnBlack) {
                return;
            }
            Node* grand = parent->parent; // a red parent is never the root
            const bool parentIsLeft = grand->left == parent;
            Node* uncle = parentIsLeft ? grand->right : grand->left;
            if (!IsBlack(uncle)) {
                parent->colour = kOrnBlack;
                uncle->colour = kOrnBlack;
                grand->colour = kOrnRed;
                node = grand;
                continue;
            }
            if (parentIsLeft) {
                if (node == parent->right) {
                    RotateLeft(parent);
                    parent = node;
                }
                RotateRight(grand);
            } else {
                if (node == parent->left) {
                    RotateRight(parent);
                    parent = node;
                }
                RotateLeft(grand);
            }
            parent->colour = kOrnBlack;
            grand->colour = kOrnRed;
            return;
        }
    }

    // Node z with two children trades places with its in-order predecessor y
    // by relinking, so that every entry keeps its node; colours are exchanged.
    void TradePlacesWithPredecessor(Node* z) noexcept
    {
        Node* y = Rightmost(z->left);
        Node* zRight = z->right;
        Node* yLeft = y->left;
        if (y == z->left) {
            y->parent = z->parent;
            ReplaceInParent(z, y);
            y->left = z;
            z->parent = y;
        } else {
            Node* yParent = y->parent;
            Node* zLeft = z->left;
            y->parent = z->parent;
            ReplaceInParent(z, y);
            y->left = zLeft;
            zLeft->parent = y;
            z->parent = yParent;
            yParent->right = z;
        }
        y->right = zRight;
        zRight->parent = y;
        z->left = yLeft;
        if (yLeft != nullptr) {
            yLeft->parent = z;
        }
        z->right = nullptr;
        std::swap(y->colour, z->colour);
    }

    // Takes the node out of the tree with the red-black deletion fix-up.
    void Unlink(Node* z) noexcept
    {
        if (z->left != nullptr && z->right != nullptr) {
            TradePlacesWithPredecessor(z);
        }
        Node* child = z->left != nullptr ? z->left : z->right;
        Node* parent = z->parent;
        if (child != nullptr) {
            child->parent = parent;
        }
        ReplaceInParent(z, child);
        if (z->colour == kOrnBlack) {
            RebalanceAfterErase(child, parent);
        }
        z->parent = z->left = z->right = nullptr;
        --m_count;
    }

    void RebalanceAfterErase(Node* x, Node* parent) noexcept
    {
        while (x != m_root && IsBlack(x)) {
            if (x == parent->left) {
                Node* w = parent->right;
                if (w->colour == kOrnRed) {
                    w->colour = kOrnBlack;
                    parent->colour = kOrnRed;
                    RotateLeft(parent);
                    w = parent->right;
                }
                if (IsBlack(w->left) && IsBlack(w->right)) {
                    w->colour = kOrnRed;
                    x = parent;
                    parent = parent->parent;
                } else {
                    if (IsBlack(w->right)) {
                        w->left->colour = kOrnBlack;
                        w->colour = kOrnRed;
                        RotateRight(w);
                        w = parent->right;
                    }
                    w->colour = parent->colour;
                    parent->colour = kOrnBlack;
                    w->right->colour = kOrnBlack;
                    RotateLeft(parent);
                    x = m_root;
                }
            } else {
                Node* w = parent->left;
                if (w->colour == kOrnRed) {
                    w->colour = kOrnBlack;
                    parent->colour = kOrnRed;
                    RotateRight(parent);
                    w = parent->left;
                }
                if (IsBlack(w->left) && IsBlack(w->right)) {
                    w->colour = kOrnRed;
                    x = parent;
                    parent = parent->parent;
                } else {
                    if (IsBlack(w->left)) {
                        w->right->colour = kOrnBlack;
                        w->colour = kOrnRed;
                        RotateLeft(w);
                        w = parent->left;
                    }
                    w->colour = parent->colour;
                    parent->colour = kOrnBlack;
                    w->left->colour = kOrnBlack;
                    RotateRight(parent);
                    x = m_root;
                }
            }
        }
        if (x != nullptr) {
            x->colour = kOrnBlack;
        }
    }

    // Frees a detached tree. Each reached node stands in its parent's left
    // slot (a right child takes its parent's place), so the walk needs no
    // stack. Nested trees of the values are taken out before the value is
    // destroyed and chained through their roots' parent links for later.
    static void DestroyTree(Node* root) noexcept
    {
        Node* pending = nullptr;
        Node* node = root;
        node->parent = nullptr;
        while (node != nullptr) {
            while (node->left != nullptr) {
                node = node->left;
            }
            Node* next;
            if (node->right != nullptr) {
                next = node->right;
                next->parent = node->parent;
            } else {
                next = node->parent;
                if (next != nullptr) {
                    next->left = nullptr;
                }
            }
            if constexpr (requires(V & v) {
                              {
                                  OrnNestedMapOf(v)
                                  } -> std::same_as<OrnMap*>;
                          }) {
                OrnMap* nested = OrnNestedMapOf(node->value);
                if (nested != nullptr && nested->m_root != nullptr) {
                    Node* nestedRoot = nested->m_root;
                    nested->m_root = nullptr;
                    nested->m_count = 0;
                    nestedRoot->parent = pending;
                    pending = nestedRoot;
                }
            }
            node->~Node();
            OrnContainerFree(node);
            if (next == nullptr && pending != nullptr) {
                next = pending;
                pending = pending->parent;
                next->parent = nullptr;
            }
            node = next;
        }
    }

    Node* m_root = nullptr;
    std::size_t m_count = 0;
    [[no_unique_address]] Less m_less{};
};

template <class K, class Less = OrnKeyLess<K>>
using OrnSet = OrnMap<K, OrnNoValue, Less>;
