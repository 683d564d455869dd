/*
 * Forwards to CQRequestRoutingClient::CreateClient, which passes no dispatcher, so each client
 * made here creates its own while initialising.
 */
#include "messaging/CQRequestRoutingClientFactory.h"

OrnCode CQRequestRoutingClientFactory::CreateClient(IQRequestRoutingClient** out,
                                                    ornmsg::IOrnMsgChannel* channel, OrnLogger* logger,
                                                    std::uint32_t clientId)
{
    return CQRequestRoutingClient::CreateClient(out, channel, logger, clientId);
}
