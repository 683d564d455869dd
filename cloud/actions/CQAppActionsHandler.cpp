/*
 * Requests from the message endpoint reach the five request methods at the end, which hand a
 * member pointer to one of two runners; the runner takes the handler lock, runs the operation and
 * logs its failure. Create, cancel and remove ask the cloud session first and then bring the local
 * side into line, while starts and results change the document first and then tell the cloud. The
 * state table links the operations: the delivery pass reads it to leave out actions already handed
 * over, and the resend pass takes from it what the cloud still has to hear. Document changes are
 * built as patches and posted through the patch sink.
 */
#include "cloud/actions/CQAppActionsHandler.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/OrnStreamCopy.h"
#include "base/strings/StringBufferTraits.h"
#include "cloud/CQCloudResult.h"
#include "document/JsonText.h"
#include "messaging/HostMessageIds.h"
#include "platform/sys/OrnStringRef.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{0E6B4D27-A1C9-4B38-95F2-3D7C8A61E0B4}";

namespace {

// The order of the values matters: ProcessPendingActions tests the range from 1 to 3 to find
// actions it must not offer again, so a new state is held back or offered depending on where its
// number falls.
constexpr std::uint32_t kStateCreated = 0;
constexpr std::uint32_t kStateDelivered = 1;
constexpr std::uint32_t kStateStarted = 2;
constexpr std::uint32_t kStateFinished = 3;
// The second number of a record, mostly taken from how the cloud call of that step ended: a
// created action gets 0 or 3, a started one 1 or 3, a finished one 2 or 3. A delivered one gets 0.
constexpr std::uint32_t kOutcomeAccepted = 0;
constexpr std::uint32_t kOutcomeStartReported = 1;
constexpr std::uint32_t kOutcomeResultReported = 2;
constexpr std::uint32_t kOutcomeFailed = 3;

// A default-constructed view has a null data pointer; the empty literal takes its place, so the
// reference has a valid pointer together with its length 0.
OrnWideStringRef Ref(std::u16string_view text)
{
    return OrnWideStringRef{text.data() != nullptr ? text.data() : u"", text.size()};
}

// The comparison is exact, case included: "Local" counts as another device, for which a failed
// cloud call is final and no record is written.
bool IsLocal(const char16_t* device)
{
    return OrnView(device) == u"local";
}

// The storage answers 0xE001F630 for a change applied with invalid
// application data left out; it counts as applied.
bool Applied(OrnCode r)
{
    return OrnSucceeded(r) || r == rc::DataPartlyRejected;
}

} // namespace

// A constructor cannot return a code, so the first failing step is kept in m_status and the steps
// after it are skipped. With a failed status the table or the collector can still be null, and the
// operations use both without a check, so ConstructionStatus has to be tested before anything else
// is called.
CQAppActionsHandler::CQAppActionsHandler(IQHostMessageEndpoint* endpoint, IQPatchSink* applier, CQDocStore* store,
                                         IQMessageHub* hub, CQCloudSession* session, OrnLogger* logger,
                                         CQAppActionsHandlerFactory* factory)
    : CQMessageSink(endpoint, logger), m_factory(factory), m_store(store), m_hub(hub), m_applier(applier),
      m_session(session)
{
    // The logger is left out of the test on purpose of the contract: it alone may be null.
    if (endpoint == nullptr || applier == nullptr || store == nullptr || hub == nullptr || session == nullptr ||
        factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    OrnCode r = m_lock.Initialize();
    if (OrnSucceeded(r)) {
        r = factory->CreateStateTable(m_table);
    }
    if (OrnSucceeded(r)) {
        r = factory->CreatePendingActionCollector(logger, m_collector);
    }
    m_status = r;
}

// The registrations have to go while this class's members still exist. Members are destroyed
// before the base class destructor runs, so a request arriving in between would use a lock and a
// table that are already gone.
CQAppActionsHandler::~CQAppActionsHandler()
{
    std::lock_guard<std::mutex> held(m_subscriptionLock);
    UnsubscribeAll();
}

// The registrations are made and dropped under their own lock, not the
// handler lock: the channel calls the request methods (which take the
// handler lock) while holding its handler list, and dropping a registration
// waits for a request in progress.
OrnCode CQAppActionsHandler::Subscribe()
{
    std::lock_guard<std::mutex> held(m_subscriptionLock);
    OrnCode r = rc::Ok;
    for (std::uint32_t id : kQevOwnedIds<QevMessageOwner::AppActionsHandler, QevMessageKind::Request>) {
        r = SubscribeRequest(id);
        // The first failure ends the loop without undoing the registrations made before it; they
        // stay until Unsubscribe or the destructor runs.
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(Logger(), id, OrnLogResult{r});
            return r;
        }
    }
    return rc::Ok;
}

