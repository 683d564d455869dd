/*
 * Builds the engine's parts, starts and stops them, and leads callbacks and commands under m_lock
 * to Evaluate or to the state store. Init must succeed before Start, which subscribes the inputs
 * and plans the first run; Stop undoes this and may be followed by another Start. m_initialised
 * tells whether the parts exist and m_stopping turns late inputs away, both read under the lock.
 * Calls that wait for a callback in progress are made with the lock released, because that
 * callback may itself be waiting for it.
 */
#include "campaigns/CQCampaignEngine.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "messaging/HostMessageIds.h"

static constexpr char16_t kOrnLogFileId[] = u"{DF243F04-27BF-479F-9EA5-C13A6D666D71}";

namespace {

constexpr std::uint32_t kEventEntitlementChange = 1;
constexpr std::u16string_view kEntitlementChange = u"entitlement_change";
// The first run after Start: 5 s later.
constexpr std::uint64_t kFirstRunDelay = 50000000;
constexpr auto kEngineRequests = kQevOwnedIds<QevMessageOwner::CampaignEngine, QevMessageKind::Request>;

// Holds the engine's lock for a scope. Taking it can fail, so the engine's callbacks and commands
// check Code() before they touch any state.
class LockHolder {
public:
    explicit LockHolder(OrnCriticalSection& section) : m_code(m_lock.Acquire(section)) {}
    OrnCode Code() const { return m_code; }

private:
    // Must stay declared before m_code: members are initialised in this order, and m_code's
    // initialiser already calls Acquire on this one.
    OrnCriticalSectionLock m_lock;
    OrnCode m_code;
};

} // namespace

CQCampaignEngine::CQCampaignEngine(CQComponentLoader* loader, OrnLogger* logger, IQHostMessageEndpoint* endpoint,
                                   IQDataStorage* storage, IQHostContext* host, CQCampaignEngineFactory* factory)
    : CQMessageSink(endpoint, logger),
      m_host(host),
      m_loader(loader),
      m_storage(storage),
      m_factory(factory),
      m_logger(logger)
{
    if (m_factory == nullptr) {
        // m_factoryRef keeps the singleton referenced for the engine's life; m_factory is only a
        // plain pointer to it.
        m_factoryRef = CQFactorySingleton<CQCampaignEngineFactory>::Instance();
        m_factory = m_factoryRef.Get();
    }
    if (storage != nullptr) {
        m_docStore = storage->GetDocStore();
    }
    // A lock that cannot be initialised reports its own code, even when an argument is missing
    // too.
    const OrnCode code = m_lock.Initialize();
    if (OrnFailed(code)) {
        m_status = code;
    } else if (m_factory == nullptr || m_docStore == nullptr || storage == nullptr || loader == nullptr ||
               host == nullptr) {
        m_status = rc::BadArgument;
    }
}

CQCampaignEngine::~CQCampaignEngine()
{
    // Notices of the framework and the document may still arrive while the
    // parts go; under the lock they see the engine stopping and return.
    if (m_lock.IsInitialized()) {
        LockHolder hold(m_lock);
        m_stopping = true;
    }
    // The notifier may still hold the watcher's subscriptions: no delivery
    // may reach it once it is gone.
    StopNotifier();
    // Null when Init never got as far as the timer. The lock was released above, so a firing that
    // waits for it can finish while Stop waits for the firing.
    if (m_timer) {
        m_timer->Stop();
    }
    m_eventQueue.clear();
    m_stickyEvents.clear();
    m_frameworkSubscription.Reset();
    m_admittedIds.clear();
    m_watcher.reset();
    // The evaluator was created with the state store, the facts provider and the framework, so it
    // goes before all three.
    m_evaluator.reset();
    m_parser.reset();
    m_timer.reset();
    m_campaignStore.reset();
    m_facts.reset();
    m_stateStore.reset();
    m_jsonSource.reset();
    m_gate.reset();
    // The framework is a service obtained from the module and is released before it.
    m_framework.Reset();
    m_module.Reset();
}

void CQCampaignEngine::StopNotifier()
{
    // An engine that never got as far as starting the notifier leaves it alone, since another
    // component may be using it.
    if (m_started && m_storage != nullptr) {
        CQChangeNotifier* notifier = m_storage->GetChangeNotifier();
        if (notifier != nullptr) {
            notifier->Stop();
        }
    }
}

