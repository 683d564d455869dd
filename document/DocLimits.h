// Nesting limits of the document layer. They agree with each other so that a
// document that can be stored can always be loaded again: a JSON text of at
// most kMaxJsonDepth levels converts into a tree of at most about twice as
// many levels, and every tree operation, the binary writer and the binary
// reader accept the same kMaxTreeDepth.
#pragma once

#include <cstddef>

namespace doclimits {

// Nested arrays and objects in one JSON text; deeper texts are refused.
constexpr std::size_t kMaxJsonDepth = 512;

// Levels below the node an operation starts at (the root is level 0). The
// live tree never grows deeper than this below its root.
constexpr std::size_t kMaxTreeDepth = 2048;

static_assert(kMaxTreeDepth >= 2 * kMaxJsonDepth + 64, "a converted JSON text must fit into the tree");

} // namespace doclimits