OrnCode CQAppActionsHandler::Unsubscribe()
{
    ORN_LOG_INFO(Logger());
    std::lock_guard<std::mutex> held(m_subscriptionLock);
    UnsubscribeAll();
    return rc::Ok;
}

OrnCode CQAppActionsHandler::CreateJsonWriter(CQAppActionsHandlerFactory* factory,
                                              std::unique_ptr<CQDocJsonWriter>& holder, OrnLogger* logger)
{
    return factory->CreateJsonWriter(logger, holder);
}

// The writer fills a platform string, which is then copied into a standard one. The output changes
// only after the write has succeeded, and a failed allocation becomes a code, since callers here
// test codes and do not catch exceptions from this step.
OrnCode CQAppActionsHandler::WriteNode(CQDocJsonWriter& writer, const CQDataNode& node, std::u16string& out)
{
    OrnWideString text;
    OrnMutableStringRefBase2 ref = MakeMutableStringRef(text);
    ORN_RETURN_IF_FAILED_LOG(Logger(), writer.Write(ref, node));
    try {
        // Copied by length, so a null character inside the text would not cut it short.
        out.assign(text.Data(), text.Length());
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

// Turns the text into a JSON value first and then lets the query parser build the tree from a
// reference to that value, so the value has to live until the parser is done.
OrnCode CQAppActionsHandler::ParseActionsText(const char16_t* text, CQDataNode& out)
{
    ORN_LOG_TRACE(Logger());
    // Taken here as well because the method can be called from outside. The operations that call
    // it already hold the lock, which works because the lock is re-entrant.
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    CQJsonValue value;
    ORN_RETURN_IF_FAILED_LOG(Logger(), ParseJson(value, OrnView(text)));
    std::unique_ptr<CQQueryParser> parser;
    ORN_RETURN_IF_FAILED_LOG(Logger(), m_factory->CreateQueryParser(Logger(), parser));
    CQJsonRef ref;
    value.GetRef(ref);
    OrnCode r = parser->ParseValue(ref, out);
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{r});
    }
    return r;
}

// Walks the parsed array itself, so the ids keep the order of the input:
// [{"id":"a","x":1},{"id":"b"}] becomes ["a","b"]. The output is written only at the end; one bad
// element fails the whole list and leaves it as it was.
OrnCode CQAppActionsHandler::WriteActionsJson(const char16_t* text, std::u16string& out)
{
    ORN_LOG_TRACE(Logger());
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    OrnCode r = rc::Ok;
    CQJsonValue value;
    ORN_RETURN_IF_FAILED_LOG(Logger(), ParseJson(value, OrnView(text)));
    if (value.Type() != kJsonArray) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    CQJsonValue ids = MakeJsonArray();
    for (const CQJsonValue& element : value.Items()) {
        // An element that is not an object has no members to search. It gets a null member here
        // and so ends in the same Absent code as an object without an id.
        const CQJsonMemberEntry* member =
            element.Type() == kJsonObject ? JsonObjectFind(&element.Members(), u"id") : nullptr;
        std::u16string_view id;
        ORN_RETURN_IF_FAILED_LOG(Logger(), member == nullptr ? rc::Absent
                                                             : JsonGetString(CQJsonRef(&member->second), id));
        CQJsonValue item;
        ORN_RETURN_IF_FAILED_LOG(Logger(), JsonSetString(item, id));
        ORN_RETURN_IF_FAILED_LOG(Logger(), JsonArrayPushBack(ids.Items(), item));
    }
    r = JsonToText(out, ids);
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{r});
    }
    return r;
}

// The callers come here only after the cloud has accepted their change, so a failed fetch is
// logged and not returned: it must not turn an accepted request into a failed one.
void CQAppActionsHandler::Refresh()
{
    const OrnCode r = m_session->FetchQev();
    if (!Applied(r)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{r});
    }
}

// Builds and posts one patch that adds the given actions to the application's pending ones, or
// takes them out when remove is true. A partly rejected patch is returned as Ok, so callers can
// use a plain failure check without treating 0xE001F630 as an error.
OrnCode CQAppActionsHandler::ApplyPendingPatch(const char16_t* appId, const CQDataNode& actions, bool remove)
{
    std::unique_ptr<CQLocalStatePatchBuilder> builder;
    OrnCode r = m_factory->CreatePatchBuilder(Logger(), builder);
    CQDataNode patch;
    if (OrnSucceeded(r)) {
        r = builder->SetPendingActions(patch, appId, actions, remove);
    }
    if (OrnSucceeded(r)) {
        r = m_applier->PostPatch(patch);
    }
    if (!Applied(r)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{r});
        return r;
    }
    return rc::Ok;
}

