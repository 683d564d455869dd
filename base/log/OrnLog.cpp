/*
 * Adds the build number and source revision to a record and forwards it, returning the logger's
 * own code; a flag bit picks a numeric or a text revision.
 */
#include "base/log/OrnLog.h"

OrnCode OrnLogWrite(std::int32_t level, std::int64_t extra, const char16_t* fileId, std::int32_t line,
                    OrnLogger* logger, const OrnLogArg* args)
{
    if (logger == nullptr) {
        return rc::BadData;
    }
    if ((logger->Flags() & kOrnLoggerRevisionAsText) == 0) {
        return logger->Log(level, extra, fileId, line, kOrnLogBuildNumber, kOrnLogSourceRevision, 3, 1, args);
    }
    return logger->LogEx(level, extra, fileId, line, kOrnLogBuildNumber, kOrnLogSourceRevisionText, 3, 1,
                         args);
}
