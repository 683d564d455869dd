// Watches the document paths of the facts that campaign rules read (link
// and administrator flags, setup state, local applications, the account's
// devices and their cloud states, licence types and days to expiry) and
// tells the campaign engine when any of them is set or changes.
//
// Owned by the campaign engine. SubscribeAll runs inside the engine's
// Start, Unsubscribe inside its Stop. The notifier cannot withdraw a
// subscription, so each pattern is subscribed with it once for the life of
// this object; Unsubscribe closes the watcher's own gate instead, and a
// later SubscribeAll opens it again. A change thus reaches the owner once
// however often the engine was started, and not at all while it is
// stopped. The notifier must be stopped before this object is destroyed.
// The listener runs on the notifier's delivery thread.
#pragma once

#include "base/core/ResultCodes.h"
#include "campaigns/IQCampaignChangeListener.h"
#include "document/CQChangeNotifier.h"
#include "document/IQChangeListener.h"
#include "platform/framework/log/OrnLogger.h"

#include <atomic>
#include <cstddef>

class CQCampaignDataWatcher : private IQChangeListener {
public:
    // Without a notifier or an owner: status 0xE0010002.
    CQCampaignDataWatcher(CQChangeNotifier* notifier, IQCampaignChangeListener* owner, OrnLogger* logger);
    ~CQCampaignDataWatcher() override = default;
    CQCampaignDataWatcher(const CQCampaignDataWatcher&) = delete;
    CQCampaignDataWatcher& operator=(const CQCampaignDataWatcher&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // Lets changes reach the owner and subscribes the watched patterns in
    // order (those subscribed by an earlier call are not subscribed again);
    // the first failure is returned and the patterns before it stay
    // subscribed.
    [[nodiscard]] virtual OrnCode SubscribeAll();
    // From now on no change reaches the owner (a call already under way
    // still ends normally).
    [[nodiscard]] virtual OrnCode Unsubscribe();

private:
    [[nodiscard]] OrnCode OnChanges(const CQPendingNodes& nodes) override;

    OrnCode m_status = rc::Ok;
    CQChangeNotifier* m_notifier;
    OrnLogger* m_logger;
    IQCampaignChangeListener* m_owner;
    // Patterns subscribed with the notifier so far, in their order.
    std::size_t m_subscribed = 0;
    // Whether changes reach the owner; read on the delivery thread.
    std::atomic<bool> m_open{false};
};
