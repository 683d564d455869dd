/*
 * Forwards both calls to one listener registry, so subscription lifetime, locking and call order
 * are settled there alone.
 */
#include "host/HostSessionService.h"

OrnCode HostSessionService::Subscribe(IQHostSessionListener* listener, IOrnRefCounted** token)
{
    return m_listeners.Add(listener, token);
}

void HostSessionService::Report(std::uint32_t event, std::uint32_t sessionId)
{
    m_listeners.ForEach([&](IQHostSessionListener* listener) { listener->OnSessionChange(event, sessionId); });
}
