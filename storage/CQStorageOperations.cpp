/*
 * Runs the operations on the live document, holding the store's critical section while they touch
 * it. Select, Diff and GetSubtree walk from the root and fill a detached tree. Insert and Merge
 * require a notifier, compare revisions, and only then change the document with the notifier
 * suspended; Insert also validates a copy of the change first. Reset replaces the content with the
 * tree that BuildDefault makes. Besides the document, the calls share the validator, which Insert
 * creates on first need and keeps.
 */
#include "storage/CQStorageOperations.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "platform/sys/OrnStringRef.h"
#include "storage/CQChangeSetApply.h"
#include "storage/CQChangeSetMerge.h"
#include "storage/CQChangeSetNodes.h"
#include "storage/CQChangeSetSelect.h"
#include "storage/CQChangeSetValidation.h"
#include "storage/CQStorageOperationGuards.h"
#include "storage/StorageCodes.h"

#include <new>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{0D8A4C17-5B2E-4F63-A9C1-7E3B6D2F8A95}";

using namespace storageops;

namespace {

// A scalar member: the node `key` with one child keyed by the value.
void PutScalar(CQDataNode& parent, std::u16string_view key, std::u16string_view value)
{
    // The value is stored as a key, not as a payload: PutScalar(qev, "id", "qev") gives
    // qev/id/qev, with both new nodes of kind kSet.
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
    // The operations use m_store and m_factory without checking them, so none may be called while
    // m_status holds a failure.
    if (m_store == nullptr || m_factory == nullptr) {
        m_status = rc::BadArgument;
    }
}

CQStorageOperations::~CQStorageOperations() = default;

OrnCode CQStorageOperations::Select(const CQDataNode& pattern, CQDataNode& changeSet)
{
    // The guard lives until the function returns, so the walk, the catch and the logging all run
    // inside the critical section. Its code is tested first because a failed Enter means the
    // document must not be read.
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
        // DiffNode needs somewhere to report a difference, but the flag is dropped here; the
        // caller learns the outcome from changeSet alone.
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

// Without appOnly the whole document is copied and device and app are only logged. With it the
// output is a single branch, qev/devices/<device>/apps/<app>, with no siblings on the way and the
// full application subtree at the end.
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
            const std::u16string_view deviceKey = OrnView(device);
            const std::u16string_view appKey = OrnView(app);
            const std::u16string_view path[] = {u"qev", u"devices", deviceKey, u"apps"};
            // doc and level go down in step, one in the document and one in the output. After four
            // successful turns both stand on the apps node, where the application is looked up.
            for (std::size_t i = 0; i < 4 && OrnSucceeded(code); ++i) {
                doc = DocChild(doc, path[i]);
                if (doc == nullptr) {
                    // Index 2 is the device key, which came from the caller, so its absence is a
                    // bad argument, as is an unknown application below. The other three names are
                    // fixed, so a missing one means the document lacks its basic shape.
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
                    // Kind and revision are set after the copy so that these are the values that
                    // stay. They are also set when the copy failed; code still carries that
                    // failure out.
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

// The order matters: revisions and structure are checked before the document is touched, and all
// of it happens under one lock, so the document checked is the one changed. A failure code does
// not by itself mean that nothing was applied, because the validation result is returned after the
// change has gone in.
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
            // appsOnly narrows the revision check to the local applications; the copy, the
            // validation and the change below still take the whole change set.
            ORN_RETURN_IF_FAILED_LOG(m_logger, FindLocalApps(changeSet, m_store->root.Get(), &changeApps, &docApps));
            code = CheckRevisions(*changeApps, *docApps, m_logger, 0);
        } else {
            code = CheckRevisions(changeSet, *m_store->root, m_logger, 0);
        }
        if (OrnFailed(code)) {
            return code;
        }
        // Validation and application work on this copy, so the caller's change set stays as it
        // came.
        CQDataNode copy;
        code = copy.CopyFrom(changeSet);
        if (OrnFailed(code)) {
            return code;
        }
        // Created under the lock, so two threads cannot both make one. A failed creation leaves
        // the member null and the next Insert tries again.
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
        // An empty structure map skips validation altogether, BeginChange included, and validation
        // stays Ok.
        if (!structure.empty()) {
            ValidationContext context{m_validator.get(), importMode, m_logger};
            code = m_validator->BeginChange();
            if (OrnSucceeded(code)) {
                validation = ValidateByStructure(m_store->root.Get(), structure, copy, false, context, 0);
                // Two results come out of this step. context.refusal stops the change here, while
                // validation is only remembered and becomes the return value once the change is
                // applied.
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
            // The inner block resumes the notifier as soon as the change is done, on success,
            // failure or exception, while the lock is still held.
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
            // Tested ahead of the general failure case: a change already applied is logged as a
            // warning and returned before the notifier is suspended or the document touched.
            if (code == storagerc::AlreadyApplied) {
                ORN_LOG_WARNING(m_logger, OrnLogResult{code});
                return code;
            }
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{code});
                return code;
            }
        }
        // Declared after the lock, so it is destroyed first: the notifier resumes before the
        // critical section is left, also when bad_alloc unwinds to the catch.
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

// Fills the given node with the default content for a device that is neither linked nor admin. May
// throw bad_alloc, which Reset catches.
OrnCode CQStorageOperations::BuildDefault(CQDataNode& qev)
{
    std::u16string host;
    // Asked for first, so a failure here leaves the tree without any default members.
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_factory->GetHostName(host));
    PutScalar(qev, u"id", u"qev");
    CQDataNode& local = PutNode(PutNode(qev, u"devices"), u"local");
    PutScalar(local, u"id", u"local");
    PutNode(local, u"apps");
    // The doubled name is the outer node and its one element; the values sit in the inner one,
    // whose id repeats its key.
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
        // With a tree given, only that tree is refilled; the document is not touched and no lock
        // is taken.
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
        const OrnCode removed = CQDocNode::RemoveAllChildren(m_store->root);
        if (OrnFailed(removed)) {
            // The old document is gone; only a notice could not be queued.
            ORN_LOG_ERROR(m_logger, OrnLogResult{removed});
        }
        CQDocNodeRef fresh;
        OrnCode code = CQDocNode::Create(fresh);
        CQDocNodeMap::iterator position;
        if (OrnSucceeded(code)) {
            // The new qev node is linked in empty and filled through position afterwards, which is
            // set only if this call succeeds; the checks on code keep it from being used
            // otherwise.
            code = CQDocNode::SetChildByName(m_store->root, u"qev", fresh, &position);
        }
        if (OrnSucceeded(code)) {
            code = BuildDefault(qev);
        }
        if (OrnSucceeded(code)) {
            // Only the children are copied, since the qev node itself is the fresh one already
            // linked under the root.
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
