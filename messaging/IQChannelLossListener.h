// Told when the module's endpoint loses its channel while it is in use: the
// broker went away or hung up on it, so no peer can reach the module any
// more and nothing it sends arrives. The endpoint holds a count on the
// listener and tells it once, on a dispatcher thread; never after the
// endpoint's destruction began.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"

class IQChannelLossListener : public IOrnRefCounted {
public:
    // reason: the code the channel's operations now give (0xE001F955).
    virtual void OnChannelLost(OrnCode reason) = 0;
};
