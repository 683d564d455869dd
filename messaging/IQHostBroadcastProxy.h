// The service interface of the broadcast proxy: what the message hub routes
// by name goes out through it to one dispatcher connection (or, for
// 11103, to the peer with client id 200).
#pragma once

#include "base/streams/IOrnStream.h"
#include "platform/sys/Guid.h"
#include "platform/sys/IOrnString.h"
#include "platform/sys/OrnStringRef.h"

class IQHostBroadcastProxy {
public:
    virtual ~IQHostBroadcastProxy() = default;
    // Notification 11101 with the stream's bytes (read to its end).
    [[nodiscard]] virtual OrnCode BroadcastBlob(IOrnStream* stream, const GUID* connection) = 0;
    // Notification 11102.
    [[nodiscard]] virtual OrnCode BroadcastText(OrnStringRefBase<char16_t> text, const GUID* connection) = 0;
    // Request 12101: the one answering side's result.
    [[nodiscard]] virtual OrnCode RequestText(OrnStringRefBase<char16_t> text, const GUID* connection) = 0;
    // Request 12102: the one answering side's two texts and result.
    [[nodiscard]] virtual OrnCode RequestStringPair(OrnStringRefBase<char16_t> first,
                                                    OrnStringRefBase<char16_t> second, IOrnString* outFirst,
                                                    IOrnString* outSecond, const GUID* connection) = 0;
    // Notification 11103 to peer 200.
    [[nodiscard]] virtual OrnCode NotifyPeer200() = 0;
};
