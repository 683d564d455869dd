// The application actions handler as the cloud core and the connection state
// reporter see it: subscription of the action requests, delivery of pending
// actions, resending what earlier attempts could not send, and the five
// action operations. Texts are zero-terminated UTF-16 (null: empty). The
// core owns the handler and deletes it through this interface. Threads: any;
// see CQAppActionsHandler for the locks.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"

class IQAppActionsHandler {
public:
    virtual ~IQAppActionsHandler() = default;
    // Requests 12418, 12419 and 12420.
    virtual OrnCode Subscribe() = 0;
    virtual OrnCode Unsubscribe() = 0;
    virtual OrnCode ProcessPendingActions() = 0;
    // Results and cancels that could not reach the cloud before.
    virtual OrnCode SendFinishedResults() = 0;
    virtual OrnCode CreateAction(const char16_t* deviceId, const char16_t* appId, const char16_t* actions) = 0;
    virtual OrnCode CancelActions(const char16_t* deviceId, const char16_t* appId, const char16_t* actions) = 0;
    virtual OrnCode RemoveActions(const char16_t* deviceId, const char16_t* appId, const char16_t* actions) = 0;
    virtual OrnCode StartActions(const char16_t* appId, const char16_t* actions, IOrnStream* reply) = 0;
    virtual OrnCode ReportResults(const char16_t* appId, const char16_t* results, IOrnStream* reply) = 0;
};
