// What the module hands to its endpoint for every message it sends: the id,
// the one peer it is addressed to (0: none), the payload, the time values,
// and for requests the reader of the collected replies.
#pragma once

#include "base/core/ResultCodes.h"
#include "messaging/RequestRoutingTypes.h"
#include "platform/sys/OrnBufferTraits.h"

#include <cstdint>

class IQHostMessage {
public:
    virtual ~IQHostMessage() = default;
    virtual std::uint32_t GetId() = 0;
    virtual std::uint32_t GetTarget() = 0;
    // Appends the payload blob (version 1, then the record) to `buffer`.
    [[nodiscard]] virtual OrnCode SerializePayload(OrnMutableBufferRef buffer) = 0;
    virtual std::uint32_t GetTimeout() = 0;
    virtual std::uint32_t GetOptions() = 0;
    virtual std::uint32_t GetSendTimeout() = 0;
    // Requests only: called once for every collected reply, in order.
    [[nodiscard]] virtual OrnCode ReadReplies(const QueuedMessage& reply) = 0;
};
