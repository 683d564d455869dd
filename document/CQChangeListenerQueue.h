// Relay of one watched position of the notifier's path tree: queues nodes set
// or removed at that position for the listeners subscribed there. It only
// queues and never calls back into the tree. Changed under the document
// store's critical section.
#pragma once

#include "base/containers/OrnVector.h"
#include "base/core/ResultCodes.h"
#include "document/CQDocNode.h"
#include "document/IQChangeListener.h"

#include <map>

class CQChangeNotifier;

// Per listener: two pending sets, one filled while the other is delivered.
struct CQChangeListenerRecord {
    CQPendingNodes pending[2];
    IQChangeListener* listener = nullptr;
};

// The records a relay tells; not owned (the notifier owns them).
using CQListenerRecordList = OrnVector<CQChangeListenerRecord*>;

class CQChangeListenerQueue {
public:
    virtual ~CQChangeListenerQueue() = default;
    virtual void Reserved() {}
    // Removal subscriptions.
    [[nodiscard]] virtual OrnCode AddKindA(CQChangeNotifier* notifier, CQChangeListenerRecord* record);
    // Set subscriptions.
    [[nodiscard]] virtual OrnCode AddKindB(CQChangeNotifier* notifier, CQChangeListenerRecord* record);
    // A watched node was removed.
    [[nodiscard]] virtual OrnCode FireKindA(const CQDocNodeRef& node);
    // A watched node was set or attached.
    [[nodiscard]] virtual OrnCode FireKindB(const CQDocNodeRef& node);

    CQChangeNotifier* setNotifier = nullptr;
    CQListenerRecordList setRecords;
    CQChangeNotifier* removalNotifier = nullptr;
    CQListenerRecordList removalRecords;
};