OrnCode CQCampaignEngine::Init()
{
    ORN_LOG_INFO(m_logger);
    if (OrnFailed(m_status)) {
        return m_status;
    }
    // The parts' notices may come in as soon as a part exists and then read
    // the part pointers under the lock: they are stored under it too.
    LockHolder initHold(m_lock);
    if (OrnFailed(initHold.Code())) {
        return initHold.Code();
    }
    // Set only at the very end, so after a failure the next Init runs again from the first part.
    if (m_initialised) {
        return rc::Ok;
    }
    CQCampaignTimer* timer = nullptr;
    OrnCode code = m_factory->CreateTimer(&timer, &m_timerView, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQCampaignTimer", OrnLogResult{code});
        return code;
    }
    // The factory hands over a raw pointer, which is taken into ownership only after success; the
    // other parts follow the same pattern.
    m_timer.reset(timer);
    CQFrameworkJsonSource* source = nullptr;
    code = m_factory->CreateJsonSource(&source, &m_jsonView, m_loader, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQFrameworkJsonSource", OrnLogResult{code});
        return code;
    }
    m_jsonSource.reset(source);

    m_framework.Reset();
    const ComponentDescriptor descriptor{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule11};
    code = m_loader->CreateObject(descriptor, m_module.OutVoid());
    if (OrnSucceeded(code)) {
        code = m_module->QueryService(kOrnBaseServiceFramework, m_framework.OutVoid());
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"ravoredurer", OrnLogResult{code});
        return code;
    }

    CQCampaignStateStore* stateStore = nullptr;
    code = m_factory->CreateStateStore(&stateStore, &m_stateView, m_loader, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQCampaignStateStore", OrnLogResult{code});
        return code;
    }
    m_stateStore.reset(stateStore);
    CQCampaignFactsProvider* facts = nullptr;
    code = m_factory->CreateFactsProvider(&facts, m_docStore, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQCampaignFactsProvider", OrnLogResult{code});
        return code;
    }
    m_facts.reset(facts);
    CQCampaignStore* store = nullptr;
    code = m_factory->CreateCampaignStore(&store, m_storage, m_docStore, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQCampaignStore", OrnLogResult{code});
        return code;
    }
    m_campaignStore.reset(store);
    CQCampaignParser* parser = nullptr;
    code = m_factory->CreateParser(&parser, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQCampaignParser", OrnLogResult{code});
        return code;
    }
    m_parser.reset(parser);
    CQConstraintEvaluator* evaluator = nullptr;
    // Takes plain pointers to the state store, the facts provider and the framework, which is why
    // those are made first.
    code = m_factory->CreateEvaluator(&evaluator, m_logger, m_stateStore.get(), m_facts.get(), m_framework.Get());
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQConstraintEvaluator", OrnLogResult{code});
        return code;
    }
    m_evaluator.reset(evaluator);
    CQCampaignDataWatcher* watcher = nullptr;
    code = m_factory->CreateDataWatcher(&watcher, m_storage->GetChangeNotifier(), &m_watcherView, m_logger);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQCampaignDataWatcher", OrnLogResult{code});
        return code;
    }
    m_watcher.reset(watcher);

    {
        const CQJsonValue empty = MakeJsonArray();
        code = Publish(empty, 1);
        // Not a reason to fail Init: the parts are usable without the empty list.
        if (OrnFailed(code)) {
            ORN_LOG_WARNING(m_logger, OrnLogResult{code});
        }
    }

    CQHostServiceStateMonitor* gate = nullptr;
    // Made last, because it reports to the engine itself. A notice arriving on this thread during
    // creation passes the re-entrant lock, but m_initialised is still false and keeps it from
    // evaluating.
    code = m_factory->CreateGate(&gate, this, m_logger, m_host);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"CQHostServiceStateMonitor", OrnLogResult{code});
        return code;
    }
    m_gate.reset(gate);
    m_initialised = true;
    return rc::Ok;
}

// Makes a clock for this one reading and frees it on return. When no clock can be made, now keeps
// the caller's value.
OrnCode CQCampaignEngine::Now(std::uint64_t& now)
{
    OrnSystemClock* raw = nullptr;
    ORN_RETURN_IF_FAILED(m_factory->CreateClock(&raw));
    const std::unique_ptr<OrnSystemClock> clock(raw);
    return clock->GetTime(now);
}

