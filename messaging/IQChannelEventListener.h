// What a subscriber of the endpoint's channel events implements: told of
// every connection event of the channel "Qev" with its kind.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/sys/Guid.h"

#include <cstdint>

// Event kinds as the event broadcaster numbers them.
inline constexpr std::uint32_t kQevChannelEventFirst = 0;             // the monitor's first notification
inline constexpr std::uint32_t kQevChannelEventConnectionGone = 1;    // the connection left the channel
inline constexpr std::uint32_t kQevChannelEventConnectionChanged = 2; // its listened addresses changed

class IQChannelEventListener {
public:
    virtual ~IQChannelEventListener() = default;
    // connection: the 16-byte id of the connection concerned.
    [[nodiscard]] virtual OrnCode OnChannelEvent(const GUID* connection, std::uint32_t kind) = 0;
};
