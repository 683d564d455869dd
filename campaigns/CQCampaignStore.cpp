/*
 * Builds small node trees for the "ocm" object and swaps one member of it, "campaigns" or
 * "macoos", in the live document. The file-local helpers either grow such a tree key by key or
 * compare one with the document. Writes end in Replace, which first asks Holds whether there is
 * anything to do and otherwise runs Select, Diff and ApplyTree in that order. While a tree is
 * built, one OrnCode carries the first failure along, so the steps after it are skipped.
 */
#include "campaigns/CQCampaignStore.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "document/CQQueryParser.h"
#include "document/DocLimits.h"
#include "storage/CQStorageOperations.h"

#include <initializer_list>
#include <memory>
#include <new>

static constexpr char16_t kOrnLogFileId[] = u"{8E4C1A27-3B95-4D60-A7F2-6D1E9C0B3F48}";

namespace {

// A node holding one key, its text.
OrnCode Scalar(CQDataNodeMap& map, std::u16string_view key, std::u16string_view text)
{
    // A value is stored as a key: Scalar(map, u"id", u"ocm") gives the node "id" one childless
    // child named "ocm". The leaf goes in first so that the map receives the finished node.
    CQDataNode value;
    CQDataNode leaf;
    OrnCode code = CQDataNode::SetChild(value.children, text, leaf);
    if (OrnSucceeded(code)) {
        code = CQDataNode::SetChild(map, key, value);
    }
    return OrnFailed(code) ? code : rc::Ok;
}

// Walks down (creating) one key per level.
CQDataNode* Descend(CQDataNode& node, std::u16string_view key, OrnCode& code)
{
    // An existing child is reused and code keeps what it held. Null comes back only together with
    // a failed code.
    auto it = node.children.find(key);
    if (it == node.children.end()) {
        CQDataNode fresh;
        CQDataNodeMap::iterator position;
        code = CQDataNode::SetChild(node.children, key, fresh, &position);
        if (OrnFailed(code)) {
            return nullptr;
        }
        return &position->second;
    }
    return &it->second;
}

// qev/devices/local/local_data/local_data, with "id" "local_data".
CQDataNode* LocalData(CQDataNode& top, OrnCode& code)
{
    CQDataNode* node = nullptr;
    for (const std::u16string_view key : {u"qev", u"devices", u"local", u"local_data", u"local_data"}) {
        // Only the first round starts from top, as node is still null then; a null from a later
        // round has already returned.
        node = Descend(node == nullptr ? top : *node, key, code);
        if (node == nullptr) {
            return nullptr;
        }
    }
    code = Scalar(node->children, u"id", u"local_data");
    return OrnFailed(code) ? nullptr : node;
}

// A null node or a failed code passed in comes back as null with the code untouched, so calls can
// be chained and the code checked once at the end.
CQDataNode* Path(CQDataNode* node, std::initializer_list<std::u16string_view> keys, OrnCode& code)
{
    for (const std::u16string_view key : keys) {
        if (node == nullptr || OrnFailed(code)) {
            return nullptr;
        }
        node = Descend(*node, key, code);
    }
    return OrnFailed(code) ? nullptr : node;
}

// The keys from the top to the replaced member, which is the last.
constexpr std::size_t kPathLength = 8;

// The same keys, children in the same order, all the way down.
bool SameTree(const CQDataNode& data, const CQDocNode& doc, std::size_t depth)
{
    if (depth > doclimits::kMaxTreeDepth || data.children.size() != doc.children.size()) {
        return false;
    }
    // The equal sizes checked above keep theirs short of the end for the whole loop. Keys are
    // paired by position, so a different order gives false, which costs a write but never skips
    // one.
    auto theirs = doc.children.begin();
    for (const auto& [key, child] : data.children) {
        if (key != theirs->first || !theirs->second || !SameTree(child, *theirs->second, depth + 1)) {
            return false;
        }
        ++theirs;
    }
    return true;
}

// Select and Diff leave nothing to apply when every node of the content is
// in the document, the replaced member's subtree is the same (Select
// removes whatever else it holds) and so is each scalar (Diff replaces its
// value). Nodes the content does not name are not Diff's concern.
bool HoldsBelow(const CQDataNode& data, const CQDocNode& doc, const std::u16string_view* path, std::size_t depth)
{
    if (depth > doclimits::kMaxTreeDepth) {
        return false;
    }
    for (const auto& [key, child] : data.children) {
        const auto found = doc.children.find(key);
        if (found == doc.children.end() || !found->second) {
            return false;
        }
        const CQDocNode& docChild = *found->second;
        // The index stays below kPathLength: at depth 7 a matching key is the replaced member and
        // goes to SameTree, and off the path the recursion passes null. For "campaigns", "ocm"
        // matches at depths 5 and 6 and "campaigns" at 7, while "version", also at 7, is compared
        // as a scalar.
        const bool onPath = path != nullptr && key == path[depth];
        if (onPath && depth + 1 == kPathLength) {
            if (!SameTree(child, docChild, depth + 1)) {
                return false;
            }
        } else if (onPath) {
            // A scalar on the way would be read as a value: not worth the doubt.
            if (child.IsScalar() || !HoldsBelow(child, docChild, path, depth + 1)) {
                return false;
            }
        } else if (child.IsScalar() ? !SameTree(child, docChild, depth + 1)
                                    : !HoldsBelow(child, docChild, nullptr, depth + 1)) {
            return false;
        }
    }
    return true;
}

} // namespace

