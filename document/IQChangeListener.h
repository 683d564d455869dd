// Callbacks of the change notifier, called on its delivery thread with no
// lock held.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQDocNode.h"

#include <map>

// Nodes queued for one listener, each once, keyed by node identity.
using CQPendingNodes = std::map<const CQDocNode*, CQDocNodeRef>;

class IQChangeListener {
public:
    virtual ~IQChangeListener() = default;
    // The nodes queued since the last delivery. The set is emptied after the
    // call; a listener that needs a node later takes its own reference. The
    // result is ignored.
    [[nodiscard]] virtual OrnCode OnChanges(const CQPendingNodes& nodes) = 0;
};

class IQChangeBatchHook {
public:
    virtual ~IQChangeBatchHook() = default;
    virtual void OnBatchBegin() = 0;
    virtual void OnBatchEnd() = 0;
};
