// The factory kind of the usage-reporting component: its one slot makes the
// reporter for a configuration path. A derived factory stands in for it in
// tests. Stateless; any thread.
#pragma once

#include "base/components/CQComponentFactory.h"
#include "platform/framework/log/OrnLogger.h"
#include "setup/IQUsageReporter.h"

#include <string_view>

class CQUsageReportingComponentFactory : public CQComponentFactory {
public:
    // *out is owned by the caller. 0xE0010001 when memory runs out, or the
    // reporter's construction failure.
    [[nodiscard]] virtual OrnCode CreateReporter(std::u16string_view configPath, OrnLogger* logger,
                                                 IQUsageReporter** out);

    virtual ~CQUsageReportingComponentFactory() = default;
};

CQ_FACTORY_RAW_GETTER(UsageReportingComponentFactory)
