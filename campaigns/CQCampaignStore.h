// Writes what the product's user interface reads about campaigns into the
// live document, below the local device's local data in the object "ocm":
// the version and the records of the campaigns to show, and the free
// campaign state values ("macoos"). Each write selects the subtree it
// replaces and diffs the new content onto that change set with private
// storage operations (no notifications), then applies the change set
// through the data storage, so listeners hear of it once. A write whose
// content the document already holds, as that diff would find it, ends
// there: nothing would change, and the copy and diff of thousands of
// records are what a run that publishes the same list again would cost.
//
// Owned by the campaign engine; called under the engine's lock. Failures
// of any step are returned unchanged (0xE001F630 for a record that cannot
// be stored); nothing an earlier step changed is undone.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQDocStore.h"
#include "document/CQJsonValue.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQStorageOperationsFactory.h"
#include "storage/IQDataStorage.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using CampaignValuePairs = std::vector<std::pair<std::u16string, std::u16string>>;

class CQCampaignStore {
public:
    // Without the data storage or the document store: status 0xE0010002.
    // operationsFactory null: the storage operations' own singleton.
    CQCampaignStore(IQDataStorage* storage, CQDocStore* store, OrnLogger* logger,
                    CQStorageOperationsFactory* operationsFactory = nullptr);
    virtual ~CQCampaignStore() = default;
    CQCampaignStore(const CQCampaignStore&) = delete;
    CQCampaignStore& operator=(const CQCampaignStore&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // records: an array of objects that each carry a string "id"; any
    // other value counts as an empty list.
    [[nodiscard]] virtual OrnCode WriteCampaigns(std::u16string_view version, const CQJsonRef& records);
    [[nodiscard]] virtual OrnCode WriteMacoos(const CampaignValuePairs& pairs);
    // The two halves of WriteCampaigns, for a caller that keeps the tree
    // of a list it publishes again: the tree WriteCampaigns would write,
    // and the write of such a tree.
    [[nodiscard]] OrnCode BuildCampaignsTree(std::u16string_view version, const CQJsonRef& records, CQDataNode& tree);
    [[nodiscard]] OrnCode WriteCampaignsTree(const CQDataNode& tree);

private:
    [[nodiscard]] OrnCode Replace(std::u16string_view member, const CQDataNode& content);
    // Whether the document holds the content below ocm/member exactly and
    // the rest of it as Diff reads it; false when unsure (the write goes on).
    bool Holds(std::u16string_view member, const CQDataNode& content);

    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger;
    IQDataStorage* m_storage;
    CQStorageOperationsFactory* m_operationsFactory;
    CQDocStore* m_store;
};
