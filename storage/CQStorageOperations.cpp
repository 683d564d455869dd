#include "storage/CQStorageOperations.h"

#include "base/log/OrnLog.h"
#include "document/DocLimits.h"
#include "storage/CQChangeKind.h"
#include "storage/StorageCodes.h"

#include <new>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{0D8A4C17-5B2E-4F63-A9C1-7E3B6D2F8A95}";

namespace {

constexpr std::uint32_t kSet = static_cast<std::uint32_t>(CQChangeKind::Set);
constexpr std::uint32_t kRemove = static_cast<std::uint32_t>(CQChangeKind::Remove);
constexpr std::uint32_t kUpdate = static_cast<std::uint32_t>(CQChangeKind::Update);
constexpr std::uint32_t kEnsure = static_cast<std::uint32_t>(CQChangeKind::Ensure);
constexpr std::uint32_t kImportedUpdate = static_cast<std::uint32_t>(CQChangeKind::ImportedUpdate);
constexpr std::uint32_t kDescend = static_cast<std::uint32_t>(CQChangeKind::Descend);

constexpr std::size_t kMaxDepth = doclimits::kMaxTreeDepth;

// Holds the store's critical section for one operation.
class StoreLock {
public:
    explicit StoreLock(CQDocStore& store) : m_store(store)
    {
        const OrnCode code = m_store.criticalSection.Enter();
        m_code = code == OrnCodeFromHex(0x80000005) ? rc::BufferTooSmall : code;
    }
    ~StoreLock()
    {
        if (OrnSucceeded(m_code)) {
            m_store.criticalSection.Leave();
        }
    }
    OrnCode Code() const { return m_code; }

private:
    CQDocStore& m_store;
    OrnCode m_code;
};

// Suspends the notifier for one change of the live document.
class NotifierBracket {
public:
    explicit NotifierBracket(CQChangeNotifier* notifier) : m_notifier(notifier)
    {
        if (m_notifier != nullptr && OrnFailed(m_notifier->Suspend())) {
            m_notifier = nullptr;
        }
    }
    ~NotifierBracket()
    {
        if (m_notifier != nullptr) {
            m_notifier->Resume();
        }
    }

private:
    CQChangeNotifier* m_notifier;
};

CQDocNode* DocChild(CQDocNode* node, std::u16string_view key)
{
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
        it = parent.children.emplace(std::u16string(key), CQDataNode{}).first;
    } else {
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
        const OrnCode code = CopyDocSubtree(*child, PutEmpty(out, key), depth + 1);
        if (OrnFailed(code)) {
            return code;
        }
    }
    return rc::Ok;
}

void PruneRemovals(CQDataNode& node)
{
    for (auto it = node.children.begin(); it != node.children.end();) {
        if (it->second.type == kRemove || it->second.type == kDescend) {
            it = node.children.erase(it);
        } else {
            PruneRemovals(it->second);
            ++it;
        }
    }
}

void ClearKindsBelow(CQDataNode& node)
{
    for (auto& [key, child] : node.children) {
        child.type = kSet;
        ClearKindsBelow(child);
    }
}

bool OnlyRemovalsOrDescents(const CQDataNode& node)
{
    for (const auto& [key, child] : node.children) {
        if (child.type != kRemove && child.type != kDescend) {
            return false;
        }
    }
    return true;
}

OrnCode SelectNode(const CQDataNode& pattern, CQDocNode* doc, CQDataNode& out, std::size_t depth)
{
    if (depth > kMaxDepth) {
        return rc::BadData;
    }
    for (const auto& [key, sub] : pattern.children) {
        OrnCode code = rc::Ok;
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
                if (OrnSucceeded(code) && OnlyRemovalsOrDescents(*entry)) {
                    entry->type = sub.children.empty() ? kRemove : kDescend;
                }
            } else if (entry->type == kDescend) {
                code = SelectNode(sub, docChild, *entry, depth + 1);
            }
        } else if (entry->type == kUpdate) {
            code = SelectNode(sub, nullptr, *entry, depth + 1);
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
    differs = doc == nullptr;
    if (data.IsScalar()) {
        out.children.clear();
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

// A new live node filled from the tree (children, kinds and revisions) put
// under the key; an existing child keeps its identity and takes the subtree.
OrnCode PutDocChild(const CQDocNodeRef& parent, std::u16string_view key, const CQDataNode& source,
                    CQDocNode** child = nullptr)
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
        if (OrnSucceeded(code) && child != nullptr) {
            *child = position->second.Get();
        }
    }
    return code;
}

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