// The cloud is asked first and its answer picks the path. For another device nothing is recorded
// here. For this device each action gets a record; after a success a fetch follows, after a
// failure the actions are put into the local document instead. A cloud failure for this device is
// therefore not returned, while a failure to parse the list or to post the patch is.
OrnCode CQAppActionsHandler::CreateAction(const char16_t* deviceId, const char16_t* appId, const char16_t* actions)
{
    ORN_LOG_TRACE(Logger());
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    const bool local = IsLocal(deviceId);
    const OrnCode cloud = m_session->CreateAppAction(deviceId, appId, actions);
    std::uint32_t outcome = kOutcomeAccepted;
    if (OrnFailed(cloud)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{cloud});
        outcome = kOutcomeFailed;
        // The request is over for another device, but actions already pending for this one are
        // still offered before the cloud's code goes back.
        if (!local) {
            (void)ProcessPendingActions(); // always 0
            return cloud;
        }
    }
    if (!local) {
        Refresh();
        (void)ProcessPendingActions(); // always 0
        return cloud;
    }
    CQDataNode tree;
    ORN_RETURN_IF_FAILED(ParseActionsText(actions, tree));
    std::unique_ptr<CQDocJsonWriter> writer;
    ORN_RETURN_IF_FAILED_LOG(Logger(), CreateJsonWriter(m_factory, writer, Logger()));
    for (const auto& [id, action] : tree.children) {
        std::u16string text;
        ORN_RETURN_IF_FAILED(WriteNode(*writer, action, text));
        // State 0 keeps the action open for delivery, since only states 1 to 3 are held back. A
        // record that cannot be written is just logged, because delivery does not depend on having
        // one.
        const OrnCode set = m_table->Set(Ref(OrnView(appId)), Ref(id), Ref(text), kStateCreated, outcome);
        if (OrnFailed(set)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{set});
        }
    }
    if (outcome == kOutcomeFailed) {
        // The cloud does not know them: make them pending here, so the
        // local applications still get them.
        ORN_RETURN_IF_FAILED(ApplyPendingPatch(appId, tree, false));
    } else {
        // The fetch comes before the delivery pass below, which collects the pending actions from
        // the document store, so that the pass can see what the fetch brought.
        Refresh();
    }
    (void)ProcessPendingActions(); // always 0
    return rc::Ok;
}

// The cloud is asked first, and for another device its answer is the result. For this device the
// records are settled in either case, and then the document is fetched again after a success or
// patched locally after a failure.
OrnCode CQAppActionsHandler::CancelActions(const char16_t* deviceId, const char16_t* appId, const char16_t* actions)
{
    ORN_LOG_TRACE(Logger());
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    const bool local = IsLocal(deviceId);
    const OrnCode cloud = m_session->CancelAppActions(deviceId, appId, actions);
    std::uint32_t outcome = kOutcomeAccepted;
    if (OrnFailed(cloud)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{cloud});
        if (!local) {
            return cloud;
        }
        outcome = kOutcomeFailed;
    }
    if (!local) {
        Refresh();
        return cloud;
    }
    CQDataNode tree;
    ORN_RETURN_IF_FAILED(ParseActionsText(actions, tree));
    for (const auto& [id, action] : tree.children) {
        // An empty object is enough as the payload, because SendFinishedResults repeats a cancel
        // by its action id alone.
        OrnCode step = m_table->Set(Ref(OrnView(appId)), Ref(id), Ref(u"{}"), kStateCreated, outcome);
        if (OrnFailed(step)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{step});
        }
        // After an accepted cancel the record has no further use and goes at once. After a failed
        // one the table decides whether it may go, since a held cancel has to stay there for
        // SendFinishedResults to find.
        step = outcome == kOutcomeFailed ? m_table->RemoveIfDone(Ref(OrnView(appId)), Ref(id))
                                         : m_table->Remove(Ref(OrnView(appId)), Ref(id));
        if (OrnFailed(step)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{step});
        }
    }
    if (outcome == kOutcomeAccepted) {
        Refresh();
        return rc::Ok;
    }
    // The cloud did not take the cancel, so the actions are taken out of the local pending list
    // here; otherwise the next delivery pass would still collect them.
    return ApplyPendingPatch(appId, tree, true);
}

