// Makes request-routing clients; the messaging factory builds one on the
// spot when the dispatch client connects.
#pragma once

#include "messaging/CQRequestRoutingClient.h"

class CQRequestRoutingClientFactory {
public:
    // The production form: over an opened channel, the client makes its own
    // dispatcher for its channel monitor.
    [[nodiscard]] OrnCode CreateClient(IQRequestRoutingClient** out, ornmsg::IOrnMsgChannel* channel,
                                       OrnLogger* logger, std::uint32_t clientId);
};