OrnCode ApplyChangeSet(const CQDataNode& change, CQDataNode& result, const CQDocNodeRef& doc, bool& changed,
                       std::uint64_t importMode, OrnLogger* logger, std::size_t depth)
{
    changed = false;
    if (depth > kMaxDepth) {
        return rc::BadData;
    }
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
                entry.revision = child->revision + 1;
                recorded = true;
            }
            if (recorded) {
                CQDocNode::RemoveAllChildren(doc);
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
            if (revision == 1 && docChild != nullptr) {
                revision = docChild->revision + 1;
            }
            CQDataNode copy;
            code = copy.CopyFrom(sub);
            if (OrnFailed(code)) {
                break;
            }
            PruneRemovals(copy);
            CQDocNode* placed = nullptr;
            code = PutDocChild(doc, key, copy, &placed);
            if (OrnFailed(code)) {
                break;
            }
            placed->revision = revision;
            copy.revision = revision;
            ClearKindsBelow(copy);
            PutEmpty(result, key) = std::move(copy);
            changed = true;
            break;
        }
        case kRemove:
            if (docChild != nullptr) {
                docChild->revision += 1;
                CQDataNode& entry = PutEmpty(result, key);
                entry.type = kRemove;
                entry.revision = docChild->revision;
                changed = true;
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
                CQDataNode fresh;
                bool below = false;
                code = ApplyChangeSet(sub, fresh, found->second, below, importMode, logger, depth + 1);
                if (OrnSucceeded(code) && below) {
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
        const OrnCode code = CheckRevisions(sub, *docChild, logger, depth + 1);
        if (OrnFailed(code)) {
            return code;
        }
    }
    return rc::Ok;
}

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
        const OrnCode code = CheckMergeRevisions(sub, *docChild, depth + 1);
        if (OrnFailed(code)) {
            return code;
        }
    }
    return rc::Ok;
}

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
        const bool asSet = sub.type == kSet ||
                           ((sub.type == kUpdate || sub.type == kEnsure || sub.type == kImportedUpdate) &&
                            docChild == nullptr);
        if (asSet) {
            code = PutDocChild(doc, key, sub);
        } else if (docChild != nullptr) {
            const CQDocNodeRef child = found->second;
            switch (sub.type) {
            case kRemove:
                child->revision = sub.revision;
                code = MergeChangeSet(sub, child, entry, depth + 1);
                if (OrnSucceeded(code) && (child->children.empty() || sub.children.empty())) {
                    found = doc->children.find(key);
                    if (found != doc->children.end()) {
                        CQDocNode::RemoveChild(doc, found);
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

// qev/devices/local/apps in the change set and in the document.
OrnCode FindLocalApps(const CQDataNode& change, CQDocNode* root, const CQDataNode** changeApps,
                      CQDocNode** docApps)
{
    const CQDataNode* node = &change;
    CQDocNode* doc = root;
    for (const std::u16string_view key : {u"qev", u"devices", u"local", u"apps"}) {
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

struct ValidationContext {
    IQEntryValidator* validator;
    std::uint64_t importMode;
    OrnLogger* logger;
    // Set when the validator refuses the change as a whole (its budget for
    // the change is spent): the walk stops and nothing is applied.
    OrnCode refusal = rc::Ok;
};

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
                const bool childLocal = entry.isDevice != 0 && childKey == u"local";
                if (OrnFailed(ValidateByStructure(DocChild(doc, childKey), entry.children, sub, childLocal, context,
                                                  depth + 1))) {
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
                auto present = doc != nullptr ? doc->children.find(appKey) : CQDocNodeMap::iterator{};
                if (doc != nullptr && present != doc->children.end()) {
                    code = CQDocNode::CopyChildrenFromNode(scratch, present->second);
                    if (OrnFailed(code)) {
                        return code;
                    }
                }
                CQDataNode scratchResult;
                bool changed = false;
                code = ApplyChangeSet(sub, scratchResult, scratch, changed, context.importMode, context.logger,
                                      depth + 1);
                if (OrnFailed(code)) {
                    ORN_LOG_ERROR(context.logger, appKey, OrnLogResult{code});
                    valid = false;
                    continue;
                }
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

// A scalar member: the node `key` with one child keyed by the value.
void PutScalar(CQDataNode& parent, std::u16string_view key, std::u16string_view value)
{
    CQDataNode& node = PutEmpty(parent, key);
    node.type = kSet;
    PutEmpty(node, value).type = kSet;
}

CQDataNode& PutNode(CQDataNode& parent, std::u16string_view key)
{
    CQDataNode& node = PutEmpty(parent, key);
    node.type = kSet;
    return node;
}

} // namespace

CQStorageOperations::CQStorageOperations(CQDocStore* store, CQChangeNotifier* notifier, OrnLogger* logger,
                                         CQStorageOperationsFactory* factory)
    : m_store(store), m_notifier(notifier), m_logger(logger), m_factory(factory)
{
    if (m_factory == nullptr) {
        m_factoryRef = CQFactorySingleton<CQStorageOperationsFactory>::Instance();
        m_factory = m_factoryRef.Get();
    }
    if (m_store == nullptr || m_factory == nullptr) {
        m_status = rc::BadArgument;
    }
}

CQStorageOperations::~CQStorageOperations() = default;

OrnCode CQStorageOperations::Select(const CQDataNode& pattern, CQDataNode& changeSet)
{
    StoreLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    OrnCode code;
    try {
        code = SelectNode(pattern, m_store->root.Get(), changeSet, 0);
    } catch (const std::bad_alloc&) {
        code = rc::OutOfMemory;
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQStorageOperations::Diff(const CQDataNode& data, CQDataNode& changeSet)
{
    StoreLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    OrnCode code;
    try {
        bool differs = false;
        code = DiffNode(data, m_store->root.Get(), changeSet, differs, 0);
    } catch (const std::bad_alloc&) {
        code = rc::OutOfMemory;
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQStorageOperations::GetSubtree(CQDataNode& out, bool appOnly, const char16_t* device, const char16_t* app)
{
    ORN_LOG_VERBOSE(m_logger, appOnly, device != nullptr ? device : u"", app != nullptr ? app : u"");
    StoreLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    OrnCode code = rc::Ok;
    try {
        if (!appOnly) {
            code = CQDocNode::ToDataNode(out, m_store->root);
            if (OrnSucceeded(code)) {
                ClearKindsBelow(out);
            }
        } else {
            out.children.clear();
            out.type = kEnsure;
            CQDocNode* doc = m_store->root.Get();
            CQDataNode* level = &out;
            const std::u16string_view deviceKey = device != nullptr ? device : u"";
            const std::u16string_view appKey = app != nullptr ? app : u"";
            const std::u16string_view path[] = {u"qev", u"devices", deviceKey, u"apps"};
            for (std::size_t i = 0; i < 4 && OrnSucceeded(code); ++i) {
                doc = DocChild(doc, path[i]);
                if (doc == nullptr) {
                    code = i == 2 ? rc::BadArgument : rc::BadData;
                    break;
                }
                CQDataNode& next = PutEmpty(*level, path[i]);
                next.type = kEnsure;
                next.revision = doc->revision;
                level = &next;
            }
            if (OrnSucceeded(code)) {
                const auto found = doc->children.find(appKey);
                if (found == doc->children.end()) {
                    code = rc::BadArgument;
                } else {
                    CQDataNode& appNode = PutEmpty(*level, appKey);
                    code = CQDocNode::ToDataNode(appNode, found->second);
                    appNode.type = kSet;
                    appNode.revision = found->second->revision;
                    ClearKindsBelow(appNode);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        code = rc::OutOfMemory;
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQStorageOperations::Insert(const CQDataNode& changeSet, CQDataNode& result, std::uint64_t importMode,
                                    bool appsOnly)
{
    if (m_notifier == nullptr) {
        return rc::BadArgument;
    }
    StoreLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    try {
        OrnCode code;
        if (appsOnly) {
            const CQDataNode* changeApps = nullptr;
            CQDocNode* docApps = nullptr;
            code = FindLocalApps(changeSet, m_store->root.Get(), &changeApps, &docApps);
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{code});
                return code;
            }
            code = CheckRevisions(*changeApps, *docApps, m_logger, 0);
        } else {
            code = CheckRevisions(changeSet, *m_store->root, m_logger, 0);
        }
        if (OrnFailed(code)) {
            return code;
        }
        CQDataNode copy;
        code = copy.CopyFrom(changeSet);
        if (OrnFailed(code)) {
            return code;
        }
        if (m_validator == nullptr) {
            IQEntryValidator* validator = nullptr;
            code = m_factory->CreateValidator(&validator);
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{code});
                return code;
            }
            m_validator.reset(validator);
        }
        OrnCode validation = rc::Ok;
        const CQEntryStructureMap& structure = m_validator->GetStructureInfo();
        if (!structure.empty()) {
            ValidationContext context{m_validator.get(), importMode, m_logger};
            code = m_validator->BeginChange();
            if (OrnSucceeded(code)) {
                validation = ValidateByStructure(m_store->root.Get(), structure, copy, false, context, 0);
                code = context.refusal;
            }
            if (OrnFailed(code)) {
                // Refused as a whole: nothing of the change is applied.
                ORN_LOG_ERROR(m_logger, OrnLogResult{code});
                return code;
            }
        }
        bool changed = false;
        {
            NotifierBracket bracket(m_notifier);
            code = ApplyChangeSet(copy, result, m_store->root, changed, importMode, m_logger, 0);
        }
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
            return code;
        }
        return validation;
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
}

OrnCode CQStorageOperations::Merge(const CQDataNode& changeSet, bool appsOnly, CQDataNode* result)
{
    if (m_notifier == nullptr) {
        return rc::BadArgument;
    }
    StoreLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    try {
        OrnCode code;
        if (appsOnly) {
            const CQDataNode* changeApps = nullptr;
            CQDocNode* docApps = nullptr;
            code = FindLocalApps(changeSet, m_store->root.Get(), &changeApps, &docApps);
            if (OrnSucceeded(code)) {
                code = CheckMergeRevisions(*changeApps, *docApps, 0);
            }
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{code});
                return code;
            }
        } else {
            code = CheckMergeRevisions(changeSet, *m_store->root, 0);
            if (code == storagerc::AlreadyApplied) {
                ORN_LOG_WARNING(m_logger, OrnLogResult{code});
                return code;
            }
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{code});
                return code;
            }
        }
        NotifierBracket bracket(m_notifier);
        code = MergeChangeSet(changeSet, m_store->root, result, 0);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        }
        return code;
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
}

OrnCode CQStorageOperations::BuildDefault(CQDataNode& qev)
{
    std::u16string host;
    const OrnCode code = m_factory->GetHostName(host);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    PutScalar(qev, u"id", u"qev");
    CQDataNode& local = PutNode(PutNode(qev, u"devices"), u"local");
    PutScalar(local, u"id", u"local");
    PutNode(local, u"apps");
    CQDataNode& shared = PutNode(PutNode(local, u"shared_data"), u"shared_data");
    PutScalar(shared, u"id", u"shared_data");
    PutScalar(shared, u"name", host);
    PutScalar(shared, u"device_type", u"laptop");
    CQDataNode& localData = PutNode(PutNode(local, u"local_data"), u"local_data");
    PutScalar(localData, u"id", u"local_data");
    PutScalar(localData, u"admin", u"false");
    PutScalar(localData, u"linked", u"false");
    PutScalar(localData, u"name", host);
    PutScalar(localData, u"device_type", u"laptop");
    return rc::Ok;
}

OrnCode CQStorageOperations::Reset(CQDataNode* tree)
{
    try {
        if (tree != nullptr) {
            tree->children.clear();
            return BuildDefault(PutNode(*tree, u"qev"));
        }
        CQDataNode qev;
        qev.type = kSet;
        StoreLock lock(*m_store);
        if (OrnFailed(lock.Code())) {
            return lock.Code();
        }
        CQDocNode::RemoveAllChildren(m_store->root);
        CQDocNodeRef fresh;
        OrnCode code = CQDocNode::Create(fresh);
        CQDocNodeMap::iterator position;
        if (OrnSucceeded(code)) {
            code = CQDocNode::SetChildByName(m_store->root, u"qev", fresh, &position);
        }
        if (OrnSucceeded(code)) {
            code = BuildDefault(qev);
        }
        if (OrnSucceeded(code)) {
            code = CQDocNode::CopyChildrenFromDataNode(position->second, qev);
        }
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        }
        return code;
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}
