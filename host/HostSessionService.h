// The host's session service. Listeners stay subscribed until their token
// is released. Linux gives a service no session-change stream that maps onto
// the Windows codes; HostSessionWatcher reports what it can see (a new
// active console session, a desktop shell appearing in it) through Report.
#pragma once

#include "base/components/IQHostContext.h"
#include "host/HostListenerRegistry.h"

class HostSessionService final : public OrnRefCounted<IQHostSessionService> {
public:
    HostSessionService() = default;

    [[nodiscard]] OrnCode Subscribe(IQHostSessionListener* listener, IOrnRefCounted** token) override;
    // Tells every listener, one at a time, on the calling thread.
    void Report(std::uint32_t event, std::uint32_t sessionId);

    std::size_t ListenerCountForTesting() const { return m_listeners.CountForTesting(); }

private:
    ~HostSessionService() override = default;

    HostListenerRegistry<IQHostSessionListener> m_listeners;
};
