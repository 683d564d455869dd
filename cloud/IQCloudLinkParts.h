// The parts of the cloud link that the cloud core and the cloud component
// drive, as they see them: alive notices, the connection-state reporter,
// the user-state publisher and the device-record upload trigger (the
// application-actions handler has its own header). The factories wrap the
// concrete parts in these views, so tests can hand in recording ones. Each part's own header says which threads
// may call it; every operation answers 0 or a failure code. The owner
// deletes a part only after stopping it.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "cloud/IQAppActionsHandler.h"
#include "cloud/IQCloudCallbackSink.h"
#include "cloud/IQIdentityListener.h"

class IQAliveNotifier {
public:
    virtual ~IQAliveNotifier() = default;
    // Arms the timer for what is left of the delay until the next notice.
    virtual OrnCode Start() = 0;
    virtual OrnCode Stop() = 0;
};

// The session's call sink; Start and Stop come from IQCloudCallbackSink.
class IQConnectionStateReporter : public IQCloudCallbackSink {
public:
    virtual ~IQConnectionStateReporter() = default;
};

// Hears the link state (IQIdentityListener) and the main window.
class IQUserStatePublisher : public IQIdentityListener {
public:
    virtual ~IQUserStatePublisher() = default;
    virtual OrnCode Start() = 0;
    virtual OrnCode Stop() = 0;
    virtual OrnCode SetMainWindowOpen(bool open, bool refresh) = 0;
};

class IQUploadTrigger {
public:
    virtual ~IQUploadTrigger() = default;
    // Kicks the first upload.
    virtual OrnCode Start() = 0;
    virtual OrnCode Stop() = 0;
    // Marks an upload pending; it runs shortly after.
    virtual OrnCode Kick() = 0;
};
