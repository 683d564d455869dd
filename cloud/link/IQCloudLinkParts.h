// The parts of the cloud link that the cloud core and the cloud component
// drive, as they see them: alive notices, the connection-state reporter,
// the application-actions handler, the user-state publisher and the
// device-record upload trigger. Each part's own header says which threads
// may call it; every operation answers 0 or a failure code. The owner
// deletes a part only after stopping it.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "cloud/session/IQCloudCallbackSink.h"
#include "cloud/session/IQIdentityListener.h"

class IQAliveNotifier {
public:
    virtual ~IQAliveNotifier() = default;
    // Arms at once when the last notice failed (the connection came back).
    [[nodiscard]] virtual OrnCode RetryIfFailed() = 0;
    [[nodiscard]] virtual OrnCode SendNow() = 0;
    // Arms the timer for what is left of the delay until the next notice.
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
    // Forgets the stored due time (the account was cleared).
    [[nodiscard]] virtual OrnCode ClearSchedule() = 0;
};

// The session's call sink; Start and Stop come from IQCloudCallbackSink.
class IQConnectionStateReporter : public IQCloudCallbackSink {
public:
    virtual ~IQConnectionStateReporter() = default;
};

class IQAppActionsHandler {
public:
    virtual ~IQAppActionsHandler() = default;
    // Requests 12418, 12419 and 12420.
    [[nodiscard]] virtual OrnCode Subscribe() = 0;
    [[nodiscard]] virtual OrnCode Unsubscribe() = 0;
    [[nodiscard]] virtual OrnCode ProcessPendingActions() = 0;
    // Results and cancels that could not reach the cloud before.
    [[nodiscard]] virtual OrnCode SendFinishedResults() = 0;
    [[nodiscard]] virtual OrnCode CreateAction(const char16_t* deviceId, const char16_t* appId,
                                               const char16_t* actions) = 0;
    [[nodiscard]] virtual OrnCode CancelActions(const char16_t* deviceId, const char16_t* appId,
                                                const char16_t* actions) = 0;
    [[nodiscard]] virtual OrnCode RemoveActions(const char16_t* deviceId, const char16_t* appId,
                                                const char16_t* actions) = 0;
    [[nodiscard]] virtual OrnCode StartActions(const char16_t* first, const char16_t* second,
                                               IOrnStream* reply) = 0;
    [[nodiscard]] virtual OrnCode ReportResults(const char16_t* first, const char16_t* second,
                                                IOrnStream* reply) = 0;
};

// Hears the link state (IQIdentityListener) and the main window.
class IQUserStatePublisher : public IQIdentityListener {
public:
    virtual ~IQUserStatePublisher() = default;
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
    [[nodiscard]] virtual OrnCode SetMainWindowOpen(bool open, bool refresh) = 0;
};

class IQUploadTrigger {
public:
    virtual ~IQUploadTrigger() = default;
    // Kicks the first upload.
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
    // Marks an upload pending; it runs shortly after.
    [[nodiscard]] virtual OrnCode Kick() = 0;
};
