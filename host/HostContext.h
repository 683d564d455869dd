// The context the host hands the plug-in at start: it gives out the host's
// services by interface id.
#pragma once

#include "base/components/IQHostContext.h"
#include "host/HostSessionService.h"
#include "host/HostStateService.h"
#include "host/HostStopService.h"

class HostContext final : public OrnRefCounted<IQHostContext> {
public:
    // Takes a reference on each service (the stop service may be absent).
    HostContext(HostStateService* state, HostSessionService* session, HostStopService* stop = nullptr);

    // The state service for kIidQHostStateService, the session service for
    // kIidQHostSessionService, the stop service for kIidQHostStopService,
    // each with a reference for the caller; any other id (or an absent
    // service) gives 0xE0010002 and leaves `service` untouched.
    [[nodiscard]] OrnCode QueryService(const OrnGuid& interfaceId, IOrnRefCounted** service) override;

private:
    ~HostContext() override = default;

    OrnPtr<HostStateService> m_state;
    OrnPtr<HostSessionService> m_session;
    OrnPtr<HostStopService> m_stop;
};
