// The setup action handler's view for the parts it owns (install executor,
// delayed publisher, watchdog, progress sink, progress monitor): apply a
// patch to the document, wake the executor, reach the host context.
//
// Any thread may call. The handler outlives every part that holds the view.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"

class IQHostContext;

class IQSetupCallbacks {
public:
    virtual ~IQSetupCallbacks() = default;
    // Applies the tree through the data storage with no source name: 0 or
    // the storage's failure.
    virtual OrnCode ApplyPatch(const CQDataNode& tree) = 0;
    virtual void WakeExecutor() = 0;
    // Not a new reference: lives as long as the handler.
    virtual IQHostContext* GetHostContext() = 0;
};
