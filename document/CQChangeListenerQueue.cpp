/*
 * Keeps one record list for removals and one for sets, and passes a fired node with the matching
 * list to the notifier for queuing.
 */
#include "document/CQChangeListenerQueue.h"

#include "document/CQChangeNotifier.h"

OrnCode CQChangeListenerQueue::AddKindA(CQChangeNotifier* notifier, CQChangeListenerRecord* record)
{
    const OrnCode grown = removalRecords.PushBack(record);
    if (OrnFailed(grown)) {
        return grown;
    }
    // Stored only after the push succeeded, so a non-null notifier means that a record was added.
    removalNotifier = notifier;
    return rc::Ok;
}

OrnCode CQChangeListenerQueue::AddKindB(CQChangeNotifier* notifier, CQChangeListenerRecord* record)
{
    const OrnCode grown = setRecords.PushBack(record);
    if (OrnFailed(grown)) {
        return grown;
    }
    setNotifier = notifier;
    return rc::Ok;
}

OrnCode CQChangeListenerQueue::FireKindA(const CQDocNodeRef& node)
{
    // Without a subscription of this kind there is nobody to tell, which counts as success.
    return removalNotifier != nullptr ? removalNotifier->Notify(node, removalRecords) : rc::Ok;
}

OrnCode CQChangeListenerQueue::FireKindB(const CQDocNodeRef& node)
{
    return setNotifier != nullptr ? setNotifier->Notify(node, setRecords) : rc::Ok;
}
