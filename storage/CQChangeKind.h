// How a node of a change set is applied to the document (the node's type).
#pragma once

#include <cstdint>

enum class CQChangeKind : std::uint32_t {
    Set = 0,
    Remove = 1,
    Update = 2,
    Ensure = 3,
    ImportedUpdate = 4,
    Descend = 5,
};