CQCampaignStore::CQCampaignStore(IQDataStorage* storage, CQDocStore* store, OrnLogger* logger,
                                 CQStorageOperationsFactory* operationsFactory)
    : m_logger(logger), m_storage(storage), m_operationsFactory(operationsFactory), m_store(store)
{
    if (storage == nullptr || store == nullptr) {
        m_status = rc::BadArgument;
    }
}

bool CQCampaignStore::Holds(std::u16string_view member, const CQDataNode& content)
{
    const std::u16string_view path[kPathLength] = {u"qev", u"devices", u"local", u"local_data",
                                                   u"local_data", u"ocm", u"ocm", member};
    // The walk follows the live document's own nodes, so all of it stays inside the document's
    // lock. If the lock cannot be entered, the answer is false and the full write decides.
    if (OrnFailed(m_store->criticalSection.Enter())) {
        return false;
    }
    const bool holds = m_store->root && HoldsBelow(content, *m_store->root, path, 0);
    (void)m_store->criticalSection.Leave();
    return holds;
}

OrnCode CQCampaignStore::Replace(std::u16string_view member, const CQDataNode& content)
{
    if (Holds(member, content)) {
        return rc::Ok;
    }
    return OrnCallGuarded([&]() -> OrnCode {
        std::unique_ptr<CQStorageOperations> operations(
            new (std::nothrow) CQStorageOperations(m_store, nullptr, m_logger, m_operationsFactory));
        if (!operations) {
            return rc::OutOfMemory;
        }
        OrnCode code = operations->ConstructionStatus();
        if (OrnFailed(code)) {
            return code;
        }
        // The pattern is a bare chain of the eight keys; its last node stays empty and so names
        // the whole member.
        CQDataNode pattern;
        const std::u16string_view keys[] = {u"qev", u"devices", u"local", u"local_data",
                                            u"local_data", u"ocm", u"ocm", member};
        CQDataNode* node = &pattern;
        for (const std::u16string_view key : keys) {
            node = Descend(*node, key, code);
            if (node == nullptr) {
                return code;
            }
        }
        CQDataNode changes;
        // Select has to come first: it starts the change set with the subtree to replace, and Diff
        // then lays the new content over it, so old entries the content lacks go away. A failure
        // in either returns before anything is applied.
        ORN_RETURN_IF_FAILED(operations->Select(pattern, changes));
        ORN_RETURN_IF_FAILED(operations->Diff(content, changes));
        return m_storage->ApplyTree(changes, OrnStringRefBase<char16_t>::FromPointer(u"", 0), nullptr);
    });
}

// Each half logs its own failures, so this only passes the code on.
OrnCode CQCampaignStore::WriteCampaigns(std::u16string_view version, const CQJsonRef& records)
{
    CQDataNode tree;
    const OrnCode code = BuildCampaignsTree(version, records, tree);
    return OrnFailed(code) ? code : WriteCampaignsTree(tree);
}

OrnCode CQCampaignStore::BuildCampaignsTree(std::u16string_view version, const CQJsonRef& records, CQDataNode& tree)
{
    OrnCode code = rc::Ok;
    // Drops what the caller's tree held from an earlier list, since Descend would reuse those
    // nodes.
    tree = CQDataNode();
    CQDataNode* local = LocalData(tree, code);
    CQDataNode* ocm = Path(local, {u"ocm", u"ocm"}, code);
    if (ocm != nullptr) {
        code = Scalar(ocm->children, u"id", u"ocm");
    }
    if (ocm != nullptr && OrnSucceeded(code)) {
        code = Scalar(ocm->children, u"version", version);
    }
    CQDataNode* campaigns = Path(ocm, {u"campaigns"}, code);
    // The "campaigns" node exists by now even without records, so writing an empty list still
    // replaces the stored one.
    if (campaigns != nullptr && records.Type() == kJsonArray && !records.Array()->empty()) {
        CQQueryParser parser(m_logger);
        code = parser.ParseValue(records, *campaigns);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQCampaignStore::WriteCampaignsTree(const CQDataNode& tree)
{
    const OrnCode code = Replace(u"campaigns", tree);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

// The pairs become the whole set: a stored value missing from them is removed, and empty pairs
// leave just the "id". The tree has no "version", so the document's own stays.
OrnCode CQCampaignStore::WriteMacoos(const CampaignValuePairs& pairs)
{
    OrnCode code = rc::Ok;
    CQDataNode tree;
    CQDataNode* local = LocalData(tree, code);
    CQDataNode* ocm = Path(local, {u"ocm", u"ocm"}, code);
    if (ocm != nullptr) {
        code = Scalar(ocm->children, u"id", u"ocm");
    }
    CQDataNode* macoos = Path(ocm, {u"macoos", u"macoos"}, code);
    if (macoos != nullptr) {
        code = Scalar(macoos->children, u"id", u"macoos");
        for (auto it = pairs.begin(); it != pairs.end() && OrnSucceeded(code); ++it) {
            // A value named "id" would replace the object's own id, and an
            // empty name cannot be read back as a member: both are left out.
            if (it->first.empty() || it->first == u"id") {
                ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadArgument}, it->first);
                // The skip leaves code successful, so one bad name does not keep the other values
                // from being written.
                continue;
            }
            code = Scalar(macoos->children, it->first, it->second);
        }
    }
    // A tree cut short by a failure must not be written, as the stored values it lacks would be
    // dropped.
    if (OrnSucceeded(code)) {
        code = Replace(u"macoos", tree);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}
