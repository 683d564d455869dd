/*
 * Brings a change set into the live document by adopting the revisions it carries instead of
 * counting up. CheckMergeRevisions only reads and has to pass first, because MergeChangeSet takes
 * over the numbers without comparing them. MergeChangeSet then descends both trees by key, editing
 * live nodes and, if a result tree is given, describing each touched node there before it is
 * altered.
 */
#include "storage/CQChangeSetMerge.h"

#include "base/core/OrnPropagate.h"
#include "storage/CQChangeSetApply.h"
#include "storage/CQChangeSetNodes.h"
#include "storage/StorageCodes.h"

namespace storageops {

namespace {

// Lays the keys and kinds of source over target. Nodes only target has stay, and no revisions are
// copied.
void MergeShape(const CQDataNode& source, CQDataNode& target, std::size_t depth)
{
    if (depth > kMaxDepth) {
        return;
    }
    target.type = source.type;
    for (const auto& [key, sub] : source.children) {
        auto it = target.children.find(key);
        if (it == target.children.end()) {
            it = target.children.emplace(key, CQDataNode{}).first;
        }
        MergeShape(sub, it->second, depth + 1);
    }
}

} // namespace

// Only the direct successor passes: with the document at 4, incoming 5 is accepted, 6 is a gap,
// and 4 or less is already applied. Exempt kinds are skipped with everything below them.
OrnCode CheckMergeRevisions(const CQDataNode& change, CQDocNode& doc, std::size_t depth)
{
    if (depth > kMaxDepth) {
        return rc::BadData;
    }
    for (const auto& [key, sub] : change.children) {
        CQDocNode* docChild = DocChild(&doc, key);
        if (docChild == nullptr || sub.type == kSet || sub.type == kEnsure || sub.type == kImportedUpdate) {
            continue;
        }
        if (sub.revision > docChild->revision + 1) {
            return storagerc::RevisionGap;
        }
        if (sub.revision <= docChild->revision) {
            return storagerc::AlreadyApplied;
        }
        ORN_RETURN_IF_FAILED(CheckMergeRevisions(sub, *docChild, depth + 1));
    }
    return rc::Ok;
}

OrnCode MergeChangeSet(const CQDataNode& change, const CQDocNodeRef& doc, CQDataNode* result, std::size_t depth)
{
    if (depth > kMaxDepth) {
        return rc::BadData;
    }
    for (const auto& [key, sub] : change.children) {
        auto found = doc->children.find(key);
        CQDocNode* docChild = found == doc->children.end() ? nullptr : found->second.Get();
        CQDataNode* entry = nullptr;
        OrnCode code = rc::Ok;
        if (result != nullptr) {
            entry = &PutEmpty(*result, key);
            // The old subtree is mirrored as Remove and the change laid over it, so what
            // disappears stays visible: live children a and b against a set of b and c give a as
            // Remove, b and c with the change's kinds. This has to precede PutDocChild, which
            // replaces the live children.
            if (sub.type == kSet) {
                if (docChild != nullptr) {
                    code = CopyDocSubtree(*docChild, *entry, depth + 1);
                }
                MergeShape(sub, *entry, depth + 1);
            } else if (docChild != nullptr) {
                entry->type = sub.type;
            } else {
                MergeShape(sub, *entry, depth + 1);
            }
        }
        if (OrnFailed(code)) {
            return code;
        }
        // With no live node to merge into, these kinds put their whole subtree. Remove and Descend
        // leave the document alone in that case.
        const bool asSet = sub.type == kSet ||
                           ((sub.type == kUpdate || sub.type == kEnsure || sub.type == kImportedUpdate) &&
                            docChild == nullptr);
        if (asSet) {
            code = PutDocChild(doc, key, sub);
        } else if (docChild != nullptr) {
            // Held by value so that the node outlives its map entry when it is removed below.
            const CQDocNodeRef child = found->second;
            switch (sub.type) {
            case kRemove:
                child->revision = sub.revision;
                code = MergeChangeSet(sub, child, entry, depth + 1);
                // A Remove that lists children takes out the node only if none are left. With live
                // a and b, listing only a for removal keeps the node and b; listing no children
                // drops the whole subtree.
                if (OrnSucceeded(code) && (child->children.empty() || sub.children.empty())) {
                    found = doc->children.find(key);
                    if (found != doc->children.end()) {
                        // The removal always completes; a notice that could
                        // not be queued does not fail the merge.
                        (void)CQDocNode::RemoveChild(doc, found);
                    }
                }
                break;
            case kUpdate:
            case kEnsure:
            case kDescend:
                child->revision = sub.revision;
                code = MergeChangeSet(sub, child, entry, depth + 1);
                break;
            case kImportedUpdate:
                // The live revision stays as it is, in keeping with the check, which does not
                // compare this kind.
                code = MergeChangeSet(sub, child, entry, depth + 1);
                break;
            default:
                break;
            }
        }
        if (OrnFailed(code)) {
            return code;
        }
    }
    return rc::Ok;
}

} // namespace storageops
