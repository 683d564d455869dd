/*
 * Checks a change's application data by walking the entry structure, the change and the document
 * side by side. At an Apps level each application's change is tried on a scratch node, so the
 * validator sees the resulting content and not just the change. Rejections below AnyKey, Apps and
 * OptionalKey levels are gathered in a flag and the siblings are still checked. A refusal recorded
 * in the shared context ends the whole walk instead.
 */
#include "storage/CQChangeSetValidation.h"

#include "base/log/OrnLog.h"
#include "storage/CQChangeSetApply.h"
#include "storage/CQChangeSetNodes.h"

static constexpr char16_t kOrnLogFileId[] = u"{5A7D2E90-C64B-4B13-8F2A-1E9B07D4C6F5}";

namespace storageops {

OrnCode ValidateByStructure(CQDocNode* doc, const CQEntryStructureMap& structure, CQDataNode& change,
                            bool local, ValidationContext& context, std::size_t depth)
{
    if (depth > kMaxDepth) {
        return rc::BadData;
    }
    bool valid = true;
    for (const auto& [key, entry] : structure) {
        switch (entry.kind) {
        case CQEntryStructureKind::SingleKey: {
            // The document must hold this key and no other. With document {a}, a change to b alone
            // is rejected, while an empty change passes.
            if (doc == nullptr || doc->children.size() != 1 || DocChild(doc, key) == nullptr) {
                return rc::DataPartlyRejected;
            }
            CQDataNode* sub = DataChild(change, key);
            if (sub != nullptr) {
                const OrnCode code =
                    ValidateByStructure(DocChild(doc, key), entry.children, *sub, local, context, depth + 1);
                if (OrnFailed(code)) {
                    return code;
                }
            } else if (!change.children.empty()) {
                return rc::DataPartlyRejected;
            }
            break;
        }
        case CQEntryStructureKind::AnyKey:
            for (auto& [childKey, sub] : change.children) {
                // Every AnyKey level sets the flag anew: it is true only below the child "local"
                // of a device level. SingleKey and OptionalKey hand it down unchanged until Apps
                // gives it to the validator.
                const bool childLocal = entry.isDevice != 0 && childKey == u"local";
                if (OrnFailed(ValidateByStructure(DocChild(doc, childKey), entry.children, sub, childLocal, context,
                                                  depth + 1))) {
                    // The return code alone does not tell a rejected entry from a refused change;
                    // context.refusal does. Without a refusal, any failure below just counts as a
                    // rejection.
                    if (OrnFailed(context.refusal)) {
                        return context.refusal;
                    }
                    valid = false;
                }
            }
            break;
        case CQEntryStructureKind::Apps:
            for (auto& [appKey, sub] : change.children) {
                CQDocNodeRef scratch;
                OrnCode code = CQDocNode::Create(scratch);
                if (OrnFailed(code)) {
                    return code;
                }
                // For a null doc the iterator is a mere placeholder; the condition below tests doc
                // first, so it is never compared or dereferenced.
                auto present = doc != nullptr ? doc->children.find(appKey) : CQDocNodeMap::iterator{};
                if (doc != nullptr && present != doc->children.end()) {
                    code = CQDocNode::CopyChildrenFromNode(scratch, present->second);
                    if (OrnFailed(code)) {
                        return code;
                    }
                }
                CQDataNode scratchResult;
                bool changed = false;
                // Runs on the scratch node, which starts with the application's present children
                // or empty for a new one. A change that cannot be applied rejects this application
                // only, and the loop goes on.
                code = ApplyChangeSet(sub, scratchResult, scratch, changed, context.importMode, context.logger,
                                      depth + 1);
                if (OrnFailed(code)) {
                    ORN_LOG_ERROR(context.logger, appKey, OrnLogResult{code});
                    valid = false;
                    continue;
                }
                // The application is removed entirely, so there is no content to validate.
                if (sub.type == kRemove && scratch->children.empty()) {
                    continue;
                }
                CQDocNode* appNode = scratch.Get();
                if (OrnFailed(context.validator->ValidateEntry(&appNode, local, sub))) {
                    // The rest of the change is not worth validating once
                    // the change's budget is spent: it is refused anyway.
                    context.refusal = context.validator->ChangeStatus();
                    if (OrnFailed(context.refusal)) {
                        return context.refusal;
                    }
                    valid = false;
                }
            }
            break;
        case CQEntryStructureKind::OptionalKey: {
            CQDataNode* sub = DataChild(change, key);
            if (sub != nullptr &&
                OrnFailed(ValidateByStructure(DocChild(doc, key), entry.children, *sub, local, context, depth + 1))) {
                if (OrnFailed(context.refusal)) {
                    return context.refusal;
                }
                valid = false;
            }
            break;
        }
        default:
            break;
        }
    }
    return valid ? rc::Ok : rc::DataPartlyRejected;
}

} // namespace storageops
