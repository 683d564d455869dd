// Where the device-record upload trigger sends its uploads: the cloud core
// implements it with a PUT of the local device record. Called on the
// trigger's timer thread; answers the upload's result code.
#pragma once

#include "base/core/ResultCodes.h"

class IQUploadTarget {
public:
    [[nodiscard]] virtual OrnCode UploadDeviceRecord() = 0;

protected:
    ~IQUploadTarget() = default;
};
