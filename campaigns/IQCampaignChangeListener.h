// How the campaign engine's parts (wake-up timer, state store, framework
// JSON source, data watcher) tell the engine that one of its inputs
// changed. Called on the part's own thread (timer service, framework
// delivery thread, change notifier); the engine takes its lock inside.
#pragma once

#include "base/core/ResultCodes.h"

class IQCampaignChangeListener {
public:
    [[nodiscard]] virtual OrnCode OnCampaignInputChanged() = 0;

protected:
    ~IQCampaignChangeListener() = default;
};
