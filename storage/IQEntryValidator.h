// What the storage operations need of the application-data validator: the
// structure of the document that says where application data lies, and the
// check of one application's change. The validator marks refused data in the
// change as empty Descend nodes, so that applying the change leaves it out.
// The applications of one change share one budget of validation work, so
// that no change holds the document's lock for long: BeginChange starts it,
// and once ChangeStatus fails the change is refused as a whole.
//
// Owned by the storage operations that made it (through their factory);
// called only under the document store's critical section.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "document/CQDocNode.h"
#include "document/Utf16Order.h"
#include "validator/CQADStructureEntry.h"

// The structure that says where application data lies in the document:
// the validator's own records.
using CQEntryStructureKind = CQADStructureKind;
using CQEntryStructure = CQADStructureEntry;
using CQEntryStructureMap = CQADStructureMap;

class IQEntryValidator {
public:
    virtual ~IQEntryValidator() = default;
    // The structure; empty turns validation off.
    virtual const CQEntryStructureMap& GetStructureInfo() = 0;
    // appNode: the application as it will be after the change (a scratch
    // copy, not part of the document). 0, 0xE001F630 when parts of the change
    // were marked, or a failure (the whole change of the application was
    // marked).
    [[nodiscard]] virtual OrnCode ValidateEntry(CQDocNode** appNode, bool local, CQDataNode& appChange) = 0;
    // Called once before the applications of one change are validated:
    // gives the change a full budget. 0, or a failure that refuses the change.
    [[nodiscard]] virtual OrnCode BeginChange() = 0;
    // 0 while the change's budget lasts; 0xE0010073 once it is spent, which
    // refuses the whole change (nothing of it is applied). A ValidateEntry
    // failure with this still 0 drops that application's change alone.
    [[nodiscard]] virtual OrnCode ChangeStatus() = 0;
};
