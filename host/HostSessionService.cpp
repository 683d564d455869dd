#include "host/HostSessionService.h"

OrnCode HostSessionService::Subscribe(IQHostSessionListener* listener, IOrnRefCounted** token)
{
    return m_listeners.Add(listener, token);
}