OrnCode CQCampaignEngine::Start()
{
    ORN_LOG_INFO(m_logger);
    {
        LockHolder hold(m_lock);
        if (OrnFailed(hold.Code())) {
            return hold.Code();
        }
        if (!m_initialised) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{campaignrc::NotInitialised});
            return campaignrc::NotInitialised;
        }
        // OnAccountEvent queues even while the engine is stopped, so events from before this Start
        // are dropped here.
        m_eventQueue.clear();
        m_stickyEvents.clear();
    }
    // Outside the lock: the messaging layer holds its handler list while a
    // request runs, and a running request waits for the engine's lock.
    OrnCode code = rc::Ok;
    for (const std::uint32_t id : kEngineRequests) {
        code = SubscribeRequest(id);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
            return code;
        }
    }
    // The lock was free during the subscriptions, but nothing here sets m_initialised back to
    // false, so the check above still holds.
    LockHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    ORN_RETURN_IF_FAILED(m_timer->Start());
    // After a Stop this is already empty, so a restart releases nothing here under the lock.
    m_frameworkSubscription.Reset();
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_framework->RegisterSink(this, m_frameworkSubscription.Out()));
    std::uint64_t now = 0;
    code = Now(now);
    if (OrnSucceeded(code)) {
        // Times count in units of 100 ns: 50,000,000 of them are the 5 s, so a clock reading of
        // 1,000,000,000 plans the run for 1,050,000,000.
        code = m_timer->ScheduleAt(now + kFirstRunDelay);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // The patterns are in place before the notifier is started below, so its first deliveries
    // already find them.
    ORN_RETURN_IF_FAILED(m_watcher->SubscribeAll());
    // Set before the notifier's Start, so that StopNotifier acts whatever that call returns.
    m_started = true;
    // The document's notifier delivers only while started; another
    // component may have started it already.
    code = m_storage->GetChangeNotifier()->Start();
    // AlreadyOpened means the notifier is delivering already, which is all that is needed here.
    if (OrnFailed(code) && code != rc::AlreadyOpened) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // On a restart m_stopping stays true until this point, so inputs arriving earlier do not
    // evaluate and a failed Start leaves the engine stopped. Before the first Start it is false,
    // so inputs may evaluate as soon as Init is done.
    m_stopping = false;
    return rc::Ok;
}

OrnCode CQCampaignEngine::Stop()
{
    ORN_LOG_INFO(m_logger);
    {
        LockHolder hold(m_lock);
        if (OrnFailed(hold.Code())) {
            return hold.Code();
        }
        // Set before the lock is released: a callback that gets the lock during the waits below
        // sees it and returns without a run, so each wait ends soon.
        m_stopping = true;
        if (!m_initialised) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{campaignrc::NotInitialised});
            return campaignrc::NotInitialised;
        }
    }
    // Outside the lock: a delivery, a firing or a request that waits for it
    // can end, and the waits below wait for them.
    OrnCode code = m_watcher->Unsubscribe();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    StopNotifier();
    code = m_timer->Stop();
    // Only logged: the subscriptions below must be dropped all the same, and Stop still succeeds.
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    // Dropping a request subscription waits for the request in progress,
    // which may be waiting for the lock.
    UnsubscribeAll();
    // So does ending the framework sink: its last release waits for a
    // delivery in flight, and a later Start must not release it under the lock.
    m_frameworkSubscription.Reset();
    LockHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    // Cleared after the waits, because an account event may have been queued while the lock was
    // free.
    m_eventQueue.clear();
    m_stickyEvents.clear();
    return rc::Ok;
}

// Where the part listeners and both framework notices meet. The input is only logged; each source
// leads to the same Evaluate, and a change during stopping is dropped with success.
OrnCode CQCampaignEngine::OnInputChanged(Input input)
{
    ORN_LOG_VERBOSE(m_logger, static_cast<std::uint32_t>(input));
    LockHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    if (!m_stopping) {
        Evaluate();
    }
    return rc::Ok;
}

OrnCode CQCampaignEngine::OnStateOn()
{
    ORN_LOG_VERBOSE(m_logger);
    LockHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    // Depends on the timer alone, not on m_stopping, so the pause state follows the host service
    // even while the engine is stopped. The timer is null until Init has made it.
    if (m_timer) {
        m_timer->Resume();
    }
    if (m_initialised && !m_stopping) {
        Evaluate();
    }
    return rc::Ok;
}

