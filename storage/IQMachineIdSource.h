// Where the machine-id provider gets this computer's id from: made per
// question by the provider's factory, initialised once, then asked. The
// provider owns and deletes it. One thread at a time. Failures are result
// codes: 0xE0010078 when asked before a successful Initialize.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"

class IQMachineIdSource {
public:
    virtual ~IQMachineIdSource() = default;
    [[nodiscard]] virtual OrnCode Initialize() = 0;
    [[nodiscard]] virtual OrnCode GetMachineId(OrnWideString& out) = 0;
};
