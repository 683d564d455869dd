// The campaign engine as the plug-in controller holds it: Init once after
// creation, Start and Stop, its two extra views, and the operations of the
// evaluation run. Counted; see CQCampaignEngine for threads and results.
#pragma once

#include "base/components/IQAccountEventListener.h"
#include "base/core/OrnInterface.h"
#include "campaigns/IQCampaignCommands.h"
#include "document/CQJsonValue.h"

#include <cstdint>
#include <map>
#include <string>

struct CQCampaignWinner;
using CQCampaignWinnerMap = std::map<std::u16string, CQCampaignWinner, docorder::Utf16Less>;

class IQCampaignEngine : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode Init() = 0;
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
    // Views of this object; no reference is added.
    virtual IQCampaignCommands* GetCommandInterface() = 0;
    virtual IQAccountEventListener* GetAccountEventListener() = 0;
    [[nodiscard]] virtual OrnCode EvaluateForEvent(std::uint32_t eventId, std::uint64_t& nextChange) = 0;
    [[nodiscard]] virtual OrnCode SelectWinners(CQJsonValue& out, const CQCampaignWinnerMap& others,
                                                const CQCampaignWinnerMap& frequencyLimited) = 0;
    virtual void Evaluate() = 0;
    [[nodiscard]] virtual OrnCode MirrorStateValues() = 0;
    [[nodiscard]] virtual OrnCode ScheduleNext(std::uint64_t nextChange) = 0;
};
