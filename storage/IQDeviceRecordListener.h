// Told by the change distributor when a change touched what this device
// sends to the cloud as its device record (the cloud link schedules the
// upload). Called on the thread that applied the change, with no lock of the
// document held; the answer is logged and otherwise ignored.
#pragma once

#include "base/core/ResultCodes.h"

class IQDeviceRecordListener {
public:
    virtual ~IQDeviceRecordListener() = default;
    [[nodiscard]] virtual OrnCode OnDeviceRecordChanged() = 0;
};
