/*
 * Matches an interface id against the three known ids and hands out the service found as its
 * interface's base pointer, counted once more for the caller.
 */
#include "host/HostContext.h"

HostContext::HostContext(HostStateService* state, HostSessionService* session, HostStopService* stop)
    : m_state(OrnPtr<HostStateService>::Share(state)), m_session(OrnPtr<HostSessionService>::Share(session)),
      m_stop(OrnPtr<HostStopService>::Share(stop))
{
}

OrnCode HostContext::QueryService(const OrnGuid& interfaceId, IOrnRefCounted** service)
{
    if (service == nullptr) {
        return rc::BadArgument;
    }
    IOrnRefCounted* found = nullptr;
    if (interfaceId == kIidQHostStateService) {
        found = static_cast<IQHostStateService*>(m_state.Get());
    } else if (interfaceId == kIidQHostSessionService) {
        found = static_cast<IQHostSessionService*>(m_session.Get());
    } else if (interfaceId == kIidQHostStopService) {
        found = static_cast<IQHostStopService*>(m_stop.Get());
    }
    // A static_cast keeps a null pointer null, so a known id whose service is absent ends here
    // just as an unknown id does.
    if (found == nullptr) {
        return rc::BadArgument;
    }
    found->AddRef();
    *service = found;
    return rc::Ok;
}
