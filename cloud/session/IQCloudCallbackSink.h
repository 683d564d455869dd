// What the cloud session tells the connection-state reporter: start and
// stop it with the link, every exchange's outcome (the sink returns the code
// to go on with) and the clearing of the account. Called with the session's
// call lock held; the sink must not wait for a thread that needs the session.
// Stop therefore only ends the reporting: what it has to release and whose
// release waits for another thread (the connectivity monitor, whose release
// waits for a connectivity call in flight, and that call may be waiting for
// the call lock) is set aside until FinishStop, which the session calls once
// it no longer holds the call lock, and the owner calls after its own Stop.
#pragma once

#include "base/core/ResultCodes.h"

class IQCloudCallbackSink {
public:
    [[nodiscard]] virtual OrnCode Start() = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
    [[nodiscard]] virtual OrnCode OnCallResult(OrnCode result) = 0;
    virtual void OnAccountCleared() = 0;
    // Releases what Stop set aside; may wait for another thread, so never
    // called with the session's call lock held. 0 also when nothing waits.
    [[nodiscard]] virtual OrnCode FinishStop() = 0;

protected:
    ~IQCloudCallbackSink() = default;
};
