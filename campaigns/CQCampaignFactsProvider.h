// The facts about this computer's product data that campaign rules ask
// for: link state, whether the installer is at work, the local
// applications, active devices of the account per platform and the licence
// facts of a product. Read from the live document through a data-tree
// reader, which takes the document lock for each read (so two facts of one
// evaluation may come from different versions of the document).
//
// Within one evaluation run (between BeginRun and EndRun) each fact is
// read from the document once and then answered from memory: thousands of
// campaigns asking the same licence or device facts cost one read each,
// and every campaign of the run sees the same version of each fact. A
// change of the document meanwhile starts another run.
//
// Owned by the campaign engine; no lock of its own; any thread, but runs
// only under the engine's lock. Failures of the reader are logged and
// returned unchanged (0xE0010045 for a missing level, 0xE001003D for a
// product without the asked licence data), within a run as often as asked.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQDocStore.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQDataTreeReader.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


class CQCampaignFactsProvider {
public:
    // Without a document store: status 0xE0010002.
    CQCampaignFactsProvider(CQDocStore* store, OrnLogger* logger);
    virtual ~CQCampaignFactsProvider();
    CQCampaignFactsProvider(const CQCampaignFactsProvider&) = delete;
    CQCampaignFactsProvider& operator=(const CQCampaignFactsProvider&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // 3 linked administrator, 2 linked, 1 otherwise; 0 with a failure.
    [[nodiscard]] virtual OrnCode GetLinkState(std::uint32_t& state);
    [[nodiscard]] virtual OrnCode IsInstalling(bool& installing);
    [[nodiscard]] virtual OrnCode IsAppPresent(std::u16string_view product, bool& present);
    // Devices on exactly that platform whose cloud state is "active" or
    // "accepted".
    [[nodiscard]] virtual OrnCode CountActiveDevices(std::u16string_view platform, std::uint32_t& count);
    [[nodiscard]] virtual OrnCode GetAppIds(std::vector<std::u16string>& ids);
    [[nodiscard]] virtual OrnCode GetLicenseType(std::u16string_view product, std::u16string& type);
    [[nodiscard]] virtual OrnCode GetDaysToExpire(std::u16string_view product, std::int32_t& days);
    // licTypeChangeTime "YYYY-MM-DD hh:mm:ss" read as UTC; all ones with a
    // failure; 0xE0010045 for any other form.
    [[nodiscard]] virtual OrnCode GetLicenseTypeChangeTime(std::u16string_view product, std::uint64_t& time);

    void BeginRun();
    void EndRun();

private:
    // What the document answered, kept for the run.
    template <class T>
    struct Read {
        bool known = false;
        OrnCode code = rc::Ok;
        T value{};
    };
    [[nodiscard]] OrnCode ReadLinkState(bool& admin, bool& linked);
    bool ReadSetupActive();
    [[nodiscard]] OrnCode ReadAppIds(std::vector<std::u16string>& ids);
    [[nodiscard]] OrnCode ReadDevices(const CQDeviceRecordVector*& records);
    // member: "licType", "daysToExpire" or "licTypeChangeTime".
    [[nodiscard]] OrnCode ReadLicenceFact(std::u16string_view member, std::u16string_view product,
                                          std::u16string& text);

    OrnCode m_status = rc::Ok;
    CQDataTreeReader* m_reader = nullptr;
    OrnLogger* m_logger;
    bool m_inRun = false;
    Read<std::pair<bool, bool>> m_linkState;
    Read<bool> m_setupActive;
    Read<std::vector<std::u16string>> m_appIds;
    Read<CQDeviceRecordVector> m_devices;
    std::map<std::pair<std::u16string, std::u16string>, Read<std::u16string>> m_licenceFacts;
};
