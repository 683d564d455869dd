// Merging a change set that carries another copy's revisions: the revisions
// must follow the document's strictly in sequence.
#pragma once

#include <cstddef>

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "document/CQDocNode.h"

namespace storageops {

[[nodiscard]] OrnCode CheckMergeRevisions(const CQDataNode& change, CQDocNode& doc, std::size_t depth);
[[nodiscard]] OrnCode MergeChangeSet(const CQDataNode& change, const CQDocNodeRef& doc, CQDataNode* result, std::size_t depth);

} // namespace storageops
