/*
 * Helpers shared by applying and merging change sets: lookups by key in live and detached trees,
 * and edits on detached trees that prepare or record a change. The pointers and references they
 * return point into the tree passed in and own nothing.
 */
#include "storage/CQChangeSetNodes.h"

#include "base/core/OrnPropagate.h"

#include <string>

namespace storageops {

CQDocNode* DocChild(CQDocNode* node, std::u16string_view key)
{
    // Accepting null lets a path walk go on after a missing step and test only the end.
    if (node == nullptr) {
        return nullptr;
    }
    const auto it = node->children.find(key);
    return it == node->children.end() ? nullptr : it->second.Get();
}

CQDataNode* DataChild(CQDataNode& node, std::u16string_view key)
{
    const auto it = node.children.find(key);
    return it == node.children.end() ? nullptr : &it->second;
}

const CQDataNode* DataChild(const CQDataNode& node, std::u16string_view key)
{
    const auto it = node.children.find(key);
    return it == node.children.end() ? nullptr : &it->second;
}

// An empty node under the key, replacing what the key held.
CQDataNode& PutEmpty(CQDataNode& parent, std::u16string_view key)
{
    auto it = parent.children.find(key);
    if (it == parent.children.end()) {
        // The key text is copied only when a node has to be added.
        it = parent.children.emplace(std::u16string(key), CQDataNode{}).first;
    } else {
        // The old children go as well, so no earlier record can mix with the new one.
        it->second = CQDataNode{};
    }
    return it->second;
}

// The subtree mirrored with every node Remove and the document's revisions.
OrnCode CopyDocSubtree(const CQDocNode& node, CQDataNode& out, std::size_t depth)
{
    if (depth > kMaxDepth) {
        return rc::BadData;
    }
    out.type = kRemove;
    out.revision = node.revision;
    for (const auto& [key, child] : node.children) {
        ORN_RETURN_IF_FAILED(CopyDocSubtree(*child, PutEmpty(out, key), depth + 1));
    }
    return rc::Ok;
}

// Looks only at the kinds below the given node, not at its own. A matching child goes with its
// whole subtree, even if that holds nodes of other kinds.
void PruneRemovals(CQDataNode& node)
{
    for (auto it = node.children.begin(); it != node.children.end();) {
        if (it->second.type == kRemove || it->second.type == kDescend) {
            // erase returns the next position, so only the other branch advances.
            it = node.children.erase(it);
        } else {
            PruneRemovals(it->second);
            ++it;
        }
    }
}

// The given node keeps its kind, which the caller sets; revisions are not touched.
void ClearKindsBelow(CQDataNode& node)
{
    for (auto& [key, child] : node.children) {
        child.type = kSet;
        ClearKindsBelow(child);
    }
}

// qev/devices/local/apps in the change set and in the document.
OrnCode FindLocalApps(const CQDataNode& change, CQDocNode* root, const CQDataNode** changeApps,
                      CQDocNode** docApps)
{
    const CQDataNode* node = &change;
    CQDocNode* doc = root;
    for (const std::u16string_view key : {u"qev", u"devices", u"local", u"apps"}) {
        // Both trees are walked in step, and a side that lacks a key stays null to the end. If
        // either one is missing, the outputs are not written.
        node = node != nullptr ? DataChild(*node, key) : nullptr;
        doc = DocChild(doc, key);
    }
    if (node == nullptr || doc == nullptr) {
        return rc::BadData;
    }
    *changeApps = node;
    *docApps = doc;
    return rc::Ok;
}

} // namespace storageops