OrnCode CQCampaignEngine::OnStateOff()
{
    ORN_LOG_VERBOSE(m_logger);
    LockHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    if (m_timer) {
        m_timer->Pause();
    }
    // Going off is an input of its own, so a run follows although the timer is now paused.
    if (m_initialised && !m_stopping) {
        Evaluate();
    }
    return rc::Ok;
}

// Answers for the framework sink only. found tells whether the id is known, apart from the
// version: version 2 of the sink gives found 1 and a null pointer, version 0 or 1 gives the sink.
// No reference is added here.
void* CQCampaignEngine::QueryInterface(std::uint32_t id, std::uint32_t version, std::uint8_t* found)
{
    if (id == kIdOrnBaseFrameworkSink) {
        if (found != nullptr) {
            *found = 1;
        }
        return version <= 1 ? static_cast<IOrnBaseFrameworkSink*>(this) : nullptr;
    }
    if (found != nullptr) {
        *found = 0;
    }
    return nullptr;
}

FwCode CQCampaignEngine::OnDisplayStateChanged()
{
    return OnInputChanged(Input::Framework);
}

FwCode CQCampaignEngine::OnFrameworkStateChanged()
{
    return OnInputChanged(Input::Framework);
}

void CQCampaignEngine::OnAccountEvent(const char16_t* name, std::uint64_t length)
{
    // The length bounds the text, so no terminator is needed. A null name becomes an empty view,
    // which matches no event and is logged and dropped below.
    const std::u16string_view event =
        name == nullptr ? std::u16string_view() : std::u16string_view(name, static_cast<std::size_t>(length));
    ORN_LOG_VERBOSE(m_logger, event);
    if (event != kEntitlementChange) {
        ORN_LOG_ERROR(m_logger, event);
        return;
    }
    LockHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return;
    }
    // Growing the queue can throw, so it is guarded. The event is queued whether or not the engine
    // may evaluate now, and a failure to queue does not prevent the run below.
    const OrnCode queued = OrnCallGuarded([&]() -> OrnCode {
        m_eventQueue.push_back(kEventEntitlementChange);
        return rc::Ok;
    });
    if (OrnFailed(queued)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{queued});
    }
    if (m_initialised && !m_stopping) {
        Evaluate();
    }
}

OrnCode CQCampaignEngine::RecordShown(std::u16string_view campaignId)
{
    ORN_LOG_VERBOSE(m_logger, campaignId);
    LockHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    // After Stop the state store may outlive nothing that reads it; a late
    // report changes nothing.
    if (m_stopping || !m_initialised) {
        return rc::Ok;
    }
    return RecordShownLocked(campaignId);
}

// Needs the lock held and the state store made; RecordShown sees to both. Raises the campaign's
// stored show_count by one, stores the time as show_time, then evaluates.
OrnCode CQCampaignEngine::RecordShownLocked(std::u16string_view campaignId)
{
    std::u16string text;
    OrnCode code = m_stateStore->GetCampaignValue(campaignId, u"show_count", text);
    std::uint64_t count = 0;
    // No stored count means no show was recorded yet: count stays 0 and 1 is written below.
    if (campaignrc::IsAbsence(code)) {
        ORN_LOG_TRACE(m_logger, campaignId);
    } else if (OrnFailed(code)) {
        return code;
    } else {
        code = CampaignParseUnsigned(text, 8, 10, count);
        // A text that is no number is refused and left as it is, rather than counting from 1
        // again.
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code}, campaignId, text);
            return code;
        }
    }
    ++count;
    ORN_LOG_INFO(m_logger, campaignId, count);
    std::u16string countText;
    code = CampaignFormatUnsigned(count, 8, countText);
    if (OrnSucceeded(code)) {
        code = m_stateStore->SetCampaignValue(campaignId, u"show_count", countText);
    }
    if (OrnFailed(code)) {
        return code;
    }
    OrnSystemClock* raw = nullptr;
    ORN_RETURN_IF_FAILED(m_factory->CreateClock(&raw));
    const std::unique_ptr<OrnSystemClock> clock(raw);
    OrnTimeStruct fields;
    ORN_RETURN_IF_FAILED(clock->GetTimeStruct(fields));
    ORN_RETURN_IF_FAILED(m_stateStore->SetCampaignValue(campaignId, u"show_time", FormatShowTime(fields)));
    // Comes after both values are stored, so that this run can see the new count and time.
    Evaluate();
    return rc::Ok;
}

