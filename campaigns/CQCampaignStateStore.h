// The values that campaigns keep between evaluation runs and across
// restarts, in two stores of the framework base module "ravoredurer":
// per-campaign values ("show_count", "show_time") in the named store
// "qev/ocm/state" under campaign id + "\" + key, and free values (flags
// that constraints test, the evaluation "interval") in the module's value
// store, which tells the owner when any of them changes.
//
// Within one evaluation run (between BeginRun and EndRun) the names of the
// per-campaign values are listed once, so that a value a campaign does not
// have (most campaigns have none) is known absent without a read, and each
// free value is read once. Only this object writes per-campaign values and
// it keeps the list in step; a free value that the framework changes
// meanwhile starts another run.
//
// Owned by the campaign engine. Every operation takes the store's own
// critical section, which is only ever taken inside the engine's lock.
// The change notice arrives on the framework's delivery thread without the
// store's lock. Results: the framework's codes unchanged (0xE001F910 or
// 0xE001F911 for a value it does not hold), 0xE0010001 for memory.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "base/sync/OrnCriticalSection.h"
#include "campaigns/CampaignFwRef.h"
#include "campaigns/IQCampaignChangeListener.h"
#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/framework/log/OrnLogger.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class CQCampaignStateStore : private IOrnBaseChangeSink {
public:
    // Without an owner or a loader: status 0xE0010002. The module, its
    // value store, the named store and the change subscription are made
    // here; the first failure becomes the status.
    CQCampaignStateStore(IQCampaignChangeListener* owner, CQComponentLoader* loader, OrnLogger* logger);
    virtual ~CQCampaignStateStore();
    CQCampaignStateStore(const CQCampaignStateStore&) = delete;
    CQCampaignStateStore& operator=(const CQCampaignStateStore&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // A value the store does not hold reads "0" with success.
    [[nodiscard]] virtual OrnCode GetValue(std::u16string_view name, std::u16string& value);
    [[nodiscard]] virtual OrnCode SetValue(std::u16string_view name, std::u16string_view value);
    [[nodiscard]] virtual OrnCode DeleteValue(std::u16string_view name);
    [[nodiscard]] virtual OrnCode ListValueNames(std::vector<std::u16string>& names);
    [[nodiscard]] virtual OrnCode GetCampaignValue(std::u16string_view campaignId, std::u16string_view key,
                                                   std::u16string& value);
    [[nodiscard]] virtual OrnCode SetCampaignValue(std::u16string_view campaignId, std::u16string_view key,
                                                   std::u16string_view value);
    // Deletes every per-campaign value whose name up to and including its
    // first backslash equals the text.
    [[nodiscard]] virtual OrnCode RemoveCampaignValues(std::u16string_view prefix);

    void BeginRun();
    void EndRun();

private:
    FwCode OnChanged() override;
    [[nodiscard]] OrnCode ListNames(IOrnBaseValueStore* store, std::vector<std::u16string>& names);
    void ForgetFreeValue(std::u16string_view name);

    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger;
    IQCampaignChangeListener* m_owner;
    OrnCriticalSection m_lock;
    CampaignFwRef<IOrnBaseModule> m_module;
    CampaignFwRef<IOrnBaseValueStore> m_values;
    CampaignFwRef<IOrnBaseStoreManager> m_storeManager;
    CampaignFwRef<IOrnBaseValueStore> m_campaignStore;
    CampaignFwRef<IFwRefCounted> m_subscription;
    // The run's memory (under m_lock).
    bool m_inRun = false;
    bool m_campaignNamesKnown = false;
    std::unordered_set<std::u16string> m_campaignNames;
    std::map<std::u16string, std::u16string, std::less<>> m_freeValues;
    std::u16string m_nameBuffer; // GetCampaignValue's look-up within a run
};