// Follows the same path as CancelActions, but writes no record of its own: a removal the cloud did
// not take is settled in the local document and is not queued for a resend.
OrnCode CQAppActionsHandler::RemoveActions(const char16_t* deviceId, const char16_t* appId, const char16_t* actions)
{
    ORN_LOG_TRACE(Logger());
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    const bool local = IsLocal(deviceId);
    const OrnCode cloud = m_session->RemoveAppActions(deviceId, appId, actions);
    if (OrnFailed(cloud)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{cloud});
        if (!local) {
            return cloud;
        }
    }
    if (!local) {
        Refresh();
        return cloud;
    }
    CQDataNode tree;
    ORN_RETURN_IF_FAILED(ParseActionsText(actions, tree));
    for (const auto& [id, action] : tree.children) {
        const OrnCode step = m_table->RemoveIfDone(Ref(OrnView(appId)), Ref(id));
        if (OrnFailed(step)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{step});
        }
    }
    if (OrnSucceeded(cloud)) {
        Refresh();
        return rc::Ok;
    }
    // With no help from the cloud, both places in the document are cleared by hand: the pending
    // actions first, then the stored results. They are separate patches, and the second is posted
    // only once the first has been applied.
    ORN_RETURN_IF_FAILED(ApplyPendingPatch(appId, tree, true));
    std::unique_ptr<CQLocalStatePatchBuilder> builder;
    OrnCode r = m_factory->CreatePatchBuilder(Logger(), builder);
    CQDataNode patch;
    if (OrnSucceeded(r)) {
        r = builder->SetActionResults(patch, appId, tree, true);
    }
    if (OrnSucceeded(r)) {
        r = m_applier->PostPatch(patch);
    }
    if (!Applied(r)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{r});
        return r;
    }
    return rc::Ok;
}

// Collects the pending actions grouped by application, drops those already handed over, sends the
// rest and records them. A problem with one application moves on to the next, so it cannot hold up
// the others.
OrnCode CQAppActionsHandler::ProcessPendingActions()
{
    ORN_LOG_VERBOSE(Logger());
    OrnCriticalSectionLock held;
    OrnCode r = held.Acquire(m_lock);
    if (OrnFailed(r)) {
        return rc::Ok;
    }
    CQDataNodeMap pendingByApp;
    r = m_collector->CollectLocked(*m_store, pendingByApp, nullptr);
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{r});
        return rc::Ok;
    }
    for (auto& [app, pending] : pendingByApp) {
        std::unique_ptr<CQDocJsonWriter> writer;
        r = CreateJsonWriter(m_factory, writer, Logger());
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{r});
            continue;
        }
        // Delivered, started or finished before: not again.
        for (auto it = pending.children.begin(); it != pending.children.end();) {
            // With a in state 0, b in state 1 and c in state 3, b and c are erased and only a is
            // sent. Erasing returns the element after the removed one, so the loop never steps
            // from an iterator that is no longer valid.
            const std::uint32_t state = m_table->GetState(Ref(app), Ref(it->first));
            it = state >= kStateDelivered && state <= kStateFinished ? pending.children.erase(it) : std::next(it);
        }
        // Without this check an application with nothing new would be sent an empty set on every
        // pass.
        if (pending.children.empty()) {
            continue;
        }
        std::u16string json;
        if (OrnFailed(WriteNode(*writer, pending, json))) {
            continue;
        }
        // All remaining actions of the application travel in one message, so they are delivered or
        // refused together.
        const OrnCode delivered = m_hub->Send(Ref(app), Ref(json));
        if (OrnSucceeded(delivered)) {
            ORN_LOG_TRACE(Logger(), OrnLogResult{delivered});
            // Recorded only after the hub took the message; recording first would hold back
            // actions that never arrived. An action whose text or record fails here keeps its old
            // state and is offered again on the next pass.
            for (const auto& [id, action] : pending.children) {
                std::u16string text;
                if (OrnFailed(WriteNode(*writer, action, text))) {
                    continue;
                }
                const OrnCode set = m_table->Set(Ref(app), Ref(id), Ref(text), kStateDelivered, kOutcomeAccepted);
                if (OrnFailed(set)) {
                    ORN_LOG_ERROR(Logger(), OrnLogResult{set});
                }
            }
            continue;
        }
        // These two codes can also mean that the application has not registered with the hub yet,
        // so the list of installed applications decides between waiting and answering the cloud.
        if (delivered == rc::HubNameNotRegistered || delivered == rc::NoValidHandle) {
            OrnPtr<CQDataTreeReader> reader;
            U16StringVector installed;
            r = m_factory->CreateDataTreeReader(m_store, reader);
            if (OrnSucceeded(r)) {
                r = reader->GetLocalAppIds(installed);
            }
            // Without the list the two cases cannot be told apart, so nothing final is sent to the
            // cloud and the actions wait for the next pass.
            if (OrnFailed(r)) {
                ORN_LOG_ERROR(Logger(), OrnLogResult{r});
                continue;
            }
            if (std::find(installed.begin(), installed.end(), app) != installed.end()) {
                // Installed but not listening yet: offered again next pass.
                ORN_LOG_WARNING(Logger(), OrnLogResult{delivered});
                continue;
            }
        }
        // Reached when the application is not installed, and also for any other hub failure, in
        // which case the installed list is not consulted.
        AnswerUndeliverable(app, pending, delivered);
    }
    return rc::Ok;
}

