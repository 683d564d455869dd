// The plug-in object as the host sees it: the host gets it from
// GetOrnObject, starts it with its context and stops it at the end.
#pragma once

#include "base/components/IQHostContext.h"
#include "base/core/OrnInterface.h"
#include "platform/framework/OrnGuid.h"

class IQServicePlugin : public IOrnRefCounted {
public:
    virtual OrnCode Start(IQHostContext* hostContext) = 0;
    virtual OrnCode Stop() = 0;
};

// The one interface id GetOrnObject answers.
inline constexpr OrnGuid kIidQServicePlugin = OrnGuidFromText("0400D47D-1AAD-DB45-AD2A-2237BBBC577E");

// The module's exports, as the host resolves them by name.
extern "C" {
using OrnModuleInitFn = OrnCode (*)();
using OrnModuleFinishFn = OrnCode (*)();
using GetLockCountFn = std::uint32_t (*)();
using GetOrnObjectFn = OrnCode (*)(const OrnGuid* interfaceId, void** object);
}
