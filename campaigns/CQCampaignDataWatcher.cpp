/*
 * Turns eight key paths below qev into small CQDataNode trees, subscribes each of them with the
 * change notifier, and passes the notifier's calls on to the owner while a gate is open.
 * SubscribeAll opens the gate and continues at m_subscribed; Unsubscribe only closes it. OnChanges
 * runs on another thread and reads the atomic gate before it calls the owner.
 */
#include "campaigns/CQCampaignDataWatcher.h"

#include "base/core/OrnCallGuarded.h"
#include "base/log/OrnLog.h"

#include <initializer_list>
#include <iterator>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{C1F4A8D2-6E37-4B95-8D0A-3F2E7B6C5A94}";

namespace {

using Pattern = std::initializer_list<std::u16string_view>;

// Below qev; "*" stands for any key at its level.
const Pattern kLinked = {u"devices", u"local", u"local_data", u"local_data", u"linked", u"*"};
const Pattern kAdmin = {u"devices", u"local", u"local_data", u"local_data", u"admin", u"*"};
const Pattern kSetupState = {u"devices", u"local", u"apps", u"installer", u"components", u"components", u"setup",
                             u"setup", u"static_data", u"static_data", u"state", u"*"};
// The first "*" stands for the application and the second for its id, so one pattern covers every
// local application, including one added later.
const Pattern kLocalApps = {u"devices", u"local", u"apps", u"*", u"id", u"*"};
const Pattern kDevices = {u"devices", u"*", u"id", u"*"};
const Pattern kCloudStates = {u"devices", u"*", u"cloud_data", u"cloud_data", u"state", u"*"};
const Pattern kLicTypes = {u"devices", u"local", u"apps", u"*", u"components", u"components", u"license",
                           u"license", u"static_data", u"static_data", u"licType", u"*"};
const Pattern kDaysToExpire = {u"devices", u"local", u"apps", u"*", u"components", u"components", u"license",
                               u"license", u"static_data", u"static_data", u"daysToExpire", u"*"};

// Makes one branch, a node per key: kAdmin gives qev, devices, local, local_data, local_data,
// admin, "*". Indexing children creates the missing node, and these insertions can throw, hence
// the guard.
OrnCode BuildPattern(const Pattern& keys, CQDataNode& top)
{
    return OrnCallGuarded([&]() -> OrnCode {
        CQDataNode* node = &top.children[u"qev"];
        for (const std::u16string_view key : keys) {
            node = &node->children[std::u16string(key)];
        }
        return rc::Ok;
    });
}

} // namespace

CQCampaignDataWatcher::CQCampaignDataWatcher(CQChangeNotifier* notifier, IQCampaignChangeListener* owner,
                                             OrnLogger* logger)
    : m_notifier(notifier), m_logger(logger), m_owner(owner)
{
    // SubscribeAll and OnChanges use both pointers unchecked, so the creator must look at
    // ConstructionStatus first.
    if (notifier == nullptr || owner == nullptr) {
        m_status = rc::BadArgument;
    }
}

OrnCode CQCampaignDataWatcher::SubscribeAll()
{
    // The administrator flag stands beside the linked flag; both decide the
    // link state that rules read.
    static const Pattern* const kPatterns[] = {&kLinked,   &kAdmin,       &kSetupState, &kLocalApps,
                                               &kDevices,  &kCloudStates, &kLicTypes,   &kDaysToExpire};
    // Patterns subscribed before a failure tell the owner, as they would
    // had nothing failed.
    m_open.store(true);
    // A subscription made by an earlier Start is still in place: making it
    // again would only queue every change twice.
    for (; m_subscribed < std::size(kPatterns); ++m_subscribed) {
        CQDataNode tree;
        OrnCode code = BuildPattern(*kPatterns[m_subscribed], tree);
        if (OrnSucceeded(code)) {
            code = m_notifier->SubscribeUpdates(tree, this);
        }
        // Returning here skips the increment: if the fourth pattern fails, m_subscribed stays 3
        // and the next call begins with kLocalApps again.
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
            return code;
        }
    }
    return rc::Ok;
}

OrnCode CQCampaignDataWatcher::Unsubscribe()
{
    ORN_LOG_INFO(m_logger);
    m_open.store(false);
    return rc::Ok;
}

// The changed nodes are not handed on; the owner learns only that some input changed. A change
// that meets a closed gate is dropped, not kept for later, and counts as success.
OrnCode CQCampaignDataWatcher::OnChanges(const CQPendingNodes&)
{
    ORN_LOG_VERBOSE(m_logger);
    if (!m_open.load()) {
        return rc::Ok;
    }
    return m_owner->OnCampaignInputChanged();
}
