// The usage-reporting component's service view, handed to the UI request
// service: the usage-reporting library's machine id. Any thread.
// 0xE0010045 while the component holds no reporter.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"

class IQUsageReportingService {
public:
    virtual ~IQUsageReportingService() = default;
    [[nodiscard]] virtual OrnCode GetMachineId(OrnWideString& out) = 0;
};
