// The plug-in object as the host sees it: the host gets it from
// GetOrnObject, starts it with its context and stops it at the end.
#pragma once

#include "base/components/IQHostContext.h"
#include "base/core/OrnInterface.h"
#include "platform/framework/OrnGuid.h"

class IQServicePlugin : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode Start(IQHostContext* hostContext) = 0;
    [[nodiscard]] virtual OrnCode Stop() = 0;
};

// A host service: the plug-in asks the host to stop it, for a failure it
// cannot mend while it runs (its host channel lost: no peer reaches it any
// more). The host then stops the plug-in as on a stop signal and ends with a
// non-zero exit, naming the reason. Any thread may call it; the first
// request counts. Hosts that lack it answer its interface id with a failure.
class IQHostStopService : public IOrnRefCounted {
public:
    // why: a short zero-terminated text for the host's log.
    [[nodiscard]] virtual OrnCode RequestStop(OrnCode reason, const char16_t* why) = 0;
};

inline constexpr OrnGuid kIidQHostStopService = OrnGuidFromText("018216A2-A680-4738-A65B-FE6DDE8A6DE5");

// The one interface id GetOrnObject answers.
inline constexpr OrnGuid kIidQServicePlugin = OrnGuidFromText("0400D47D-1AAD-DB45-AD2A-2237BBBC577E");

// The module's exports, as the host resolves them by name.
extern "C" {
using OrnModuleInitFn = OrnCode (*)();
using OrnModuleFinishFn = OrnCode (*)();
using GetLockCountFn = std::uint32_t (*)();
using GetOrnObjectFn = OrnCode (*)(const OrnGuid* interfaceId, void** object);
}
