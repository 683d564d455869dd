// What the setup action handler offers its parts (the install executor, the
// delayed publisher, the install watchdog, the install progress sink and
// the setup progress monitor): applying a patch to the document, waking the
// executor's setup-state job and the host context. Implemented by the
// handler, which outlives every part; callable on any thread.
#pragma once

#include "base/components/IQHostContext.h"
#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"

class IQSetupCallbacks {
public:
    virtual ~IQSetupCallbacks() = default;
    // Applies the tree through the data storage with no source name; 0,
    // 0xE001F630 (partly rejected) or the storage's failure.
    [[nodiscard]] virtual OrnCode ApplyPatch(const CQDataNode& tree) = 0;
    // Sets the executor's wake event; the executor's result.
    [[nodiscard]] virtual OrnCode WakeExecutor() = 0;
    // The host context handed to the plug-in at start (not counted).
    virtual IQHostContext* GetHostContext() = 0;
};
