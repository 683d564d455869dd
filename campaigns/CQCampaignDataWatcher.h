// Watches the document paths of the facts that campaign rules read (link
// and administrator flags, setup state, local applications, the account's
// devices and their cloud states, licence types and days to expiry) and
// tells the campaign engine when any of them is set or changes.
//
// Owned by the campaign engine. SubscribeAll runs inside the engine's
// Start; subscriptions cannot be withdrawn from the notifier, so
// Unsubscribe only logs and the engine ignores later notices while
// stopping. The notifier must be stopped before this object is destroyed.
// The listener runs on the notifier's delivery thread.
#pragma once

#include "base/core/ResultCodes.h"
#include "campaigns/IQCampaignChangeListener.h"
#include "document/CQChangeNotifier.h"
#include "document/IQChangeListener.h"
#include "platform/framework/log/OrnLogger.h"

class CQCampaignDataWatcher : private IQChangeListener {
public:
    // Without a notifier or an owner: status 0xE0010002.
    CQCampaignDataWatcher(CQChangeNotifier* notifier, IQCampaignChangeListener* owner, OrnLogger* logger);
    ~CQCampaignDataWatcher() override = default;
    CQCampaignDataWatcher(const CQCampaignDataWatcher&) = delete;
    CQCampaignDataWatcher& operator=(const CQCampaignDataWatcher&) = delete;

    OrnCode ConstructionStatus() const { return m_status; }

    // Subscribes the watched patterns in order; the first failure is
    // returned and the patterns before it stay subscribed.
    virtual OrnCode SubscribeAll();
    virtual OrnCode Unsubscribe();

private:
    OrnCode OnChanges(const CQPendingNodes& nodes) override;

    OrnCode m_status = rc::Ok;
    CQChangeNotifier* m_notifier;
    OrnLogger* m_logger;
    IQCampaignChangeListener* m_owner;
};
