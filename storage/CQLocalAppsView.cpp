/*
 * Works out which applications a change concerns and gives each its own small tree. CollectAppIds
 * only gathers keys, while EnumApps first copies the bare levels down to apps and then uses that
 * skeleton as a mould for one application after another. Both look levels up through Find and
 * leave the given tree unchanged.
 */
#include "storage/CQLocalAppsView.h"

#include "base/log/OrnLog.h"

#include <new>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{5F2B9E04-C1A7-4D38-8B6E-92D4A0F71C35}";

namespace {

// Accepts a null node and passes null on, so lookups can be nested and tested once at the end. The
// result points into the given tree and is not a copy.
const CQDataNode* Find(const CQDataNode* node, std::u16string_view key)
{
    if (node == nullptr) {
        return nullptr;
    }
    const auto it = node->children.find(key);
    return it == node->children.end() ? nullptr : &it->second;
}

} // namespace

OrnCode CQLocalAppsView::CollectAppIds(CQAppIdSet& ids, const CQDataNode& tree)
{
    try {
        for (const auto& [topKey, top] : tree.children) {
            // The top key is not compared with anything here, whereas EnumApps insists on qev.
            const CQDataNode* apps = Find(Find(Find(&top, u"devices"), u"local"), u"apps");
            if (apps == nullptr) {
                continue;
            }
            for (const auto& [key, app] : apps->children) {
                // The set keeps an id once, even if it is found under several top children.
                ids.insert(key);
                ORN_LOG_TRACE(m_logger, key);
            }
        }
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQLocalAppsView::EnumApps(const CQDataNode& tree, CQDataNodeMap& out, bool strict)
{
    out.clear();
    const CQDataNode* levels[4] = {};
    const CQDataNode* node = &tree;
    const std::u16string_view path[] = {u"qev", u"devices", u"local", u"apps"};
    for (std::size_t i = 0; i < 4; ++i) {
        node = Find(node, path[i]);
        if (node == nullptr) {
            // With qev and devices present but no local, i is 2: strict answers BadData, otherwise
            // the result is Ok with an empty out.
            if (i == 0 || strict) {
                ORN_LOG_ERROR(m_logger, path[i], OrnLogResult{rc::BadData});
                return rc::BadData;
            }
            return rc::Ok;
        }
        levels[i] = node;
    }
    try {
        // The skeleton: the four levels with their kinds and revisions.
        CQDataNode skeleton;
        skeleton.type = tree.type;
        skeleton.revision = tree.revision;
        CQDataNode* level = &skeleton;
        for (std::size_t i = 0; i < 4; ++i) {
            CQDataNode copy;
            copy.type = levels[i]->type;
            copy.revision = levels[i]->revision;
            // After the loop, level points at the skeleton's own empty apps node, the place where
            // each application is put in turn.
            level = &level->children.emplace(std::u16string(path[i]), std::move(copy)).first->second;
        }
        for (const auto& [key, app] : levels[3]->children) {
            CQDataNode appCopy;
            OrnCode code = appCopy.CopyFrom(app);
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, key, OrnLogResult{code});
                return code;
            }
            level->children.emplace(key, std::move(appCopy));
            CQDataNode entry;
            code = entry.CopyFrom(skeleton);
            // Emptied before the code is checked and before the next round, so no tree carries an
            // earlier application. Applications a and b give two trees, one ending in apps/a and
            // the other in apps/b.
            level->children.clear();
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, key, OrnLogResult{code});
                return code;
            }
            out.emplace(key, std::move(entry));
            ORN_LOG_TRACE(m_logger, key);
        }
    } catch (const std::bad_alloc&) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::OutOfMemory});
        return rc::OutOfMemory;
    }
    return rc::Ok;
}
