/*
 * Makes the usage reporter with the default build-number factory, passed as null, after refusing a
 * null out pointer with rc::BadArgument.
 */
#include "setup/CQUsageReportingComponentFactory.h"

#include "setup/CQUsageReporter.h"

OrnCode CQUsageReportingComponentFactory::CreateReporter(std::u16string_view configPath, OrnLogger* logger,
                                                         IQUsageReporter** out)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    return CQCreateComponent<CQUsageReporter>(out, configPath, logger, nullptr);
}
