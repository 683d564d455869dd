#include "document/CQChangeListenerQueue.h"

#include <new>

#include "document/CQChangeNotifier.h"

OrnCode CQChangeListenerQueue::AddKindA(CQChangeNotifier* notifier, CQChangeListenerRecord* record)
{
    try {
        removalRecords.push_back(record);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    removalNotifier = notifier;
    return rc::Ok;
}

OrnCode CQChangeListenerQueue::AddKindB(CQChangeNotifier* notifier, CQChangeListenerRecord* record)
{
    try {
        setRecords.push_back(record);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    setNotifier = notifier;
    return rc::Ok;
}

OrnCode CQChangeListenerQueue::FireKindA(const CQDocNodeRef& node)
{
    return removalNotifier != nullptr ? removalNotifier->Notify(node, removalRecords) : rc::Ok;
}

OrnCode CQChangeListenerQueue::FireKindB(const CQDocNodeRef& node)
{
    return setNotifier != nullptr ? setNotifier->Notify(node, setRecords) : rc::Ok;
}