// Answers each action in a call of its own, so one that is malformed or not accepted does not keep
// the others from being answered.
void CQAppActionsHandler::AnswerUndeliverable(const std::u16string& appId, const CQDataNode& pending,
                                              OrnCode delivery)
{
    ORN_LOG_ERROR(Logger(), OrnLogResult{delivery});
    std::unique_ptr<CQMessageResultBuilder> builder;
    OrnCode r = m_factory->CreateResultBuilder(Logger(), builder);
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{r});
        return;
    }
    for (const auto& [id, action] : pending.children) {
        const auto contentIt = action.children.find(std::u16string_view(u"contentId"));
        const std::u16string* contentId =
            contentIt == action.children.end() ? nullptr : contentIt->second.ScalarText();
        // The answer is built from both the content id and the action's id; an action lacking
        // either one as text is logged and skipped.
        if (contentId == nullptr) {
            ORN_LOG_ERROR(Logger(), id);
            continue;
        }
        const auto idIt = action.children.find(std::u16string_view(u"id"));
        const std::u16string* idText = idIt == action.children.end() ? nullptr : idIt->second.ScalarText();
        if (idText == nullptr) {
            ORN_LOG_ERROR(Logger(), id);
            continue;
        }
        std::u16string answer;
        r = builder->Build(idText->c_str(), idText->size(), contentId->c_str(), contentId->size(), u"1001",
                           kOrnAllOnes, u"20", kOrnAllOnes, answer);
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(Logger(), id, OrnLogResult{r});
            continue;
        }
        // The session takes a list, so the answer {...} is sent as [{...}]. The table below gets
        // the bare answer, because SendFinishedResults adds the brackets itself.
        const std::u16string list = u"[" + answer + u"]";
        r = m_session->ReportAppActionResults(appId.c_str(), list.c_str(), nullptr);
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(Logger(), id, OrnLogResult{r});
        }
        // Kept for a resend only while the cloud cannot be reached: one it
        // refused would be refused again.
        if (OrnFailed(r) && !CQCloudRefused(r)) {
            // The finished state does two things: it marks the answer for the resend pass and
            // stops the delivery pass from offering the action again.
            const OrnCode set = m_table->Set(Ref(appId), Ref(id), Ref(answer), kStateFinished, kOutcomeFailed);
            if (OrnFailed(set)) {
                ORN_LOG_ERROR(Logger(), OrnLogResult{set});
            }
        }
    }
}

