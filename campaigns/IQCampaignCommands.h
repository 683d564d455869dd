// The campaign engine's command interface, handed to the UI request
// service: a campaign was shown, evaluate now, delete or set a free state
// value. Any thread; each command runs under the engine's lock. Results
// are codes (see CQCampaignEngine).
#pragma once

#include "base/core/ResultCodes.h"

#include <string_view>

class IQCampaignCommands {
public:
    virtual ~IQCampaignCommands() = default;
    [[nodiscard]] virtual OrnCode RecordShown(std::u16string_view campaignId) = 0;
    [[nodiscard]] virtual OrnCode EvaluateNow() = 0;
    [[nodiscard]] virtual OrnCode DeleteStateValue(std::u16string_view name) = 0;
    [[nodiscard]] virtual OrnCode SetStateValue(std::u16string_view name, std::u16string_view value) = 0;
};
