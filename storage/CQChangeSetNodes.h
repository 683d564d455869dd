// The change set's node kinds and the node look-ups and copies that every
// walk of a change set against the live document shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "document/CQDocNode.h"
#include "document/DocLimits.h"
#include "storage/CQChangeKind.h"

namespace storageops {

constexpr std::uint32_t kSet = static_cast<std::uint32_t>(CQChangeKind::Set);
constexpr std::uint32_t kRemove = static_cast<std::uint32_t>(CQChangeKind::Remove);
constexpr std::uint32_t kUpdate = static_cast<std::uint32_t>(CQChangeKind::Update);
constexpr std::uint32_t kEnsure = static_cast<std::uint32_t>(CQChangeKind::Ensure);
constexpr std::uint32_t kImportedUpdate = static_cast<std::uint32_t>(CQChangeKind::ImportedUpdate);
constexpr std::uint32_t kDescend = static_cast<std::uint32_t>(CQChangeKind::Descend);

constexpr std::size_t kMaxDepth = doclimits::kMaxTreeDepth;

CQDocNode* DocChild(CQDocNode* node, std::u16string_view key);
CQDataNode* DataChild(CQDataNode& node, std::u16string_view key);
const CQDataNode* DataChild(const CQDataNode& node, std::u16string_view key);
// An empty node under the key, replacing what the key held.
CQDataNode& PutEmpty(CQDataNode& parent, std::u16string_view key);
// The subtree mirrored with every node Remove and the document's revisions.
[[nodiscard]] OrnCode CopyDocSubtree(const CQDocNode& node, CQDataNode& out, std::size_t depth);
void PruneRemovals(CQDataNode& node);
void ClearKindsBelow(CQDataNode& node);
// qev/devices/local/apps in the change set and in the document.
[[nodiscard]] OrnCode FindLocalApps(const CQDataNode& change, CQDocNode* root, const CQDataNode** changeApps,
                      CQDocNode** docApps);

} // namespace storageops
