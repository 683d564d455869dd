// The four hooks that the module's entry points run, in this order. Any of
// them may be absent; an absent hook is skipped.
#pragma once

#include "base/core/ResultCodes.h"

struct ModuleDescriptor {
    void (*attachHook)();
    OrnCode (*initHook)();
    OrnCode (*finishHook)();
    void (*detachHook)();
};
