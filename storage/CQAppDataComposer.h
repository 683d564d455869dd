// Builds the patches that bring the cloud account into the local document:
// the mirror of a fetched account document (this device's entry mapped onto
// "local", device-only data kept), the reset to the default document that
// keeps the local applications and the device's name and type, and the
// removal of every other device. The caller applies each patch with
// IQDataStorage::ApplyTree.
//
// Owned by the cloud session. Each operation reads the live document under
// the store's critical section and builds a detached tree; any thread.
// Every added node has revision 1 and the kind Update, removals the kind
// Remove. Failures: 0xE0010045 for an account document with more than one
// top node or a live document without qev or devices, 0xE0010001 when
// memory runs out, the lock's code; the patch then holds a part and must
// not be applied.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "document/CQDocStore.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQStorageOperations.h"

class CQAppDataComposer {
public:
    // store or operations null: status 0xE0010002.
    CQAppDataComposer(CQDocStore* store, OrnLogger* logger, CQStorageOperations* operations);
    virtual ~CQAppDataComposer() = default;
    CQAppDataComposer(const CQAppDataComposer&) = delete;
    CQAppDataComposer& operator=(const CQAppDataComposer&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // ownId: this device's id in the account (null: none). A received
    // device keyed "local" that is not this device is ignored: the cloud
    // never writes this device's local data or applications.
    [[nodiscard]] virtual OrnCode ComposeAppData(CQDataNode& out, const CQDataNode& received, const char16_t* ownId);
    [[nodiscard]] virtual OrnCode ComposeResetPatch(CQDataNode& out);
    [[nodiscard]] virtual OrnCode ComposeRemoveOtherDevices(CQDataNode& out);

private:
    [[nodiscard]] OrnCode Compose(CQDataNode& out, const CQDataNode& received, const char16_t* ownId, bool mirrorLocal);

    OrnCode m_status = rc::Ok;
    CQDocStore* m_store;
    OrnLogger* m_logger;
    CQStorageOperations* m_operations;
};
