// The service interface of the host peer proxy: calls addressed to the peer
// with client id 100. The messaging layer implements it.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"

#include <string>

class IQHostPeerProxy {
public:
    virtual ~IQHostPeerProxy() = default;
    // Notification 11301.
    [[nodiscard]] virtual OrnCode NotifyPeer() = 0;
    // Request 12301 with the stream's bytes.
    [[nodiscard]] virtual OrnCode SubmitBlob(IOrnStream* stream) = 0;
    // Request 12302 with a text; the reply's text goes to `reply`.
    [[nodiscard]] virtual OrnCode QueryTaskStatus(const char16_t* text, std::u16string* reply) = 0;
};
