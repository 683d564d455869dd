/*
 * Builds patch trees that turn the live document's account data into a wanted state, marking each
 * node as Update or Remove. Compose does the main work: it walks a received tree beside the live
 * one, writes what was received and marks live nodes that the received tree lacks.
 * ComposeResetPatch feeds it a tree of defaults into which some live values were copied first,
 * while ComposeRemoveOtherDevices builds its small patch directly. The live document is only read,
 * and only while its critical section is held; applying the patch is left to the caller.
 */
#include "storage/CQAppDataComposer.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "document/DocLimits.h"
#include "platform/sys/OrnStringRef.h"
#include "storage/CQChangeKind.h"

#include <initializer_list>
#include <new>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{E1A46D08-93C2-4F7B-8D35-2B0C9F61E7A3}";

namespace {

constexpr std::uint32_t kRemove = static_cast<std::uint32_t>(CQChangeKind::Remove);
constexpr std::uint32_t kUpdate = static_cast<std::uint32_t>(CQChangeKind::Update);

// Holds the store's critical section for a scope. Entering can fail, so users must test Code()
// before touching the document; the destructor leaves only a section that was entered.
class SectionLock {
public:
    explicit SectionLock(CQDocStore& store) : m_store(store), m_code(store.criticalSection.Enter()) {}
    ~SectionLock()
    {
        if (OrnSucceeded(m_code)) {
            (void)m_store.criticalSection.Leave();
        }
    }
    OrnCode Code() const { return m_code; }

private:
    CQDocStore& m_store;
    OrnCode m_code;
};

// Finds or creates the child. An existing child keeps its own children and only has its kind
// overwritten, so a second Add for the same key continues the same subtree.
CQDataNode& Add(CQDataNode& parent, std::u16string_view key, std::uint32_t kind = kUpdate)
{
    auto it = parent.children.find(key);
    if (it == parent.children.end()) {
        CQDataNode fresh;
        fresh.type = kind;
        it = parent.children.emplace(std::u16string(key), std::move(fresh)).first;
    } else {
        it->second.type = kind;
    }
    return it->second;
}

// A value is stored as the key of a child node: id with value local becomes id/local. An earlier
// value under the same key is not removed, so this suits freshly built nodes.
void AddScalar(CQDataNode& parent, std::u16string_view key, std::u16string_view value)
{
    Add(Add(parent, key), value);
}

// Accepts null and returns null, so lookups can be chained down a path without a test at each
// step. The result is a plain pointer into the document, so keep the section lock while using it.
CQDocNode* LiveChild(CQDocNode* node, std::u16string_view key)
{
    if (node == nullptr) {
        return nullptr;
    }
    const auto it = node->children.find(key);
    return it == node->children.end() ? nullptr : it->second.Get();
}

const CQDataNode* DataChild(const CQDataNode* node, std::u16string_view key)
{
    if (node == nullptr) {
        return nullptr;
    }
    const auto it = node->children.find(key);
    return it == node->children.end() ? nullptr : &it->second;
}

// Writes the received children as Update and the live children missing from them as Remove, level
// by level. As values are child keys, a change of name from A to B comes out as name/B Update and
// name/A Remove. Where the live side has no such node, live is null and nothing is removed below.
// The received nodes' own kinds are ignored.
OrnCode Mirror(const CQDataNode& received, CQDataNode& out, CQDocNode* live, std::size_t depth)
{
    // Bounds the recursion for received data. Callers start at 1, 2 or 3, the node's level below
    // the account, so the limit counts from the same place for all of them.
    if (depth > doclimits::kMaxTreeDepth) {
        return rc::BadData;
    }
    for (const auto& [key, child] : received.children) {
        ORN_RETURN_IF_FAILED(Mirror(child, Add(out, key), LiveChild(live, key), depth + 1));
    }
    if (live != nullptr) {
        for (const auto& [key, child] : live->children) {
            if (received.children.find(key) == received.children.end()) {
                Add(out, key, kRemove);
            }
        }
    }
    return rc::Ok;
}

// A detached copy of the live node at the path replaces the tree's node
// there; false when either lacks the path.
bool CopyLive(CQDataNode& tree, CQDocNode* root, std::initializer_list<std::u16string_view> path, OrnCode& code)
{
    CQDataNode* target = &tree;
    CQDocNode* live = root;
    for (const std::u16string_view key : path) {
        const auto it = target->children.find(key);
        live = LiveChild(live, key);
        if (it == target->children.end() || live == nullptr) {
            return false;
        }
        target = &it->second;
    }
    // Converts into a separate node first, so a failed conversion leaves the target as it was.
    // False can thus also mean a failure; code tells that apart from a missing path, which leaves
    // code untouched.
    CQDataNode copy;
    CQDocNodeRef ref(live);
    code = CQDocNode::ToDataNode(copy, ref);
    if (OrnSucceeded(code)) {
        *target = std::move(copy);
    }
    return OrnSucceeded(code);
}

} // namespace

