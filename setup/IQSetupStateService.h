// The setup-state watcher's service view, handed to the UI request service:
// asks the framework's notification service to send its notifications again.
// Any thread (host-dispatcher threads). 0 or the service's failure.
#pragma once

#include "base/core/ResultCodes.h"

class IQSetupStateService {
public:
    virtual ~IQSetupStateService() = default;
    [[nodiscard]] virtual OrnCode RequestNotification() = 0;
};
