// The composition root's interface: the plug-in object creates one
// controller per start; the controller builds the components, starts and
// stops them.
#pragma once

#include "base/components/IQHostContext.h"
#include "base/core/OrnInterface.h"

class CQComponentLoader;
class IQHostMessageEndpoint;
class OrnLogger;

class IQPluginController : public IOrnRefCounted {
public:
    [[nodiscard]] virtual OrnCode Start() = 0;
    virtual void Stop() = 0;
};

// Builds a controller over the endpoint, the host context and the component
// loader; a construction failure destroys it and returns its code.
[[nodiscard]] OrnCode CreatePluginController(IQPluginController** out, IQHostMessageEndpoint* endpoint,
                                             IQHostContext* hostContext, CQComponentLoader* loader,
                                             OrnLogger* logger);
