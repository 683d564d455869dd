// What the host hands the plug-in when it starts it: the host's context
// object, which gives out the host's own services by interface id, and the
// interfaces of the services the module uses. The host implements them; the
// module only calls them.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"
#include "platform/framework/OrnGuid.h"

#include <cstdint>

class IQHostContext : public IOrnRefCounted {
public:
    // The service with that interface id, as a counted reference the caller
    // releases; a failure when the host has no such service.
    [[nodiscard]] virtual OrnCode QueryService(const OrnGuid& interfaceId, IOrnRefCounted** service) = 0;
};

// Listener of the host's on/off state service. The host calls it on its own
// threads, at any time.
class IQHostStateListener {
public:
    [[nodiscard]] virtual OrnCode OnStateOn() = 0;
    [[nodiscard]] virtual OrnCode OnStateOff() = 0;
    virtual ~IQHostStateListener() = default;
};

// The host service that reports an on/off state (1 = on).
class IQHostStateService : public IOrnRefCounted {
public:
    // Registers the listener until the returned handle is released.
    [[nodiscard]] virtual OrnCode RegisterListener(IQHostStateListener* listener,
                                                   IOrnRefCounted** registration) = 0;
    [[nodiscard]] virtual OrnCode GetState(std::uint32_t* state) = 0;
};

inline constexpr OrnGuid kIidQHostStateService = OrnGuidFromText("161C3B7C-6801-7F4A-BA0A-F31338A3600E");

// Listener of the host's session service: Windows session-change codes
// (1 console connect, 3 remote connect, 5 logon, 8 unlock, ...) and the
// session id they concern.
class IQHostSessionListener {
public:
    virtual ~IQHostSessionListener() = default;
    virtual void OnSessionChange(std::uint32_t event, std::uint32_t sessionId) = 0;
};

// The host service that reports session changes.
class IQHostSessionService : public IOrnRefCounted {
public:
    // Registers the listener until the returned token is released.
    [[nodiscard]] virtual OrnCode Subscribe(IQHostSessionListener* listener, IOrnRefCounted** token) = 0;
};

inline constexpr OrnGuid kIidQHostSessionService = OrnGuidFromText("DF6C0C64-8937-064C-B8CE-6FEEEC5EF17B");
