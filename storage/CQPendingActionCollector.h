// Collects the pending actions of this device's applications
// (qev/devices/local/apps_actions/<app>/pending) as detached copies keyed by
// application id, for the application actions handler.
//
// Owned by its creator; no state, any thread. Collect expects the caller to
// hold the document store's critical section; CollectLocked takes it.
// Failures: 0xE0010045 when qev/devices/local is missing, 0xE0010001 when
// memory runs out; what was added before a failure stays in the output.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "document/CQDocNode.h"
#include "document/CQDocStore.h"
#include "platform/framework/log/OrnLogger.h"

class CQPendingActionCollector {
public:
    explicit CQPendingActionCollector(OrnLogger* logger) : m_logger(logger) {}
    virtual ~CQPendingActionCollector() = default;
    CQPendingActionCollector(const CQPendingActionCollector&) = delete;
    CQPendingActionCollector& operator=(const CQPendingActionCollector&) = delete;

    // appId null: every application (a failing one is logged and skipped).
    [[nodiscard]] virtual OrnCode Collect(CQDocNode* root, CQDataNodeMap& out, const char16_t* appId);
    [[nodiscard]] virtual OrnCode CollectLocked(CQDocStore& store, CQDataNodeMap& out, const char16_t* appId);

private:
    OrnLogger* m_logger;
};
