// Gives the machine id that the cloud link sends as the device's hardware
// id. Made and deleted by the cloud session at its construction.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"

class IQMachineIdProvider {
public:
    virtual ~IQMachineIdProvider() = default;
    [[nodiscard]] virtual OrnCode GetMachineId(OrnWideString& out) = 0;
};