// Works in two phases: the records to send are copied under the table lock, then each is sent and
// removed without it. Failures are logged and Ok is returned.
OrnCode CQAppActionsHandler::SendFinishedResults()
{
    ORN_LOG_VERBOSE(Logger());
    // One pass at a time; a pass that finds one running (on another thread,
    // or further up this thread's stack) leaves the work to it.
    bool idle = false;
    // The flag is tested and set in one atomic step; with a separate read and write, two threads
    // could both see it clear and both send the same records.
    if (!m_resendRunning.compare_exchange_strong(idle, true)) {
        return rc::Ok;
    }
    // Clears the flag on every way out, the early return below included; if it stayed set, no
    // later pass would ever run. It is created only after the flag was won, so a pass that gives
    // way does not clear the flag of the running one.
    struct EndPass {
        std::atomic<bool>& running;
        ~EndPass() { running.store(false); }
    } endPass{m_resendRunning};
    // The table's items only point at their texts. These are full copies, which stay valid after
    // the table lock is released and other threads change the records.
    struct Work {
        CQActionStateTable::ItemKind kind;
        std::u16string app, action, payload;
    };
    std::vector<Work> work;
    {
        OrnCriticalSectionLock table;
        OrnCode r = m_table->Lock(table);
        std::vector<CQActionStateTable::Item> items;
        if (OrnSucceeded(r)) {
            r = m_table->CollectFinished(items);
        }
        if (OrnSucceeded(r)) {
            try {
                for (const auto& item : items) {
                    work.push_back({item.kind, *item.appId, *item.actionId, *item.payload});
                }
            } catch (const std::bad_alloc&) {
                r = rc::OutOfMemory;
            }
        }
        // If the copy runs out of memory, the part already gathered is not sent either; the
        // records are still in the table for a later pass.
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{r});
            return rc::Ok;
        }
    }
    // The cloud is called without the table lock: this runs inside session
    // calls of other threads, which may be waiting for the table. A record is
    // removed only as it was sent: one rewritten meanwhile stays.
    for (const Work& w : work) {
        // A result goes as its payload in a one-element list, a cancel as
        // the action id in one; a text that cannot be built ends the pass.
        std::u16string list;
        OrnCode built = rc::Ok;
        try {
            list = u"[";
            // A result payload is already JSON and goes in as it is: {"id":"a"} gives
            // [{"id":"a"}]. A cancel has only the bare id, which must first be written as a JSON
            // string: a gives ["a"].
            if (w.kind == CQActionStateTable::ItemKind::FinishedResult) {
                list += w.payload;
            } else {
                built = JsonWriteString(list, w.action);
            }
            list += u"]";
        } catch (const std::bad_alloc&) {
            built = rc::OutOfMemory;
        }
        if (OrnFailed(built)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{built});
            break;
        }
        if (w.kind == CQActionStateTable::ItemKind::FinishedResult) {
            const OrnCode r = m_session->ReportAppActionResults(w.app.c_str(), list.c_str(), nullptr);
            if (OrnFailed(r)) {
                ORN_LOG_ERROR(Logger(), OrnLogResult{r});
            }
            // Kept while the cloud cannot be reached; dropped once it took
            // the result or refused it for good. Either way the pass goes on.
            if (OrnFailed(r) && !CQCloudRefused(r)) {
                continue;
            }
        } else {
            // A cancel is sent once more at most.
            const OrnCode r = m_session->CancelAppActions(u"local", w.app.c_str(), list.c_str());
            if (OrnFailed(r)) {
                ORN_LOG_INFO(Logger(), OrnLogResult{r});
            }
        }
        // The kind and payload are passed along with the key to tell the sent record from a newer
        // one. If a second result for the same action was stored during the call, its payload
        // differs and it waits for the next pass.
        const OrnCode removed = m_table->RemoveIfListed(Ref(w.app), Ref(w.action), w.kind, Ref(w.payload));
        if (OrnFailed(removed)) {
            ORN_LOG_INFO(Logger(), OrnLogResult{removed});
        }
    }
    return rc::Ok;
}

// Everything that can fail without side effects, such as parsing, building the patch and creating
// the reader and writer, is done before the session's call lock is taken. Until the patch is
// posted, a failure leaves the document, the cloud and the table untouched.
OrnCode CQAppActionsHandler::StartActions(const char16_t* appId, const char16_t* actions, IOrnStream* reply)
{
    ORN_LOG_TRACE(Logger());
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    std::u16string ids;
    // The list is read twice for two uses: the ids alone go to the cloud, the tree feeds the
    // patches and the records.
    ORN_RETURN_IF_FAILED(WriteActionsJson(actions, ids));
    CQDataNode tree;
    ORN_RETURN_IF_FAILED(ParseActionsText(actions, tree));
    // One action that is not yet started is enough to report the whole list: states 2 and 1 send
    // both ids. With states 2 and 2, or an empty list, the patch is still posted and the reply
    // filled, but the cloud is not called.
    bool notStarted = false;
    for (const auto& [id, action] : tree.children) {
        if (m_table->GetState(Ref(OrnView(appId)), Ref(id)) != kStateStarted) {
            notStarted = true;
            break;
        }
    }
    std::unique_ptr<CQLocalStatePatchBuilder> builder;
    ORN_RETURN_IF_FAILED_LOG(Logger(), m_factory->CreatePatchBuilder(Logger(), builder));
    CQDataNode inProgress;
    ORN_RETURN_IF_FAILED_LOG(Logger(), builder->SetActionsInProgress(inProgress, appId, tree, false));
    OrnPtr<CQDataTreeReader> reader;
    // The reader serves only the cloud call. It stays null otherwise, and the return right after
    // the patch keeps that null from being used.
    if (notStarted) {
        ORN_RETURN_IF_FAILED_LOG(Logger(), m_factory->CreateDataTreeReader(m_store, reader));
    }
    std::unique_ptr<CQDocJsonWriter> writer;
    ORN_RETURN_IF_FAILED_LOG(Logger(), CreateJsonWriter(m_factory, writer, Logger()));
    std::uint32_t outcome = kOutcomeStartReported;
    {
        // Held from the patch to the end of the cloud call, so no other holder of this lock gets
        // in between. The block ends before the records are written.
        OrnCriticalSectionLock call;
        OrnCode r = m_session->AcquireLock(call);
        if (OrnSucceeded(r)) {
            r = m_applier->PostPatchFrom(inProgress, appId, reply);
            r = Applied(r) ? rc::Ok : r;
        }
        // The cloud is told about a start only once the local document has taken it; a failed
        // patch ends the operation here with no record written.
        if (OrnFailed(r) || !notStarted) {
            if (OrnFailed(r)) {
                ORN_LOG_ERROR(Logger(), OrnLogResult{r});
            }
            return r;
        }
        CQDataNode appData;
        std::u16string appText;
        ORN_RETURN_IF_FAILED_LOG(Logger(), reader->GetAppData(Ref(OrnView(appId)), appData));
        ORN_RETURN_IF_FAILED_LOG(Logger(), WriteNode(*writer, appData, appText));
        r = m_session->StartAppActions(appId, ids.c_str(), appText.c_str());
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{r});
            outcome = kOutcomeFailed;
            // Refused: at least they are not delivered again.
            ORN_RETURN_IF_FAILED(ApplyPendingPatch(appId, tree, true));
        }
    }
    // Writes a record for each action of the list, also for those already started. The operation
    // gives Ok even if the cloud call failed; that failure lives on as outcome 3 in the records.
    for (const auto& [id, action] : tree.children) {
        std::u16string text;
        ORN_RETURN_IF_FAILED(WriteNode(*writer, action, text));
        const OrnCode set = m_table->Set(Ref(OrnView(appId)), Ref(id), Ref(text), kStateStarted, outcome);
        if (OrnFailed(set)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{set});
        }
    }
    return rc::Ok;
}

