// Passing a failure on in one line instead of a call, a test and a return.
// The _LOG form also records the code at error level, as the caller's own
// line; its users include base/log/OrnLog.h (and define kOrnLogFileId) as for
// any ORN_LOG_ call.
#pragma once

#include "base/core/ResultCodes.h"

// Returns the code of `expr` from the enclosing function when it fails.
#define ORN_RETURN_IF_FAILED(expr)                                                                                 \
    do {                                                                                                           \
        const OrnCode ornPropagated_ = (expr);                                                                     \
        if (OrnFailed(ornPropagated_)) {                                                                           \
            return ornPropagated_;                                                                                 \
        }                                                                                                          \
    } while (false)

// The same, logging the code at error level first.
#define ORN_RETURN_IF_FAILED_LOG(logger, expr)                                                                     \
    do {                                                                                                           \
        const OrnCode ornPropagated_ = (expr);                                                                     \
        if (OrnFailed(ornPropagated_)) {                                                                           \
            ORN_LOG_ERROR(logger, OrnLogResult{ornPropagated_});                                                   \
            return ornPropagated_;                                                                                 \
        }                                                                                                          \
    } while (false)
