/*
 * Walks a tree and the live document in step and edits a change set in place, one recursion level
 * per tree level. SelectNode marks what the pattern names for removal, taking subtrees and
 * revisions from the document. DiffNode works against such marks: data equal to the document
 * cancels them, data that differs turns them into Update or Set. A null document node stands for a
 * part the document lacks. After a failure the change set may be half edited.
 */
#include "storage/CQChangeSetSelect.h"

#include "storage/CQChangeSetNodes.h"

namespace storageops {

namespace {

// Looks at direct children only, and answers true when there are none.
bool OnlyRemovalsOrDescents(const CQDataNode& node)
{
    for (const auto& [key, child] : node.children) {
        if (child.type != kRemove && child.type != kDescend) {
            return false;
        }
    }
    return true;
}

} // namespace

OrnCode SelectNode(const CQDataNode& pattern, CQDocNode* doc, CQDataNode& out, std::size_t depth)
{
    if (depth > kMaxDepth) {
        return rc::BadData;
    }
    for (const auto& [key, sub] : pattern.children) {
        OrnCode code = rc::Ok;
        // id gets no entry of its own here. As the pattern's sole child it selects the whole node,
        // so {id} marks the node Remove; in {id, name} it is skipped and only name is walked.
        if (key == u"id") {
            if (pattern.children.size() == 1) {
                out.type = kRemove;
                if (doc != nullptr) {
                    code = CopyDocSubtree(*doc, out, depth);
                }
            }
            if (OrnFailed(code)) {
                return code;
            }
            continue;
        }
        CQDocNode* docChild = DocChild(doc, key);
        CQDataNode* entry = DataChild(out, key);
        if (entry == nullptr) {
            // Built aside and stored only on success. A pattern leaf asks for removal, an inner
            // node merely leads to deeper removals.
            CQDataNode fresh;
            fresh.type = sub.children.empty() ? kRemove : kDescend;
            code = SelectNode(sub, docChild, fresh, depth + 1);
            if (docChild != nullptr) {
                fresh.revision = docChild->revision;
            }
            if (OrnSucceeded(code)) {
                out.children.emplace(key, std::move(fresh));
            }
        } else if (docChild != nullptr) {
            if (entry->type == kUpdate) {
                entry->revision = docChild->revision;
                code = SelectNode(sub, docChild, *entry, depth + 1);
                // If the recursion left nothing but removals, the Update has nothing to write and
                // takes the kind a fresh entry would get. With pattern {a:{}}, a becomes Remove.
                if (OrnSucceeded(code) && OnlyRemovalsOrDescents(*entry)) {
                    entry->type = sub.children.empty() ? kRemove : kDescend;
                }
            } else if (entry->type == kDescend) {
                code = SelectNode(sub, docChild, *entry, depth + 1);
            }
        } else if (entry->type == kUpdate) {
            code = SelectNode(sub, nullptr, *entry, depth + 1);
            // The document has no such node, so an Update without children has nothing left to do.
            // Erasing is harmless to the loop, which iterates the pattern.
            if (OrnSucceeded(code) && entry->children.empty()) {
                out.children.erase(key);
            }
        } else if (entry->type == kSet) {
            code = SelectNode(sub, nullptr, *entry, depth + 1);
            if (sub.children.empty()) {
                entry->type = kRemove;
            }
        } else if (entry->type == kDescend) {
            code = SelectNode(sub, nullptr, *entry, depth + 1);
        }
        if (OrnFailed(code)) {
            return code;
        }
    }
    // A pattern leaf covers everything below it: the document's subtree is mirrored as removals,
    // or pending children are dropped if the document node is empty.
    if (doc != nullptr && pattern.children.empty()) {
        if (doc->children.empty()) {
            out.children.clear();
        } else {
            return CopyDocSubtree(*doc, out, depth);
        }
    }
    return rc::Ok;
}

OrnCode DiffNode(const CQDataNode& data, CQDocNode* doc, CQDataNode& out, bool& differs, std::size_t depth)
{
    if (depth > kMaxDepth) {
        return rc::BadData;
    }
    // True only for something the data has and the document lacks, here or deeper. Nodes that only
    // the document has do not set it.
    differs = doc == nullptr;
    if (data.IsScalar()) {
        out.children.clear();
        // The old value is marked Remove first, then the loop settles the new one: document {"0"}
        // with scalar data {"1"} leaves "0" Remove and "1" Set. The copy also marks the node
        // itself Remove, so its kind is saved and restored.
        if (doc != nullptr) {
            const std::uint32_t kind = out.type;
            const OrnCode code = CopyDocSubtree(*doc, out, depth);
            if (OrnFailed(code)) {
                return code;
            }
            out.type = kind;
        }
    }
    for (const auto& [key, sub] : data.children) {
        bool childDiffers = false;
        OrnCode code = rc::Ok;
        CQDocNode* docChild = DocChild(doc, key);
        CQDataNode* entry = DataChild(out, key);
        if (docChild != nullptr) {
            if (entry != nullptr && entry->type == kUpdate) {
                entry->revision = docChild->revision;
                code = DiffNode(sub, docChild, *entry, childDiffers, depth + 1);
                if (OrnSucceeded(code) && !childDiffers && entry->children.empty()) {
                    out.children.erase(key);
                }
            } else if (entry != nullptr && (entry->type == kRemove || entry->type == kDescend)) {
                code = DiffNode(sub, docChild, *entry, childDiffers, depth + 1);
                if (OrnSucceeded(code)) {
                    // Data for a node that was to be removed: if nothing remains below, removal
                    // and data cancel out; otherwise the node survives as an Update on the
                    // document's revision.
                    if (entry->children.empty()) {
                        out.children.erase(key);
                    } else {
                        entry->type = kUpdate;
                        entry->revision = docChild->revision;
                    }
                }
            } else if (entry == nullptr) {
                CQDataNode fresh;
                fresh.type = kSet;
                code = DiffNode(sub, docChild, fresh, childDiffers, depth + 1);
                if (OrnSucceeded(code) && childDiffers) {
                    fresh.type = kUpdate;
                    fresh.revision = docChild->revision;
                    out.children.emplace(key, std::move(fresh));
                }
            }
        } else {
            if (entry != nullptr) {
                // With no document node there is nothing to remove, so only what is to be written
                // is kept.
                PruneRemovals(*entry);
            } else {
                entry = &PutEmpty(out, key);
            }
            entry->type = kSet;
            code = DiffNode(sub, nullptr, *entry, childDiffers, depth + 1);
        }
        if (OrnFailed(code)) {
            return code;
        }
        if (childDiffers) {
            differs = true;
        }
    }
    return rc::Ok;
}

} // namespace storageops
