// Select and Diff walk a pattern or data tree against the live document and
// add to a change set what removes or reproduces it.
#pragma once

#include <cstddef>

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "document/CQDocNode.h"

namespace storageops {

[[nodiscard]] OrnCode SelectNode(const CQDataNode& pattern, CQDocNode* doc, CQDataNode& out, std::size_t depth);
[[nodiscard]] OrnCode DiffNode(const CQDataNode& data, CQDocNode* doc, CQDataNode& out, bool& differs, std::size_t depth);

} // namespace storageops