// The methods use both pointers without testing them, so the status has to be checked before any
// call.
CQAppDataComposer::CQAppDataComposer(CQDocStore* store, OrnLogger* logger, CQStorageOperations* operations)
    : m_store(store), m_logger(logger), m_operations(operations)
{
    if (m_store == nullptr || m_operations == nullptr) {
        m_status = rc::BadArgument;
    }
}

OrnCode CQAppDataComposer::ComposeAppData(CQDataNode& out, const CQDataNode& received, const char16_t* ownId)
{
    return Compose(out, received, ownId, false);
}

// With mirrorLocal false, a received device keyed local is skipped; with true it is mirrored whole
// like the others. After a failure, out may be partly filled and must not be applied.
OrnCode CQAppDataComposer::Compose(CQDataNode& out, const CQDataNode& received, const char16_t* ownId,
                                   bool mirrorLocal)
{
    ORN_LOG_VERBOSE(m_logger, ownId != nullptr ? ownId : u"");
    out.children.clear();
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    if (received.children.empty()) {
        return rc::Ok;
    }
    // The single child is taken as the account whatever its key is, and is written under qev.
    if (received.children.size() != 1) {
        ORN_LOG_ERROR(m_logger, static_cast<std::uint64_t>(received.children.size()), OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    try {
        const CQDataNode& account = received.children.begin()->second;
        CQDocNode* liveAccount = LiveChild(m_store->root.Get(), u"qev");
        CQDataNode& qev = Add(out, u"qev");
        AddScalar(qev, u"id", u"qev");
        for (const auto& [key, member] : account.children) {
            // The id is already written with its fixed value, and devices need the mapping further
            // down.
            if (key == u"devices" || key == u"id") {
                continue;
            }
            const OrnCode code = Mirror(member, Add(qev, key), LiveChild(liveAccount, key), 1);
            if (OrnFailed(code)) {
                return code;
            }
        }
        // Live local_data is exempt from removal, so a received tree without it leaves it alone;
        // devices and id are handled apart.
        if (liveAccount != nullptr) {
            for (const auto& [key, member] : liveAccount->children) {
                if (key != u"devices" && key != u"id" && key != u"local_data" &&
                    account.children.find(key) == account.children.end()) {
                    Add(qev, key, kRemove);
                }
            }
        }
        CQDataNode& devices = Add(qev, u"devices");
        AddScalar(Add(devices, u"local"), u"id", u"local");
        const CQDataNode* receivedDevices = DataChild(&account, u"devices");
        // Without a devices node nothing is said about other devices, so none is marked for
        // removal.
        if (receivedDevices == nullptr) {
            return rc::Ok;
        }
        CQDocNode* liveDevices = LiveChild(liveAccount, u"devices");
        const std::u16string_view own = OrnView(ownId);
        for (const auto& [key, device] : receivedDevices->children) {
            // The own device arrives under its id but lives under local: with own id D1,
            // D1/shared_data goes to local/shared_data. Only the three listed members are taken,
            // and a missing one is marked Remove; other live members of local stay untouched.
            if (ownId != nullptr && key == own) {
                CQDataNode& local = Add(devices, u"local");
                for (const std::u16string_view member : {u"shared_data", u"cloud_data", u"apps_actions"}) {
                    const CQDataNode* part = DataChild(&device, member);
                    if (part == nullptr) {
                        Add(local, member, kRemove);
                        continue;
                    }
                    const OrnCode code =
                        Mirror(*part, Add(local, member), LiveChild(LiveChild(liveDevices, u"local"), member), 3);
                    if (OrnFailed(code)) {
                        return code;
                    }
                }
                continue;
            }
            if (key == u"local" && !mirrorLocal) {
                // Not this device, yet keyed as if it were: leave this
                // device's data alone.
                ORN_LOG_WARNING(m_logger, key);
                continue;
            }
            ORN_RETURN_IF_FAILED(Mirror(device, Add(devices, key), LiveChild(liveDevices, key), 2));
        }
        // Devices the received tree no longer names are removed, but local stays even when it is
        // not named.
        if (liveDevices != nullptr) {
            for (const auto& [key, device] : liveDevices->children) {
                if (key != u"local" && receivedDevices->children.find(key) == receivedDevices->children.end()) {
                    Add(devices, key, kRemove);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQAppDataComposer::ComposeResetPatch(CQDataNode& out)
{
    ORN_LOG_VERBOSE(m_logger);
    CQDataNode defaults;
    OrnCode code = m_operations->Reset(&defaults);
    if (OrnFailed(code)) {
        return code;
    }
    {
        SectionLock lock(*m_store);
        if (OrnFailed(lock.Code())) {
            return lock.Code();
        }
        try {
            CQDocNode* root = m_store->root.Get();
            // Keeps the live apps through the reset by putting them into the defaults, which
            // Compose then writes back. The result is ignored because a path missing on either
            // side is no error; only code matters.
            CopyLive(defaults, root, {u"qev", u"devices", u"local", u"apps"}, code);
            if (OrnFailed(code)) {
                return code;
            }
            const std::u16string_view l[] = {u"qev", u"devices", u"local", u"local_data", u"local_data"};
            // The second copy runs only after the first succeeded, so the shared data follows only
            // when both name and device type were taken from the live document.
            if (CopyLive(defaults, root, {l[0], l[1], l[2], l[3], l[4], u"name"}, code) &&
                CopyLive(defaults, root, {l[0], l[1], l[2], l[3], l[4], u"device_type"}, code)) {
                // The shared name and type follow the device's own.
                CQDataNode* shared = &defaults;
                for (const std::u16string_view key : {u"qev", u"devices", u"local", u"shared_data", u"shared_data"}) {
                    const auto it = shared->children.find(key);
                    shared = it == shared->children.end() ? nullptr : &it->second;
                    if (shared == nullptr) {
                        break;
                    }
                }
                if (shared != nullptr) {
                    CQDocNode* localData = LiveChild(
                        LiveChild(LiveChild(LiveChild(LiveChild(root, l[0]), l[1]), l[2]), l[3]), l[4]);
                    for (const std::u16string_view member : {u"name", u"device_type"}) {
                        const auto it = shared->children.find(member);
                        CQDocNode* live = LiveChild(localData, member);
                        if (it != shared->children.end() && live != nullptr) {
                            CQDataNode copy;
                            CQDocNodeRef ref(live);
                            code = CQDocNode::ToDataNode(copy, ref);
                            if (OrnFailed(code)) {
                                return code;
                            }
                            it->second = std::move(copy);
                        }
                    }
                }
            }
            // A failed conversion in the condition above also gives false and skips the block, so
            // its code is caught here.
            if (OrnFailed(code)) {
                return code;
            }
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
    }
    // No own id is given, so local takes the whole-device route and also loses live members that
    // the defaults lack.
    return Compose(out, defaults, nullptr, true);
}

OrnCode CQAppDataComposer::ComposeRemoveOtherDevices(CQDataNode& out)
{
    ORN_LOG_VERBOSE(m_logger);
    out.children.clear();
    SectionLock lock(*m_store);
    if (OrnFailed(lock.Code())) {
        return lock.Code();
    }
    try {
        CQDocNode* liveAccount = LiveChild(m_store->root.Get(), u"qev");
        if (liveAccount == nullptr) {
            return rc::BadData;
        }
        CQDataNode& qev = Add(out, u"qev");
        AddScalar(qev, u"id", u"qev");
        CQDocNode* liveDevices = LiveChild(liveAccount, u"devices");
        if (liveDevices == nullptr) {
            return rc::BadData;
        }
        CQDataNode& devices = Add(qev, u"devices");
        AddScalar(Add(devices, u"local"), u"id", u"local");
        // With live devices local, D1 and D2, the patch marks D1 and D2 as Remove and carries only
        // the id of local.
        for (const auto& [key, device] : liveDevices->children) {
            if (key != u"local") {
                Add(devices, key, kRemove);
            }
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}
