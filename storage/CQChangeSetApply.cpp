/*
 * Walks a change tree and the live document side by side, matching children by key, and edits the
 * live nodes while the result tree collects what was done and the new revisions. ApplyChangeSet
 * calls itself for nodes that exist on both sides, uses PutDocChild for subtrees that are new or
 * replaced, and RecordRemovedSubtree for those that go. CheckRevisions only reads; ApplyChangeSet
 * does not call it, so the caller must run it first. A failure ends the walk but does not undo the
 * siblings already applied.
 */
#include "storage/CQChangeSetApply.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "storage/CQChangeSetNodes.h"
#include "storage/StorageCodes.h"

static constexpr char16_t kOrnLogFileId[] = u"{8E4B1C72-3A9D-4F06-B5E1-D27C6A90F3B8}";

namespace storageops {

namespace {

// Handles the descendants only; the caller records the top node. Each live descendant is raised by
// one and recorded with that number, so a child at revision 4 appears as Remove 5. It reads the
// live children and so must run before they are taken out.
void RecordRemovedSubtree(CQDocNode& node, CQDataNode& out, std::size_t depth)
{
    if (depth > kMaxDepth) {
        return; // the live tree is never deeper
    }
    for (auto& [key, child] : node.children) {
        child->revision += 1;
        CQDataNode& entry = PutEmpty(out, key);
        entry.type = kRemove;
        entry.revision = child->revision;
        RecordRemovedSubtree(*child, entry, depth + 1);
    }
}

} // namespace

// The new subtree is completed while still detached, so a failed creation or copy leaves the
// parent untouched.
OrnCode PutDocChild(const CQDocNodeRef& parent, std::u16string_view key, const CQDataNode& source,
                    CQDocNode** child)
{
    CQDocNodeRef fresh;
    OrnCode code = CQDocNode::Create(fresh);
    if (OrnSucceeded(code)) {
        code = CQDocNode::CopyChildrenFromDataNode(fresh, source);
    }
    if (OrnSucceeded(code)) {
        fresh->type = source.type;
        fresh->revision = source.revision;
        CQDocNodeMap::iterator position;
        code = CQDocNode::SetChild(parent, key, fresh, &position);
        // Taken from the map entry, not from fresh: a child that was already there keeps its own
        // node.
        if (OrnSucceeded(code) && child != nullptr) {
            *child = position->second.Get();
        }
    }
    return code;
}

// Sets changed when something at or below this level was applied; the levels above use it to
// decide whether their own revision moves.
OrnCode ApplyChangeSet(const CQDataNode& change, CQDataNode& result, const CQDocNodeRef& doc, bool& changed,
                       std::uint64_t importMode, OrnLogger* logger, std::size_t depth)
{
    changed = false;
    if (depth > kMaxDepth) {
        return rc::BadData;
    }
    // A change with one childless Set or Update child is taken as a single value, held as the key
    // itself, so every other live child has to go. With "10" in the document and "12" in the
    // change, "10" is recorded as Remove and the loop below puts "12".
    if (change.children.size() == 1) {
        const auto& [valueKey, value] = *change.children.begin();
        if (value.children.empty() && (value.type == kSet || value.type == kUpdate)) {
            bool recorded = false;
            for (auto& [key, child] : doc->children) {
                if (key == valueKey) {
                    continue;
                }
                CQDataNode& entry = PutEmpty(result, key);
                entry.type = kRemove;
                entry.revision = child->revision;
                RecordRemovedSubtree(*child, entry, depth + 1);
                // Only the record gets the raised number here; the live child is about to be
                // dropped.
                entry.revision = child->revision + 1;
                recorded = true;
            }
            if (recorded) {
                // This also drops the live node of the value itself, if there was one. The loop
                // below then finds nothing under the key, puts the value anew and so sets changed.
                const OrnCode removed = CQDocNode::RemoveAllChildren(doc);
                if (OrnFailed(removed)) {
                    // The children are gone; only a notice could not be queued.
                    ORN_LOG_ERROR(logger, OrnLogResult{removed});
                }
            }
        }
    }
    for (const auto& [key, sub] : change.children) {
        OrnCode code = rc::Ok;
        auto found = doc->children.find(key);
        CQDocNode* docChild = found == doc->children.end() ? nullptr : found->second.Get();
        switch (sub.type) {
        case kSet: {
            std::uint64_t revision = sub.revision;
            // Revision 1 on an existing node means the next number after the document's: live 6
            // and incoming 1 give 7, while incoming 9 stays 9. A new node keeps its 1.
            if (revision == 1 && docChild != nullptr) {
                revision = docChild->revision + 1;
            }
            CQDataNode copy;
            code = copy.CopyFrom(sub);
            if (OrnFailed(code)) {
                break;
            }
            // Remove and Descend nodes act on existing children; left in a subtree that is put as
            // a whole, they would become live nodes.
            PruneRemovals(copy);
            CQDocNode* placed = nullptr;
            code = PutDocChild(doc, key, copy, &placed);
            if (OrnFailed(code)) {
                break;
            }
            placed->revision = revision;
            copy.revision = revision;
            // Done after PutDocChild, so the live nodes keep the kinds they came with and only the
            // record reports them as Set.
            ClearKindsBelow(copy);
            PutEmpty(result, key) = std::move(copy);
            changed = true;
            break;
        }
        case kRemove:
            // Removing an absent node is no error and leaves no record.
            if (docChild != nullptr) {
                docChild->revision += 1;
                CQDataNode& entry = PutEmpty(result, key);
                entry.type = kRemove;
                entry.revision = docChild->revision;
                changed = true;
                // Must come before RemoveChild, while the subtree still hangs in the document.
                RecordRemovedSubtree(*docChild, entry, depth + 1);
                code = CQDocNode::RemoveChild(doc, found);
                if (OrnFailed(code)) {
                    // The node is gone; only a notice could not be queued.
                    ORN_LOG_ERROR(logger, key, OrnLogResult{code});
                    code = rc::Ok;
                }
            }
            break;
        case kUpdate:
            // An update of an absent node creates it with the change's own revision and is
            // reported as Set.
            if (docChild == nullptr) {
                CQDataNode copy;
                code = copy.CopyFrom(sub);
                if (OrnFailed(code)) {
                    break;
                }
                PruneRemovals(copy);
                code = PutDocChild(doc, key, copy);
                if (OrnFailed(code)) {
                    break;
                }
                copy.type = kSet;
                ClearKindsBelow(copy);
                PutEmpty(result, key) = std::move(copy);
                changed = true;
            } else {
                // Collected apart from the result, so an update that changes nothing below leaves
                // neither a record nor a new revision.
                CQDataNode fresh;
                bool below = false;
                code = ApplyChangeSet(sub, fresh, found->second, below, importMode, logger, depth + 1);
                if (OrnSucceeded(code) && below) {
                    // With mode 0 each node on the path to a change goes up by one: a change in
                    // a/b/c raises a and b. In other modes the live revision stays, and mode 1
                    // marks the record as imported.
                    if (importMode == 0) {
                        docChild->revision += 1;
                    }
                    fresh.revision = docChild->revision;
                    fresh.type = importMode == 1 ? kImportedUpdate : kUpdate;
                    PutEmpty(result, key) = std::move(fresh);
                    changed = true;
                }
            }
            break;
        case kEnsure:
            if (docChild == nullptr) {
                CQDataNode copy;
                code = copy.CopyFrom(sub);
                if (OrnFailed(code)) {
                    break;
                }
                code = PutDocChild(doc, key, sub);
                if (OrnFailed(code)) {
                    break;
                }
                copy.type = kEnsure;
                PutEmpty(result, key) = std::move(copy);
                changed = true;
            } else {
                // The revision is only ever raised to the change's: live 5 and incoming 8 give 8,
                // incoming 3 leaves 5. Unlike an update, the node is recorded even if nothing
                // below it changes.
                if (sub.revision > docChild->revision) {
                    docChild->revision = sub.revision;
                }
                CQDataNode& entry = PutEmpty(result, key);
                entry.type = kEnsure;
                entry.revision = docChild->revision;
                bool below = false;
                code = ApplyChangeSet(sub, entry, found->second, below, importMode, logger, depth + 1);
                changed = true;
            }
            break;
        case kDescend:
            // Descend is only a way down to deeper changes: it does not create a missing node, and
            // it raises the revision in every import mode.
            if (docChild != nullptr) {
                CQDataNode fresh;
                bool below = false;
                code = ApplyChangeSet(sub, fresh, found->second, below, importMode, logger, depth + 1);
                if (OrnSucceeded(code) && below) {
                    docChild->revision += 1;
                    fresh.revision = docChild->revision;
                    fresh.type = kDescend;
                    PutEmpty(result, key) = std::move(fresh);
                    changed = true;
                }
            }
            break;
        default:
            break;
        }
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(logger, key, OrnLogResult{code});
            return code;
        }
    }
    return rc::Ok;
}

// The document may not be behind the change: live 4 against incoming 5 is a gap, live 5 is
// accepted. Set, Ensure and ImportedUpdate nodes are exempt themselves, but their children are
// still checked. A node absent from the document is skipped with its subtree.
OrnCode CheckRevisions(const CQDataNode& change, CQDocNode& doc, OrnLogger* logger, std::size_t depth)
{
    if (depth > kMaxDepth) {
        return rc::BadData;
    }
    for (const auto& [key, sub] : change.children) {
        CQDocNode* docChild = DocChild(&doc, key);
        if (docChild == nullptr) {
            continue;
        }
        if (sub.type != kSet && sub.type != kEnsure && sub.type != kImportedUpdate &&
            docChild->revision < sub.revision) {
            ORN_LOG_ERROR(logger, key, OrnLogNumber64{sub.revision}, OrnLogNumber64{docChild->revision});
            return storagerc::RevisionGap;
        }
        ORN_RETURN_IF_FAILED(CheckRevisions(sub, *docChild, logger, depth + 1));
    }
    return rc::Ok;
}

} // namespace storageops