// Puts the results into the document, takes the same actions out of those in progress, then
// reports to the cloud together with the application's data. What happens to the records depends
// on the cloud's answer.
OrnCode CQAppActionsHandler::ReportResults(const char16_t* appId, const char16_t* results, IOrnStream* reply)
{
    ORN_LOG_TRACE(Logger());
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    CQDataNode tree;
    ORN_RETURN_IF_FAILED(ParseActionsText(results, tree));
    std::unique_ptr<CQLocalStatePatchBuilder> builder;
    ORN_RETURN_IF_FAILED_LOG(Logger(), m_factory->CreatePatchBuilder(Logger(), builder));
    CQDataNode resultsPatch, inProgress;
    ORN_RETURN_IF_FAILED_LOG(Logger(), builder->SetActionResults(resultsPatch, appId, tree, false));
    ORN_RETURN_IF_FAILED_LOG(Logger(), builder->SetActionsInProgress(inProgress, appId, tree, true));
    OrnPtr<CQDataTreeReader> reader;
    ORN_RETURN_IF_FAILED_LOG(Logger(), m_factory->CreateDataTreeReader(m_store, reader));
    std::unique_ptr<CQDocJsonWriter> writer;
    ORN_RETURN_IF_FAILED_LOG(Logger(), CreateJsonWriter(m_factory, writer, Logger()));
    OrnCode cloud = rc::Ok;
    OrnCode r = rc::Ok;
    {
        OrnCriticalSectionLock call;
        r = m_session->AcquireLock(call);
        if (OrnSucceeded(r)) {
            r = m_applier->PostPatch(resultsPatch);
            r = Applied(r) ? rc::Ok : r;
        }
        if (OrnSucceeded(r)) {
            // Only this patch is posted with the caller's stream, so the reply holds nothing of
            // the results patch before it.
            r = m_applier->PostPatchFrom(inProgress, appId, reply);
            r = Applied(r) ? rc::Ok : r;
        }
        CQDataNode appData;
        std::u16string appText;
        if (OrnSucceeded(r)) {
            r = reader->GetAppData(Ref(OrnView(appId)), appData);
        }
        if (OrnSucceeded(r)) {
            r = WriteNode(*writer, appData, appText);
        }
        // One check covers all steps above, since each is skipped after the first failure. Up to
        // here a failure means that the cloud was not called and no record was changed; from the
        // cloud call on, the failure is kept in its own variable so that the records can still be
        // settled.
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{r});
            return r;
        }
        cloud = m_session->ReportAppActionResults(appId, results, appText.c_str());
        if (OrnFailed(cloud)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{cloud});
        }
    }
    // Three cases follow. Success gives outcome 2, and the record is written and then offered for
    // removal. A refusal for good removes the record. Any other failure gives outcome 3, and the
    // record stays for SendFinishedResults.
    const std::uint32_t outcome = OrnSucceeded(cloud) ? kOutcomeResultReported : kOutcomeFailed;
    const bool refused = OrnFailed(cloud) && CQCloudRefused(cloud);
    r = cloud;
    for (const auto& [id, result] : tree.children) {
        std::u16string text;
        r = WriteNode(*writer, result, text);
        if (OrnFailed(r)) {
            return r;
        }
        // A result the cloud refused for good would be refused again: no
        // record keeps it.
        if (refused) {
            const OrnCode removed = m_table->Remove(Ref(OrnView(appId)), Ref(id));
            if (OrnFailed(removed)) {
                ORN_LOG_ERROR(Logger(), OrnLogResult{removed});
            }
            continue;
        }
        const OrnCode set = m_table->Set(Ref(OrnView(appId)), Ref(id), Ref(text), kStateFinished, outcome);
        if (OrnFailed(set)) {
            ORN_LOG_ERROR(Logger(), OrnLogResult{set});
        }
        // A result the cloud could not be reached for stays recorded, also
        // for an action that had no record before, so the next resend pass
        // reports it.
        if (outcome == kOutcomeResultReported) {
            const OrnCode removed = m_table->RemoveIfDone(Ref(OrnView(appId)), Ref(id));
            if (OrnFailed(removed)) {
                ORN_LOG_ERROR(Logger(), OrnLogResult{removed});
            }
        }
    }
    return r;
}

