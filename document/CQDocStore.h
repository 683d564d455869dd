// The live document: its root node, the critical section that guards the
// whole tree, the root position of the change notifier's path tree and the
// second record that is stored after the document.
//
// Users reach the fields directly: the storage operations, the serializer and
// the notifier lock the critical section themselves (it may be entered again
// by the thread that holds it).
#pragma once

#include "base/core/ResultCodes.h"
#include "base/sync/OrnCriticalSection.h"
#include "document/CQDataNode.h"
#include "document/CQDocNode.h"

class CQDocStore {
public:
    CQDocStore();
    virtual ~CQDocStore();
    CQDocStore(const CQDocStore&) = delete;
    CQDocStore& operator=(const CQDocStore&) = delete;

    // 0, 0xE0010001 when the root could not be made, or the critical
    // section's code when it could not be initialised; a store that failed
    // must not be used.
    [[nodiscard]] OrnCode Status() const { return m_status; }

    // Deleted with the store when it was initialised.
    OrnCriticalSection criticalSection;
    // Written after the root and read back after it; nothing else uses it.
    CQDataNode secondRecord;
    CQWatchSlot rootWatchSlot;
    CQDocNodeRef root;

private:
    OrnCode m_status = rc::Ok;
};
