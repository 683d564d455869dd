// Checks of the red-black invariants of an OrnMap, shared by the map tests.
#pragma once

#include "base/containers/OrnMap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

// Walks the tree: parent links, order, no red node with a red child, the
// same number of black nodes on every path, a black root, and the count.
// Returns an empty text when every invariant holds, else what broke.
template <class Map>
std::string CheckRedBlackInvariants(const Map& map)
{
    using Node = typename Map::Node;
    typename Map::Less less{};
    std::string error;
    std::size_t nodes = 0;
    // Returns the black height of the subtree, or -1 after an error.
    auto walk = [&](auto&& self, const Node* node, const Node* parent) -> int {
        if (node == nullptr) {
            return 1;
        }
        ++nodes;
        if (node->parent != parent) {
            error = "wrong parent link";
            return -1;
        }
        if (node->colour != kOrnRed && node->colour != kOrnBlack) {
            error = "bad colour";
            return -1;
        }
        if (node->colour == kOrnRed && ((node->left != nullptr && node->left->colour == kOrnRed) ||
                                        (node->right != nullptr && node->right->colour == kOrnRed))) {
            error = "red node with a red child";
            return -1;
        }
        if (node->left != nullptr && less(node->key, node->left->key)) {
            error = "left child orders after its parent";
            return -1;
        }
        if (node->right != nullptr && less(node->right->key, node->key)) {
            error = "right child orders before its parent";
            return -1;
        }
        const int left = self(self, node->left, node);
        if (left < 0) {
            return -1;
        }
        const int right = self(self, node->right, node);
        if (right < 0) {
            return -1;
        }
        if (left != right) {
            error = "black heights differ";
            return -1;
        }
        return left + (node->colour == kOrnBlack ? 1 : 0);
    };
    if (map.Root() != nullptr && map.Root()->colour != kOrnBlack) {
        return "red root";
    }
    if (walk(walk, map.Root(), nullptr) < 0) {
        return error;
    }
    if (nodes != map.Count()) {
        return "count " + std::to_string(map.Count()) + " but " + std::to_string(nodes) + " nodes";
    }
    // In-order walk through Next agrees with the order.
    const Node* previous = nullptr;
    for (const Node* n = map.First(); n != nullptr; n = Map::Next(n)) {
        if (previous != nullptr && less(n->key, previous->key)) {
            return "in-order walk out of order";
        }
        previous = n;
    }
    return {};
}
