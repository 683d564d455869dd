// Applying a change set to the live document after its revisions are
// checked; the result records what actually changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "document/CQDocNode.h"
#include "platform/framework/log/OrnLogger.h"

namespace storageops {

// A new live node filled from the tree (children, kinds and revisions) put
// under the key; an existing child keeps its identity and takes the subtree.
[[nodiscard]] OrnCode PutDocChild(const CQDocNodeRef& parent, std::u16string_view key, const CQDataNode& source,
                    CQDocNode** child = nullptr);
[[nodiscard]] OrnCode ApplyChangeSet(const CQDataNode& change, CQDataNode& result, const CQDocNodeRef& doc, bool& changed,
                       std::uint64_t importMode, OrnLogger* logger, std::size_t depth);
[[nodiscard]] OrnCode CheckRevisions(const CQDataNode& change, CQDocNode& doc, OrnLogger* logger, std::size_t depth);

} // namespace storageops
