// What the cloud session tells the connection-state reporter: start and
// stop it with the link, every exchange's outcome (the sink returns the code
// to go on with) and the clearing of the account. Called with the session's
// call lock held; the sink must not wait for a thread that needs the session.
#pragma once

#include "base/core/ResultCodes.h"

class IQCloudCallbackSink {
public:
    virtual OrnCode Start() = 0;
    virtual OrnCode Stop() = 0;
    virtual OrnCode OnCallResult(OrnCode result) = 0;
    virtual void OnAccountCleared() = 0;

protected:
    ~IQCloudCallbackSink() = default;
};
