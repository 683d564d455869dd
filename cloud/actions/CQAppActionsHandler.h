// The cloud link's part of application actions: creates, cancels and
// removes actions on any device of the account; delivers this device's
// pending actions to the local applications through the message hub and
// answers the cloud ("1001", severity "20") for actions no application here
// can take; records starts and results in the document and reports them to
// the cloud; and remembers per action how far it came (CQActionStateTable),
// so nothing is delivered twice and what failed to reach the cloud is sent
// again once the cloud is reachable.
//
// Owned by the cloud core (deleted through IQAppActionsHandler). Threads:
// any. The handler lock (re-entrant) serialises every operation except
// SendFinishedResults and is held across the hub's deliveries and the
// cloud calls. Lock order: handler lock, then the session's call lock, then
// the document store's lock; handler lock, then the table lock.
// SendFinishedResults takes neither the handler lock nor, while calling the
// cloud, the table lock: it works from a copy of the records to send, since
// it runs inside session calls of other threads (through the connection
// state reporter) and must not hold a lock those threads wait for.
//
// Failures: each failing step is logged at error level and its code
// returned, as the operation's own header comment below says.
#pragma once

#include "base/core/OrnInterface.h"
#include "base/sync/OrnCriticalSection.h"
#include "cloud/actions/CQAppActionsHandlerFactory.h"
#include "cloud/link/IQCloudLinkParts.h"
#include "cloud/session/CQCloudSession.h"
#include "cloud/session/IQPatchSink.h"
#include "messaging/CQMessageSink.h"
#include "messaging/IQMessageHub.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CQAppActionsHandler : public CQMessageSink, public IQAppActionsHandler {
public:
    // Every argument but the logger is required (else 0xE0010002).
    CQAppActionsHandler(IQHostMessageEndpoint* endpoint, IQPatchSink* applier, CQDocStore* store,
                        IQMessageHub* hub, CQCloudSession* session, OrnLogger* logger,
                        CQAppActionsHandlerFactory* factory);
    ~CQAppActionsHandler() override;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // IQAppActionsHandler
    [[nodiscard]] OrnCode Subscribe() override;
    [[nodiscard]] OrnCode Unsubscribe() override;
    // Delivers each application's pending actions that have no record (or
    // one in state 0); always 0, failures are logged per application.
    [[nodiscard]] OrnCode ProcessPendingActions() override;
    // Reports held results and sends held cancels; always 0. A result the
    // cloud cannot be reached for stays held, one it refuses for good is
    // dropped, and neither ends the pass. A pass that finds another pass
    // running leaves the work to it.
    [[nodiscard]] OrnCode SendFinishedResults() override;
    // For the device "local" (exactly) a refused cloud call is handled in
    // the local document and gives 0; for another device the cloud's code.
    [[nodiscard]] OrnCode CreateAction(const char16_t* deviceId, const char16_t* appId,
                                       const char16_t* actions) override;
    [[nodiscard]] OrnCode CancelActions(const char16_t* deviceId, const char16_t* appId,
                                        const char16_t* actions) override;
    [[nodiscard]] OrnCode RemoveActions(const char16_t* deviceId, const char16_t* appId,
                                        const char16_t* actions) override;
    // The application's share of the document change goes into `reply`.
    [[nodiscard]] OrnCode StartActions(const char16_t* appId, const char16_t* actions,
                                       IOrnStream* reply) override;
    [[nodiscard]] OrnCode ReportResults(const char16_t* appId, const char16_t* results,
                                        IOrnStream* reply) override;

    // Requests 12418 to 12420, and 12201 and 12202 when dispatched here.
    [[nodiscard]] OrnCode OnCreateActionRequest(const CQMsgPayloadStringTriple& request,
                                                const GUID& connection, CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnCancelActionsRequest(const CQMsgPayloadStringTriple& request,
                                                 const GUID& connection, CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnRemoveActionsRequest(const CQMsgPayloadStringTriple& request,
                                                 const GUID& connection, CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnStartActionsRequest(const CQMsgPayloadStringPair& request, const GUID& connection,
                                                CQMsgPayloadBlob& reply) override;
    [[nodiscard]] OrnCode OnReportResultsRequest(const CQMsgPayloadStringPair& request,
                                                 const GUID& connection, CQMsgPayloadBlob& reply) override;

    // The action list as a tree of actions keyed by id (0xE001F630 counts
    // as a failure: some part has no tree form).
    [[nodiscard]] OrnCode ParseActionsText(const char16_t* text, CQDataNode& out);
    // ["id1","id2",...] of an array of actions; 0xE0010045 for no array,
    // 0xE0010094 for an element without "id".
    [[nodiscard]] OrnCode WriteActionsJson(const char16_t* text, std::u16string& out);
    [[nodiscard]] static OrnCode CreateJsonWriter(CQAppActionsHandlerFactory* factory,
                                                  std::unique_ptr<CQDocJsonWriter>& holder,
                                                  OrnLogger* logger);

    // For tests: the action records.
    CQActionStateTable* StateTable() { return m_table.get(); }

private:
    using Triple = OrnCode (CQAppActionsHandler::*)(const char16_t*, const char16_t*, const char16_t*);
    [[nodiscard]] OrnCode RunTripleRequest(const CQMsgPayloadStringTriple& request, Triple operation);
    using Pair = OrnCode (CQAppActionsHandler::*)(const char16_t*, const char16_t*, IOrnStream*);
    [[nodiscard]] OrnCode RunPairRequest(const CQMsgPayloadStringPair& request, Pair operation,
                                         CQMsgPayloadBlob& reply);
    [[nodiscard]] OrnCode WriteNode(CQDocJsonWriter& writer, const CQDataNode& node, std::u16string& out);
    [[nodiscard]] OrnCode ApplyPendingPatch(const char16_t* appId, const CQDataNode& actions, bool remove);
    void AnswerUndeliverable(const std::u16string& appId, const CQDataNode& pending, OrnCode delivery);
    void Refresh();

    OrnCode m_status = rc::Ok;
    OrnCriticalSection m_lock;
    CQAppActionsHandlerFactory* m_factory;
    CQDocStore* m_store;
    IQMessageHub* m_hub;
    IQPatchSink* m_applier;
    CQCloudSession* m_session;
    std::unique_ptr<CQActionStateTable> m_table;
    std::unique_ptr<CQPendingActionCollector> m_collector;
    // Serialises Subscribe and Unsubscribe (never held with the handler lock).
    std::mutex m_subscriptionLock;
    // Set while a SendFinishedResults pass runs; another pass skips.
    std::atomic<bool> m_resendRunning{false};
};