// Shared by the create, cancel and remove requests, whose three strings are the device, the
// application and the action list. The operation takes the handler lock a second time, which works
// only because the lock is re-entrant.
OrnCode CQAppActionsHandler::RunTripleRequest(const CQMsgPayloadStringTriple& request, Triple operation)
{
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    ORN_LOG_VERBOSE(Logger());
    OrnCode r = (this->*operation)(request.first.Data(), request.second.Data(), request.third.Data());
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{r});
    }
    return r;
}

// Shared by the start and result requests. The operation writes into a memory stream, which is
// then copied into the reply block.
OrnCode CQAppActionsHandler::RunPairRequest(const CQMsgPayloadStringPair& request, Pair operation,
                                            CQMsgPayloadBlob& reply)
{
    OrnCriticalSectionLock held;
    ORN_RETURN_IF_FAILED(held.Acquire(m_lock));
    ORN_LOG_VERBOSE(Logger());
    OrnMemoryStream stream;
    OrnCode r = (this->*operation)(request.first.Data(), request.second.Data(), &stream);
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{r});
    }
    // Writing leaves the stream positioned at its end, so without going back to the start the copy
    // would find nothing to read. The copy is also made after a failed operation, and a failed
    // copy replaces the operation's own code.
    OrnCode copied = stream.Seek(0, kOrnSeekBegin);
    if (OrnSucceeded(copied)) {
        copied = PumpStreamToSink(reply.block, stream);
    }
    if (OrnFailed(copied)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{copied});
        r = copied;
    }
    return r;
}

// This method and the four after it ignore the connection id; the application is named by the
// request's own strings.
OrnCode CQAppActionsHandler::OnCreateActionRequest(const CQMsgPayloadStringTriple& request, const GUID&,
                                                   CQMsgPayloadEmpty&)
{
    return RunTripleRequest(request, &CQAppActionsHandler::CreateAction);
}

OrnCode CQAppActionsHandler::OnCancelActionsRequest(const CQMsgPayloadStringTriple& request, const GUID&,
                                                    CQMsgPayloadEmpty&)
{
    return RunTripleRequest(request, &CQAppActionsHandler::CancelActions);
}

OrnCode CQAppActionsHandler::OnRemoveActionsRequest(const CQMsgPayloadStringTriple& request, const GUID&,
                                                    CQMsgPayloadEmpty&)
{
    return RunTripleRequest(request, &CQAppActionsHandler::RemoveActions);
}

OrnCode CQAppActionsHandler::OnStartActionsRequest(const CQMsgPayloadStringPair& request, const GUID&,
                                                   CQMsgPayloadBlob& reply)
{
    return RunPairRequest(request, &CQAppActionsHandler::StartActions, reply);
}

OrnCode CQAppActionsHandler::OnReportResultsRequest(const CQMsgPayloadStringPair& request, const GUID&,
                                                    CQMsgPayloadBlob& reply)
{
    return RunPairRequest(request, &CQAppActionsHandler::ReportResults, reply);
}
