// The host's session service. Listeners stay subscribed until their token
// is released. This host reports no session changes: Linux gives a service
// no session-change stream that maps onto the Windows codes.
#pragma once

#include "base/components/IQHostContext.h"
#include "host/HostListenerRegistry.h"

class HostSessionService final : public OrnRefCounted<IQHostSessionService> {
public:
    HostSessionService() = default;

    OrnCode Subscribe(IQHostSessionListener* listener, IOrnRefCounted** token) override;

    std::size_t ListenerCountForTesting() const { return m_listeners.CountForTesting(); }

private:
    ~HostSessionService() override = default;

    HostListenerRegistry<IQHostSessionListener> m_listeners;
};