OrnCode CQCampaignEngine::EvaluateNow()
{
    ORN_LOG_VERBOSE(m_logger);
    LockHolder hold(m_lock);
    // Ok does not promise a run: a failed lock, a stopping engine and one without its parts all
    // end here without evaluating and give the same code.
    if (OrnFailed(hold.Code())) {
        return rc::Ok;
    }
    if (!m_stopping && m_initialised) {
        Evaluate();
    }
    return rc::Ok;
}

// Changes the store first, then mirrors the values. Nothing here evaluates: a changed state value
// leads to a run through m_stateView, the listener the store was created with.
OrnCode CQCampaignEngine::DeleteStateValue(std::u16string_view name)
{
    ORN_LOG_VERBOSE(m_logger, name);
    LockHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    if (!m_initialised) {
        return campaignrc::NotInitialised;
    }
    ORN_RETURN_IF_FAILED(m_stateStore->DeleteValue(name));
    const OrnCode mirrored = MirrorStateValues();
    // The store has already changed, so a failed mirror is logged and the command still succeeds.
    if (OrnFailed(mirrored)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{mirrored});
    }
    return rc::Ok;
}

OrnCode CQCampaignEngine::SetStateValue(std::u16string_view name, std::u16string_view value)
{
    ORN_LOG_VERBOSE(m_logger, name);
    LockHolder hold(m_lock);
    if (OrnFailed(hold.Code())) {
        return hold.Code();
    }
    if (!m_initialised) {
        return campaignrc::NotInitialised;
    }
    // As in DeleteStateValue, a refusal by the store ends the command before anything is mirrored.
    ORN_RETURN_IF_FAILED(m_stateStore->SetValue(name, value));
    const OrnCode mirrored = MirrorStateValues();
    if (OrnFailed(mirrored)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{mirrored});
    }
    return rc::Ok;
}

// The messaging layer holds its handler list while this runs and waits for the lock, so Start and
// Stop must change subscriptions without holding it. The code goes back as the request's result.
OrnCode CQCampaignEngine::OnCampaignShownRequest(const CQMsgPayloadString& request, const GUID&, CQMsgPayloadEmpty&)
{
    const OrnCode code = RecordShown(request.text.View());
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, request.text.View());
    }
    return code;
}

OrnCode CQCampaignEngine::OnEvaluateCampaignsRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadEmpty&)
{
    return EvaluateNow();
}

// The one string is the name of a state value, and the request deletes that value. Setting goes
// through OnSetCampaignStateValueRequest.
OrnCode CQCampaignEngine::OnSetCampaignStateTextRequest(const CQMsgPayloadString& request, const GUID&,
                                                        CQMsgPayloadEmpty&)
{
    const OrnCode code = DeleteStateValue(request.text.View());
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, request.text.View());
    }
    return code;
}

OrnCode CQCampaignEngine::OnSetCampaignStateValueRequest(const CQMsgPayloadStringPair& request, const GUID&,
                                                         CQMsgPayloadEmpty&)
{
    // first is the value's name, second its new text.
    const OrnCode code = SetStateValue(request.first.View(), request.second.View());
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, request.first.View(), request.second.View());
    }
    return code;
}

std::size_t CQCampaignEngine::QueuedEventsForTesting()
{
    LockHolder hold(m_lock);
    return m_eventQueue.size();
}

bool CQCampaignEngine::IsAdmittedForTesting(std::u16string_view id)
{
    LockHolder hold(m_lock);
    // The set's comparison accepts views, so the look-up needs no string of its own.
    return m_admittedIds.find(id) != m_admittedIds.end();
}

// eventId is written only when the campaign has a sticky event; otherwise the caller's value
// stays.
bool CQCampaignEngine::StickyEventForTesting(std::u16string_view id, std::uint32_t& eventId)
{
    LockHolder hold(m_lock);
    const auto it = m_stickyEvents.find(id);
    if (it == m_stickyEvents.end()) {
        return false;
    }
    eventId = it->second;
    return true;
}
