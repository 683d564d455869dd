/*
 * Walks the live document down to this device's apps_actions and copies the pending subtrees into
 * the caller's map, which stays usable once the lock is gone. Collect finds the place and chooses
 * one application or all, CollectOne does the copying, and CollectLocked wraps Collect in the
 * critical section.
 */
#include "storage/CQPendingActionCollector.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"

#include <new>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{2C8F5A17-D3B6-4E09-8A41-6F7E19B0C5D2}";

namespace {

OrnCode CollectOne(const std::u16string& key, CQDocNode& app, CQDataNodeMap& out)
{
    const auto pending = app.children.find(u"pending");
    // No pending node and an empty one both succeed without adding an entry; one already in the
    // map under this key stays.
    if (pending == app.children.end() || pending->second->children.empty()) {
        return rc::Ok;
    }
    CQDataNode copy;
    const OrnCode code = CQDocNode::ToDataNode(copy, pending->second);
    if (OrnSucceeded(code)) {
        // Stored only once the copy is complete, replacing any older entry for the key.
        out.insert_or_assign(key, std::move(copy));
    }
    return code;
}

} // namespace

OrnCode CQPendingActionCollector::Collect(CQDocNode* root, CQDataNodeMap& out, const char16_t* appId)
{
    CQDocNode* local = root;
    for (const std::u16string_view key : {u"qev", u"devices", u"local"}) {
        if (local == nullptr) {
            break;
        }
        const auto it = local->children.find(key);
        // A missing key makes local null, the next turn breaks, and the result is BadData.
        local = it == local->children.end() ? nullptr : it->second.Get();
    }
    if (local == nullptr) {
        return rc::BadData;
    }
    const auto actions = local->children.find(u"apps_actions");
    if (actions == local->children.end()) {
        return rc::Ok;
    }
    try {
        if (appId == nullptr) {
            for (const auto& [key, app] : actions->second->children) {
                const OrnCode code = CollectOne(key, *app, out);
                if (OrnFailed(code)) {
                    ORN_LOG_ERROR(m_logger, key, OrnLogResult{code});
                }
            }
            return rc::Ok;
        }
        const auto app = actions->second->children.find(std::u16string_view(appId));
        if (app == actions->second->children.end()) {
            return rc::Ok;
        }
        const OrnCode code = CollectOne(app->first, *app->second, out);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, app->first, OrnLogResult{code});
        }
        return code;
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

OrnCode CQPendingActionCollector::CollectLocked(CQDocStore& store, CQDataNodeMap& out, const char16_t* appId)
{
    ORN_RETURN_IF_FAILED(store.criticalSection.Enter());
    // Collect turns bad_alloc into a code, so Leave below is still reached.
    const OrnCode code = Collect(store.root.Get(), out, appId);
    (void)store.criticalSection.Leave();
    return code;
}
