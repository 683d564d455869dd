/*
 * Ties a cloud session, an account client and their helpers into one component that the host
 * drives by messages. Synchronisation runs on a worker thread: RequestSync sets an event,
 * WorkerThread wakes and Synchronize signs the session in with what the account client holds, then
 * refreshes the data. Log-ins go through RunAndWait, which makes the account call on the caller's
 * thread and then waits for the worker's next synchronisation; the two sides meet in the counters
 * and flags under m_syncLock. Start needs a successful Construct, and stopping cancels calls in
 * flight before it waits for anything.
 */
#include "cloud/CQCloudCore.h"

#include "base/log/OrnLog.h"
#include "base/sync/OrnWaitSet.h"
#include "cloud/CQCloudSession.h"
#include "cloud/CQLinkFlags.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/netcli/IOrnNetClient.h"

#include <chrono>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{2CE9C498-4FB9-426E-B965-96A479B65C8F}";

namespace {

constexpr char16_t kLastUserValueName[] = u"lastWinUserAsAdmin";
constexpr char16_t kOwnDevice[] = u"local";
constexpr OrnCode kUnknownLoginState = OrnCodeFromHex(0xE0010048);
// PublishLoginInProgress logs this code as a warning and turns it into Ok, so a patch that was not
// applied doesn't count as a failure.
constexpr OrnCode kPatchNotApplied = OrnCodeFromHex(0xE0010127);
// Start subscribes these one by one in this order. Each id has an On...Request handler at the end
// of the file that repeats the number for its log lines, so a new request needs both an entry here
// and a handler.
constexpr std::uint32_t kHostRequests[] = {12407, 12405, 12408, 12406, 12427, 12409, 12410,
                                           12411, 12412, 12413, 12414, 12415, 12416};
constexpr std::uint32_t kMainWindowNotification = 11402;

// Lets the public methods accept null strings: the session, the account client and the actions
// handler get an empty string instead.
const char16_t* Text(const char16_t* text)
{
    return text == nullptr ? u"" : text;
}

std::u16string_view View(const char16_t* text)
{
    return std::u16string_view(Text(text));
}

// The invitation's platform and device type words (device types numbered
// from 1) and the activation's device type words (numbered from 0).
const char16_t* InvitationPlatform(std::uint32_t n)
{
    // A null result means the number has no word; InviteDevice and ActivateDevice answer
    // BadArgument for it before they call the session.
    switch (n) {
    case 1:
        return u"windows";
    case 2:
        return u"android";
    case 3:
        return u"mac";
    default:
        return nullptr;
    }
}

// These numbers are not the activation numbers shifted by one. 1 is a laptop and 3 a phone in both
// tables, but 2 is a desktop here and a tablet there, so a value must not be carried from one
// request to the other.
const char16_t* InvitationDeviceType(std::uint32_t n)
{
    switch (n) {
    case 1:
        return u"laptop";
    case 2:
        return u"desktop";
    case 3:
        return u"phone";
    case 4:
        return u"tablet";
    default:
        return nullptr;
    }
}

const char16_t* ActivationDeviceType(std::uint32_t n)
{
    switch (n) {
    case 0:
        return u"desktop";
    case 1:
        return u"laptop";
    case 2:
        return u"tablet";
    case 3:
        return u"phone";
    default:
        return nullptr;
    }
}

// An exact, case-sensitive comparison. A null id counts as empty and so is not the own device.
bool IsOwnDevice(const char16_t* deviceId)
{
    return View(deviceId) == std::u16string_view(kOwnDevice);
}

} // namespace

// The outcome is kept in m_status because a constructor can't return it. The destructor also runs
// for a core whose Construct failed half-way, so it has to cope with parts that were never made.
CQCloudCore::CQCloudCore(const CQCloudCoreDeps& deps, IQHostContext* hostContext, CQCloudCoreFactory* factory)
    : CQMessageSink(deps.endpoint, deps.logger), m_factory(factory), m_hostContext(hostContext)
{
    m_status = Construct(deps);
}

// Creates the parts in the order in which they need each other: session, alive notifier, actions
// handler, reporter, account client, base module. The first failure ends construction with its
// code, except for the actions handler, which the core can do without.
OrnCode CQCloudCore::Construct(const CQCloudCoreDeps& deps)
{
    m_docStore = deps.docStore;
    m_userQuery = deps.userQuery;
    m_config = deps.configStorage;
    m_patchSink = deps.patchSink;
    m_loader = deps.componentLoader;
    if (m_factory == nullptr || deps.endpoint == nullptr || deps.patchSink == nullptr ||
        deps.storageOperations == nullptr || deps.userQuery == nullptr || deps.configStorage == nullptr) {
        return rc::BadArgument;
    }
    OrnLogger* const logger = Logger();
    // Auto-reset: the worker's wait consumes the signal, and several requests that arrive before
    // it wakes merge into one synchronisation.
    OrnCode code = m_workEvent.Create(OrnBasEvent::AutoReset, false);
    if (OrnFailed(code)) {
        return code;
    }
    code = m_factory->CreateSession(m_loader, m_patchSink, this, m_docStore, logger, deps.storageOperations,
                                    m_session);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQCloudSession", OrnLogResult{code});
        return code;
    }
    code = m_factory->CreateAliveNotifier(m_session.get(), m_alive);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQAliveNotifier", OrnLogResult{code});
        return code;
    }
    // A failure here leaves m_actions null and construction goes on. Each later use of m_actions
    // tests the pointer for that reason.
    code = m_factory->CreateAppActionsHandler(deps.endpoint, m_patchSink, m_docStore, deps.hubService,
                                              m_session.get(), logger, m_actions);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQAppActionsHandler", OrnLogResult{code});
        m_actions.reset();
    }
    code = m_factory->CreateConnectionStateReporter(m_alive.get(), m_actions.get(), m_patchSink, m_docStore, logger,
                                                    m_hostContext, m_reporter);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQConnectionStateReporter", OrnLogResult{code});
        return code;
    }
    // The session is needed to build the alive notifier, and the notifier to build the reporter,
    // so the session can't get the reporter when it is created. This call closes the circle.
    code = m_session->SetCallbackSink(m_reporter.get());
    if (OrnFailed(code)) {
        return code;
    }
    code = m_factory->CreateAccountServiceClient(m_patchSink, m_loader, m_docStore, logger, m_account);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQAccountServiceClient", OrnLogResult{code});
        return code;
    }
    code = m_factory->CreateBaseModule(m_loader, &m_module, &m_notifications);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"ravoredurer", OrnLogResult{code});
        // Both pointers are cleared so that the destructor doesn't release them. The failure is
        // still returned and ends up in m_status, so Start will refuse to run.
        m_module = nullptr;
        m_notifications = nullptr;
    }
    return code;
}

CQCloudCore::~CQCloudCore()
{
    // Also right for a core that never started: Stop then closes the waiters and stops the worker
    // if one runs.
    Stop();
    // A Start that failed half-way leaves host subscriptions behind; they
    // end (waiting for a handler in flight, which Stop has released) before
    // the parts their handlers use go away.
    UnsubscribeAll();
    // The sync registration goes first: releasing it waits for a call in
    // flight, after which no one sets the work event any more.
    if (m_syncRegistration != nullptr) {
        m_syncRegistration->Release();
        m_syncRegistration = nullptr;
    }
    if (m_notifications != nullptr) {
        m_notifications->Release();
    }
    if (m_module != nullptr) {
        m_module->Release();
    }
    // The actions handler was given the session's raw pointer, so it has to go before the session.
    m_actions.reset();
    m_account.reset();
    // The session calls the reporter while it works; the session goes first.
    m_session.reset();
    m_reporter.reset();
    m_alive.reset();
}

// ---------------------------------------------------------------------------
// Start and Stop

OrnCode CQCloudCore::ReadLinkFlags(bool& admin, bool& linked)
{
    // Cleared first, so a caller that goes on after a failure sees "not admin, not linked" and not
    // a leftover value.
    admin = false;
    linked = false;
    CQDataTreeReader* reader = nullptr;
    OrnCode code = m_factory->CreateTreeReader2(m_docStore, &reader);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"CQDataTreeReader", OrnLogResult{code});
        return code;
    }
    code = CQReadLinkFlags(reader, admin, linked);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"GetLinkFlags", OrnLogResult{code});
    }
    return code;
}

// Calling it on a started core does nothing. When a step fails, m_started stays false and what was
// set up before remains; a second call then skips the worker if it is running and the sync
// registration if it exists, and the destructor clears up otherwise. Failures of the first
// synchronisation, the worker's start and the alive notifier are logged and don't end the start.
OrnCode CQCloudCore::Start()
{
    if (m_started) {
        return rc::Ok;
    }
    if (OrnFailed(m_status)) {
        return m_status;
    }
    OrnLogger* const logger = Logger();
    {
        std::lock_guard<std::mutex> guard(m_syncLock);
        // Undoes the closing done by an earlier Stop. It has to happen before the worker and the
        // log-ins run, since both give up as soon as they see m_closed.
        m_closed = false;
    }
    bool adminBefore = false;
    bool linkedBefore = false;
    OrnCode code = ReadLinkFlags(adminBefore, linkedBefore);
    if (OrnFailed(code)) {
        return code;
    }
    // The link flags are read before and after this call. Publishing writes the session's own view
    // into the document, so a flag that was true before and is false afterwards was out of date.
    code = m_session->PublishLinkState();
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(logger, u"PublishLinkState", OrnLogResult{code});
    }
    bool adminNow = false;
    bool linkedNow = false;
    code = ReadLinkFlags(adminNow, linkedNow);
    if (OrnFailed(code)) {
        return code;
    }
    // Becomes true when a repair below has succeeded, and the first synchronisation is then
    // skipped. Example: linked before, not linked now, and DropAccount succeeds, so settled is
    // true. Had DropAccount failed, with admin false as well, Synchronize would run.
    bool settled = false;
    if (linkedBefore && !linkedNow) {
        // The document said linked but no user token is held.
        code = m_session->DropAccount();
        settled = OrnSucceeded(code);
        if (!settled) {
            ORN_LOG_WARNING(logger, u"DropAccount", OrnLogResult{code});
        }
    } else if (adminBefore && !adminNow) {
        code = m_session->FetchQev();
        settled = OrnSucceeded(code);
        if (!settled) {
            ORN_LOG_WARNING(logger, u"FetchQev", OrnLogResult{code});
        }
    }
    if (!settled && !adminNow && !linkedNow) {
        // Runs on the caller's thread, ahead of the worker's start below. The flags need no second
        // reading because both were just found false; Synchronize therefore takes the CreateQev
        // path and not Authenticate. A failure, for example because no one has logged in, must not
        // keep the core from starting.
        code = Synchronize(true, false);
        if (OrnFailed(code)) {
            ORN_LOG_INFO(logger, u"Synchronize", OrnLogResult{code});
        }
    }
    // The worker may still be running from an earlier Start that failed in a later step.
    if (m_worker.GetThreadState() != OrnBasThread::Running) {
        code = m_worker.StartThread(0, nullptr, 0, nullptr);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(logger, u"worker", OrnLogResult{code});
        }
    }
    // From here on RequestSync can be called. A request that comes before the worker has reached
    // its wait isn't lost, because the event stays set until a wait takes it.
    if (m_syncRegistration == nullptr) {
        if (m_notifications == nullptr) {
            return rc::BadArgument;
        }
        code = m_notifications->RegisterSyncSink(this, &m_syncRegistration);
        if (OrnFailed(code)) {
            m_syncRegistration = nullptr;
            ORN_LOG_ERROR(logger, u"RegisterSyncSink", OrnLogResult{code});
            return code;
        }
    }
    // Host requests are subscribed after the first synchronisation, so on a first start their
    // handlers don't run beside it. An error leaves the ids subscribed so far in place.
    for (const std::uint32_t id : kHostRequests) {
        code = SubscribeRequest(id);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(logger, u"SubscribeRequest", static_cast<std::uint64_t>(id), OrnLogResult{code});
            return code;
        }
    }
    code = SubscribeNotification(kMainWindowNotification);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"SubscribeNotification", OrnLogResult{code});
        return code;
    }
    code = m_account->Subscribe();
    if (OrnFailed(code)) {
        return code;
    }
    code = m_alive->Start();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQAliveNotifier", OrnLogResult{code});
    }
    m_session->StartReporterIfLinked();
    if (m_actions) {
        code = m_actions->Subscribe();
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(logger, u"CQAppActionsHandler", OrnLogResult{code});
            return code;
        }
    }
    // Set last: until then Stop takes its short path, which stops the worker but leaves the
    // subscriptions to the destructor.
    m_started = true;
    return rc::Ok;
}

void CQCloudCore::StopWorker()
{
    if (m_worker.GetThreadState() != OrnBasThread::Running) {
        return;
    }
    // A synchronisation in flight may sit in an HTTP exchange: the session is
    // shut down first (which cancels it), then the worker is joined without a
    // time limit, so nothing it uses is released under it.
    if (m_session) {
        m_session->Shutdown();
    }
    const OrnCode code = m_worker.StopThread(-1);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"worker", OrnLogResult{code});
    }
}

// Ends the three waits on m_syncChanged: the worker's wait for a log-in's call and both waits in
// RunAndWait. The flag stays set until the next Start, so later log-ins are turned away at once.
void CQCloudCore::CloseWaiters()
{
    {
        // Log-in callers still waiting give up now instead of after a minute.
        std::lock_guard<std::mutex> guard(m_syncLock);
        m_closed = true;
    }
    m_syncChanged.notify_all();
}

// Takes m_syncLock itself. The mutex isn't recursive, so this must not be called by code that
// already holds it.
bool CQCloudCore::IsClosed()
{
    std::lock_guard<std::mutex> guard(m_syncLock);
    return m_closed;
}

OrnCode CQCloudCore::CancelInFlight()
{
    // Closing comes before cancelling. A call that returns because it was cancelled then finds
    // IsClosed true, so RunAndWait reports SessionClosing and Synchronize keeps the saved log-in;
    // in the other order the cancellation could pass for a failed log-in and sign the user out.
    CloseWaiters();
    // A log-in's call may wait at the account server, holding the account
    // client's lock that the parts' stops and the host's delivery wait for.
    // (A failure is logged by the client.)
    const OrnCode cancelled = m_account ? m_account->Cancel() : rc::Ok;
    if (!m_session) {
        return cancelled;
    }
    // A second shutdown answers 0xE001F643: the session is closed already.
    const OrnCode code = m_session->Shutdown();
    if (OrnFailed(code) && code != rc::SessionClosing) {
        ORN_LOG_ERROR(Logger(), u"Shutdown", OrnLogResult{code});
        return code;
    }
    // A real failure of the session's shutdown takes precedence over the account client's result,
    // which is returned otherwise.
    return cancelled;
}

OrnCode CQCloudCore::Stop()
{
    // Covers a core that never started and one whose Start failed half-way, where the worker may
    // already be running.
    if (!m_started) {
        CloseWaiters();
        StopWorker();
        return rc::Ok;
    }
    return StopParts();
}

// Goes through each step even if an earlier one failed, so one stuck part doesn't leave the others
// running. The alive notifier's code alone is returned; the other failures are logged.
OrnCode CQCloudCore::StopParts()
{
    OrnLogger* const logger = Logger();
    // Cancel first, then wait: the parts stopped below wait for their calls
    // in flight, and those may sit in a cloud exchange. (A failure is logged
    // where it happens.)
    (void)CancelInFlight();
    OrnCode code = rc::Ok;
    if (m_actions) {
        code = m_actions->Unsubscribe();
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(logger, u"CQAppActionsHandler", OrnLogResult{code});
        }
    }
    code = m_account->Stop();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQAccountServiceClient", OrnLogResult{code});
    }
    // Joined before the reporter is stopped, because Synchronize starts the reporter: a worker
    // still at work could start it again after its stop.
    StopWorker();
    const OrnCode aliveStop = m_alive->Stop();
    if (OrnFailed(aliveStop)) {
        ORN_LOG_ERROR(logger, u"CQAliveNotifier", OrnLogResult{aliveStop});
    }
    // The reporter may run a connectivity monitor of its own.
    code = StopReporter();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQConnectionStateReporter", OrnLogResult{code});
    }
    UnsubscribeAll();
    m_started = false;
    return aliveStop;
}

OrnCode CQCloudCore::StopReporter()
{
    // The core holds no session lock here, so the reporter's monitor can be
    // released at once.
    const OrnCode code = m_reporter->Stop();
    // Runs even if Stop failed, so the second half of the stop isn't left out. Of two failures the
    // first is returned.
    const OrnCode finished = m_reporter->FinishStop();
    return OrnFailed(code) ? code : finished;
}

// ---------------------------------------------------------------------------
// The worker and the synchronisation

void* CQCloudCore::QueryInterface(std::uint32_t id, std::uint32_t version, std::uint8_t* found)
{
    // found tells whether the id is known, whatever the version. The right id with version 2 sets
    // found to 1 and still returns null, so a caller has to test the pointer. The cast to the
    // interface matters because the result is a void pointer and the base part may lie at another
    // address than the object.
    if (id != kIdOrnBaseSyncSink) {
        if (found != nullptr) {
            *found = 0;
        }
        return nullptr;
    }
    if (found != nullptr) {
        *found = 1;
    }
    return version <= 1 ? static_cast<IOrnBaseSyncSink*>(this) : nullptr;
}

// Sets the event and returns without waiting for the synchronisation. Three calls during one run
// lead to a single further run.
FwCode CQCloudCore::RequestSync()
{
    const OrnCode code = m_workEvent.Set();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"RequestSync", OrnLogResult{code});
    }
    return code;
}

// Each pass waits for a request, claims a number for the run, synchronises without holding the
// lock and then reports the result to a log-in that waits for that number. The loop ends on a stop
// request or when the wait itself fails.
std::int32_t CQCloudCore::WorkerThread()
{
    OrnLogger* const logger = Logger();
    OrnWaitSet waits;
    waits.AddHandle(m_worker.GetThreadStopRequestEvent());
    waits.AddHandle(&m_workEvent);
    for (;;) {
        OrnWaitRecord record;
        const OrnCode waited = waits.Wait(-1, &record);
        if (OrnFailed(waited)) {
            ORN_LOG_ERROR(logger, u"worker wait", OrnLogResult{waited});
            return waited;
        }
        // Asks the thread and not the wait record, so that a stop wins when both events are set.
        if (m_worker.IsStopRequested()) {
            ORN_LOG_TRACE(logger, u"worker ends");
            return rc::Ok;
        }
        ORN_LOG_INFO(logger, u"synchronisation requested");
        std::uint64_t number = 0;
        bool waiting = false;
        {
            // A log-in's call changes the account: the synchronisation waits
            // for it to end, so that it sees what the call left.
            std::unique_lock<std::mutex> lock(m_syncLock);
            m_syncChanged.wait(lock, [&] { return !m_loginCalling || m_closed; });
            if (m_closed) {
                // The event has been consumed by now, so this request is dropped.
                continue; // stopping: the stop request ends the loop
            }
            // The number and m_syncRunning change under one lock. RunAndWait reads both under the
            // same lock and can therefore foretell the number of the next run.
            number = ++m_syncsBegun;
            m_syncRunning = true;
            // Noted before the run: when a log-in is waiting, Synchronize doesn't publish the
            // progress flag.
            waiting = m_waiters != 0;
        }
        // The lock is free here because Synchronize may take long and calls IsClosed, which locks
        // it.
        const OrnCode result = Synchronize(!waiting, true);
        if (OrnFailed(result)) {
            ORN_LOG_ERROR(logger, u"Synchronize", OrnLogResult{result});
        }
        {
            std::lock_guard<std::mutex> guard(m_syncLock);
            m_syncRunning = false;
            // Example: four runs have begun when a log-in enters, so it expects number 5. The next
            // run counts up to 5, matches and stores its result; run 6 wouldn't match. Outside a
            // log-in m_loginSync is set to 0.
            if (number == m_loginSync) {
                m_loginSyncEnded = true;
                m_loginSyncResult = result;
            }
        }
        m_syncChanged.notify_all();
        ORN_LOG_INFO(logger, u"synchronisation ended", OrnLogResult{result});
    }
}

// Makes an account call and returns the result of the synchronisation that follows it. Nothing
// here requests that synchronisation: it has to come through RequestSync within m_loginWaitMs, or
// the caller gets TimeOut. Must not be used from within Synchronize on the worker, because the
// first wait needs m_syncRunning to be false and would wait for its own caller.
OrnCode CQCloudCore::RunAndWait(const std::function<OrnCode()>& call)
{
    {
        // One log-in at a time, and its call only while no synchronisation
        // runs: then the first synchronisation to begin after the call is
        // this log-in's own, and no other one's failure can sign it out.
        std::unique_lock<std::mutex> lock(m_syncLock);
        m_syncChanged.wait(lock, [&] { return m_closed || (!m_loginRunning && !m_syncRunning); });
        if (m_closed) {
            return rc::SessionClosing; // stopped: no worker will answer
        }
        m_loginRunning = true;
        m_loginCalling = true;
        ++m_waiters;
        // The next run's number is certain, as none is running and m_loginCalling holds back the
        // worker until the call has ended.
        m_loginSync = m_syncsBegun + 1;
        m_loginSyncEnded = false;
    }
    // Undoes the registration on each way out, including an exception from the call. Without it
    // the worker and the next log-in would wait for flags that no one clears.
    struct Leave {
        CQCloudCore& core;
        ~Leave()
        {
            {
                std::lock_guard<std::mutex> guard(core.m_syncLock);
                --core.m_waiters;
                core.m_loginRunning = false;
                core.m_loginCalling = false;
                core.m_loginSync = 0;
            }
            core.m_syncChanged.notify_all();
        }
    } leave{*this};

    const OrnCode code = call();
    {
        std::lock_guard<std::mutex> guard(m_syncLock);
        // Cleared before the code is looked at, because the worker has to be let go after a failed
        // call too.
        m_loginCalling = false;
    }
    m_syncChanged.notify_all();
    if (OrnFailed(code)) {
        // Both conditions are needed: a cancelled call while the core is open is reported as an
        // ordinary failure.
        if (code == netrc::Cancelled && IsClosed()) {
            // Cut short at the account server by the stop: not a failed
            // log-in, and nothing of the saved one was touched.
            ORN_LOG_INFO(Logger(), u"log-in cut short by the stop: the saved log-in is kept");
            return rc::SessionClosing;
        }
        ORN_LOG_ERROR(Logger(), u"RunAndWait", OrnLogResult{code});
        return code;
    }
    // Declared after leave on purpose. Locals are destroyed in reverse order, so this lock is
    // released before the destructor of leave takes the same mutex; the other way round the thread
    // would block itself.
    std::unique_lock<std::mutex> lock(m_syncLock);
    const bool ended = m_syncChanged.wait_for(lock, std::chrono::milliseconds(m_loginWaitMs),
                                              [&] { return m_loginSyncEnded || m_closed; });
    // Tested first, so a result that arrived together with the stop is still delivered. Past this
    // point ended can only mean that the core was closed; false means that the time ran out.
    if (m_loginSyncEnded) {
        return m_loginSyncResult;
    }
    const OrnCode failure = ended ? rc::SessionClosing : rc::TimeOut;
    lock.unlock();
    ORN_LOG_ERROR(Logger(), u"RunAndWait", OrnLogResult{failure});
    return failure;
}

// Start calls this on its own thread and the worker calls it for each request. The login state
// picks the way in: sign in with the stored credential or accept an invitation. Afterwards the
// link state is published, the reporter started and the data refreshed; a failure in one of these
// later steps is returned but doesn't log the account out.
OrnCode CQCloudCore::Synchronize(bool publishProgress, bool readLinkFlags)
{
    OrnLogger* const logger = Logger();
    if (publishProgress) {
        const OrnCode code = PublishLoginInProgress(true);
        if (OrnFailed(code)) {
            ORN_LOG_WARNING(logger, u"PublishLoginInProgress", OrnLogResult{code});
        }
    }
    // Withdraws the progress flag on each return below, so a failure can't leave the document
    // saying that a log-in is running.
    struct Unpublish {
        CQCloudCore& core;
        bool publish;
        ~Unpublish()
        {
            if (publish) {
                const OrnCode code = core.PublishLoginInProgress(false);
                if (OrnFailed(code)) {
                    ORN_LOG_WARNING(core.Logger(), u"PublishLoginInProgress", OrnLogResult{code});
                }
            }
        }
    } unpublish{*this, publishProgress};

    // Both stay false when the caller asks for no reading, which makes SignIn take the CreateQev
    // path.
    bool admin = false;
    bool linked = false;
    if (readLinkFlags) {
        const OrnCode code = ReadLinkFlags(admin, linked);
        if (OrnFailed(code)) {
            return code;
        }
    }
    std::uint32_t state = 0;
    OrnCode code = m_account->GetLoginState(state);
    if (OrnFailed(code)) {
        ORN_LOG_INFO(logger, u"GetLoginState", OrnLogResult{code});
        return code;
    }
    if (state == ornbase::kLoginStateRegistered || state == ornbase::kLoginStateLoggedIn) {
        // Authenticate needs both conditions. A linked device whose state is Registered goes to
        // CreateQev, and so does a logged-in account on a device that isn't linked yet.
        code = SignIn(linked && state == ornbase::kLoginStateLoggedIn);
    } else if (state == ornbase::kLoginStateInvited) {
        code = AcceptPendingInvitation();
    } else {
        ORN_LOG_INFO(logger, u"login state", static_cast<std::uint64_t>(state));
        // Returns ahead of the clean-up below, so an unexpected state doesn't log the account out.
        return kUnknownLoginState;
    }
    if (OrnFailed(code)) {
        ORN_LOG_INFO(logger, u"sign-in", OrnLogResult{code});
        if (IsClosed()) {
            // Cut short because the core stops (the link's exchange was
            // cancelled): not a failed log-in. The saved log-in stays, and the
            // next start links again.
            ORN_LOG_INFO(logger, u"sign-in cut short by the stop: the log-in is kept");
            return code;
        }
        // A log-in that the session can't use is taken back, and the document is brought into
        // line. Failures of the clean-up are logged; the caller gets the code of the sign-in that
        // caused it.
        OrnCode other = m_account->Logout();
        if (OrnFailed(other)) {
            ORN_LOG_ERROR(logger, u"Logout", OrnLogResult{other});
        }
        other = m_session->PublishLinkState();
        if (OrnFailed(other)) {
            ORN_LOG_ERROR(logger, u"PublishLinkState", OrnLogResult{other});
        }
        return code;
    }
    OrnCode step = m_session->PublishLinkState();
    if (OrnFailed(step)) {
        ORN_LOG_ERROR(logger, u"PublishLinkState", OrnLogResult{step});
        return step;
    }
    step = m_reporter->Start();
    if (OrnFailed(step)) {
        ORN_LOG_ERROR(logger, u"CQConnectionStateReporter", OrnLogResult{step});
        return step;
    }
    step = RefreshAll();
    if (OrnFailed(step)) {
        ORN_LOG_ERROR(logger, u"RefreshAll", OrnLogResult{step});
        return step;
    }
    step = StoreLastUser();
    // Not being able to store the user name doesn't make the sign-in a failure.
    if (OrnFailed(step)) {
        ORN_LOG_ERROR(logger, u"StoreLastUser", OrnLogResult{step});
    }
    return code;
}

// Carries the account client's credential over to the session, which has to hold it before it
// authenticates or creates anything. Nothing is undone here on failure; Synchronize does that.
OrnCode CQCloudCore::SignIn(bool authenticate)
{
    OrnLogger* const logger = Logger();
    OrnWideString credential;
    OrnCode code = m_account->GetCredential(credential);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"GetCredential", OrnLogResult{code});
        return code;
    }
    code = m_session->SetCredential(credential.Data());
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"SetCredential", OrnLogResult{code});
        return code;
    }
    code = authenticate ? m_session->Authenticate() : m_session->CreateQev();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, authenticate ? u"Authenticate" : u"CreateQev", OrnLogResult{code});
    }
    return code;
}

// The invitation's counterpart to SignIn: the token comes from the account client and the session
// redeems it. A failure takes the same clean-up path in Synchronize.
OrnCode CQCloudCore::AcceptPendingInvitation()
{
    OrnWideString token;
    OrnCode code = m_account->GetInvitationToken(token);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"GetInvitationToken", OrnLogResult{code});
        return code;
    }
    code = m_session->AcceptInvitation(token.Data());
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"AcceptInvitation", OrnLogResult{code});
    }
    return code;
}

OrnCode CQCloudCore::StoreLastUser()
{
    // The guard keeps the last local user: a remote session's
    // synchronisation leaves it alone instead of emptying it, so that the
    // next local user is still checked against it.
    if (m_userQuery->IsRemoteSession()) {
        ORN_LOG_TRACE(Logger(), u"remote session: last user kept");
        return rc::Ok;
    }
    OrnWideString user;
    OrnCode code = m_userQuery->GetUser(user);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"GetUser", OrnLogResult{code});
        return code;
    }
    // An empty name is not written, because it would wipe out the stored user that the next one is
    // checked against.
    if (user.Length() == 0) {
        ORN_LOG_TRACE(Logger(), u"no interactive user: last user kept");
        return rc::Ok;
    }
    ORN_LOG_TRACE(Logger(), std::u16string_view(user.Data(), user.Length()));
    code = m_config->SetString(OrnWideStringRef::FromCString(GetLastUserValueName()),
                               OrnWideStringRef{user.Data(), user.Length()});
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"lastWinUserAsAdmin", OrnLogResult{code});
    }
    return code;
}

// Builds a small patch with this one flag and posts it to the patch sink. Synchronize calls it in
// pairs, true at the start and false at the end.
OrnCode CQCloudCore::PublishLoginInProgress(bool flag)
{
    std::unique_ptr<CQLocalStatePatchBuilder> builder;
    OrnCode code = m_factory->CreatePatchBuilder(Logger(), builder);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"CQLocalStatePatchBuilder", OrnLogResult{code});
        return code;
    }
    CQDataNode tree;
    code = builder->SetLoginInProgress(tree, flag);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"SetLoginInProgress", OrnLogResult{code});
        return code;
    }
    code = m_patchSink->PostPatch(tree);
    if (code == kPatchNotApplied) {
        ORN_LOG_WARNING(Logger(), u"login_in_progress", OrnLogResult{code});
        return rc::Ok;
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"login_in_progress", OrnLogResult{code});
    }
    return code;
}

// The access token is forwarded first, then the data is fetched, and pending app actions are
// processed even if the fetch failed. The fetch alone decides the result.
OrnCode CQCloudCore::RefreshAll()
{
    ForwardAccessToken();
    OrnCode code = m_session->FetchQev();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"FetchQev", OrnLogResult{code});
    }
    // Partly rejected data counts as a successful refresh, otherwise Synchronize would stop before
    // it stores the last user.
    if (code == rc::DataPartlyRejected) {
        code = rc::Ok;
    }
    ProcessPendingAppActions();
    return code;
}

// Logs the account client in with the session's token when the client has no log-in of its own, as
// can be the case after an invitation. An empty token means there is nothing to forward. Failures
// are logged and don't reach RefreshAll.
void CQCloudCore::ForwardAccessToken()
{
    if (m_account->IsLoggedIn()) {
        return;
    }
    OrnWideString token;
    OrnCode code = m_session->GetAccessToken(token);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"GetAccessToken", OrnLogResult{code});
        return;
    }
    if (token.Length() == 0) {
        return;
    }
    // Calls the client directly and not the core's own LoginWithToken. That one goes through
    // RunAndWait, which on the worker would wait for the synchronisation it is part of.
    code = m_account->LoginWithToken(token.Data());
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"LoginWithToken", OrnLogResult{code});
    }
}

// ---------------------------------------------------------------------------
// Small operations

OrnCode CQCloudCore::Refresh()
{
    // Works on the caller's thread and doesn't go through the worker's event, so it returns when
    // the refresh is done.
    const OrnCode code = RefreshAll();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"Refresh", OrnLogResult{code});
    }
    return code;
}

OrnCode CQCloudCore::SetIdentityListener(IQUserStatePublisher* listener)
{
    // The release store pairs with the acquire load in SetMainWindowState. The core keeps a plain
    // pointer, so the listener has to be replaced, by null if need be, before it is destroyed.
    m_identityListener.store(listener, std::memory_order_release);
    return m_session ? m_session->SetIdentityListener(listener) : rc::BadArgument;
}

OrnCode CQCloudCore::ProcessPendingAppActions()
{
    // Without an actions handler there is nothing pending, hence Ok; the explicit app action
    // methods answer NotImplemented in that case.
    return m_actions ? m_actions->ProcessPendingActions() : rc::Ok;
}

const char16_t* CQCloudCore::GetLastUserValueName()
{
    return kLastUserValueName;
}

void CQCloudCore::SetAccountEventListener(IQAccountEventListener* listener)
{
    if (m_account) {
        m_account->SetEventListener(listener);
    }
}

void CQCloudCore::TraceAccountClient()
{
    if (m_account) {
        m_account->Trace();
    }
}

OrnCode CQCloudCore::UploadDeviceRecord()
{
    ORN_LOG_VERBOSE(Logger(), u"UploadDeviceRecord");
    return m_session ? m_session->UpdateDevice() : rc::BadArgument;
}

OrnCode CQCloudCore::OnAccountDropped()
{
    // Logs out the account client alone and doesn't call back into the session.
    const OrnCode code = m_account ? m_account->Logout() : rc::Ok;
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"OnAccountDropped", OrnLogResult{code});
    }
    return code;
}

// ---------------------------------------------------------------------------
// The account and device operations

OrnCode CQCloudCore::AfterChange(OrnCode change)
{
    // The argument is the result of an operation that has already run by the time this is entered.
    // A failed change skips the refresh. A failed refresh is returned as the result although the
    // change itself went through, so an error from here doesn't prove that nothing changed.
    if (OrnFailed(change)) {
        return change;
    }
    const OrnCode code = RefreshAll();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"RefreshAll", OrnLogResult{code});
    }
    return code;
}

OrnCode CQCloudCore::RequestRefresh()
{
    // Passing Ok stands for a change that succeeded, so this always refreshes.
    return AfterChange(rc::Ok);
}

// Blocks until the worker's synchronisation has ended, the wait has timed out or the core is
// closed. The lambda borrows the arguments by reference, which holds because RunAndWait calls it
// before returning.
OrnCode CQCloudCore::Login(const char16_t* name, const char16_t* password)
{
    ORN_LOG_VERBOSE(Logger(), u"Login", View(name));
    return RunAndWait([&] { return m_account->Login(Text(name), Text(password)); });
}

OrnCode CQCloudCore::LoginOrRegister(const char16_t* name, const char16_t* password, const char16_t* third,
                                     bool registerAccount)
{
    ORN_LOG_VERBOSE(Logger(), u"LoginOrRegister", View(name), View(third));
    // The third string matters for a registration; a plain log-in leaves it out apart from the log
    // line.
    if (registerAccount) {
        return RunAndWait([&] { return m_account->Register(Text(name), Text(password), Text(third)); });
    }
    return RunAndWait([&] { return m_account->Login(Text(name), Text(password)); });
}

OrnCode CQCloudCore::LoginWithToken(const char16_t* token)
{
    return RunAndWait([&] { return m_account->LoginWithToken(Text(token)); });
}

// Ends the session's log-in, publishes the new state, stops the reporter and refreshes. The first
// three steps end the method on failure, leaving the earlier ones done. The account client isn't
// logged out here, unlike in UnlinkDevice and ResetAccount.
OrnCode CQCloudCore::Logout()
{
    OrnLogger* const logger = Logger();
    OrnCode code = m_session->Logout();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"Logout", OrnLogResult{code});
        return code;
    }
    code = m_session->PublishLinkState();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"PublishLinkState", OrnLogResult{code});
        return code;
    }
    code = StopReporter();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQConnectionStateReporter", OrnLogResult{code});
        return code;
    }
    code = RefreshAll();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"RefreshAll", OrnLogResult{code});
        // The fallback's code replaces that of the refresh: if RefreshAll fails and
        // RemoveOtherDevices succeeds, Logout reports success.
        code = m_session->RemoveOtherDevices();
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(logger, u"RemoveOtherDevices", OrnLogResult{code});
        }
    }
    return code;
}

// The account client goes first, so if its log-out fails the device is still linked and the
// request can be repeated.
OrnCode CQCloudCore::UnlinkDevice()
{
    OrnLogger* const logger = Logger();
    OrnCode code = m_account->Logout();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"account Logout", OrnLogResult{code});
        return code;
    }
    code = m_session->UnlinkDevice();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"UnlinkDevice", OrnLogResult{code});
        return code;
    }
    code = m_session->PublishLinkState();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"PublishLinkState", OrnLogResult{code});
    }
    return code;
}

// Combines the account log-out, the session log-out and the unlinking, and stops the reporter
// last. Nothing is rolled back: if the unlinking fails, both log-outs have happened and the link
// state is not published again.
OrnCode CQCloudCore::ResetAccount()
{
    OrnLogger* const logger = Logger();
    OrnCode code = m_account->Logout();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"account Logout", OrnLogResult{code});
        return code;
    }
    code = m_session->Logout();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"Logout", OrnLogResult{code});
        return code;
    }
    code = m_session->UnlinkDevice();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"UnlinkDevice", OrnLogResult{code});
        return code;
    }
    code = m_session->PublishLinkState();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"PublishLinkState", OrnLogResult{code});
        return code;
    }
    code = StopReporter();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQConnectionStateReporter", OrnLogResult{code});
    }
    return code;
}

OrnCode CQCloudCore::InviteDevice(std::uint32_t platform, std::uint32_t deviceType, std::uint32_t kind,
                                  const char16_t* invitee, const char16_t* language)
{
    const char16_t* const platformWord = InvitationPlatform(platform);
    const char16_t* const typeWord = InvitationDeviceType(deviceType);
    // All three numbers are checked before the session is called, and kind has to be 0. Platform 1
    // with device type 2 gives "windows" and "desktop"; platform 4 is refused.
    if (platformWord == nullptr || typeWord == nullptr || kind != 0) {
        ORN_LOG_ERROR(Logger(), u"InviteDevice", static_cast<std::uint64_t>(platform),
                      static_cast<std::uint64_t>(deviceType), static_cast<std::uint64_t>(kind));
        return rc::BadArgument;
    }
    // The session takes the device type before the platform, the reverse of this method's own
    // order. Both are strings, so the compiler wouldn't notice a swap.
    return AfterChange(m_session->InviteDevice(Text(invitee), typeWord, platformWord, Text(language)));
}

OrnCode CQCloudCore::ActivateDevice(std::uint32_t deviceType, const char16_t* deviceId, const char16_t* name)
{
    const char16_t* const typeWord = ActivationDeviceType(deviceType);
    if (typeWord == nullptr) {
        ORN_LOG_ERROR(Logger(), u"ActivateDevice", static_cast<std::uint64_t>(deviceType));
        return rc::BadArgument;
    }
    return AfterChange(m_session->ActivateDevice(Text(deviceId), Text(name), typeWord));
}

OrnCode CQCloudCore::RemoveDevice(const char16_t* deviceId)
{
    return AfterChange(m_session->RemoveDevice(Text(deviceId)));
}

// Deleting the own device, named "local", logs out the account client first; if that fails the
// device isn't deleted. The link state is published in both cases.
OrnCode CQCloudCore::DeleteDevice(const char16_t* deviceId)
{
    OrnLogger* const logger = Logger();
    const bool own = IsOwnDevice(deviceId);
    OrnCode code = rc::Ok;
    if (own) {
        code = m_account->Logout();
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(logger, u"account Logout", OrnLogResult{code});
            return code;
        }
    }
    code = m_session->DeleteDevice(Text(deviceId));
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"DeleteDevice", OrnLogResult{code});
        return code;
    }
    code = m_session->PublishLinkState();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"PublishLinkState", OrnLogResult{code});
        return code;
    }
    // A refresh follows for another device only, since the own device's account has just been
    // logged out.
    return own ? rc::Ok : AfterChange(rc::Ok);
}

OrnCode CQCloudCore::CancelInvitation(const char16_t* invitationId)
{
    return AfterChange(m_session->CancelInvitation(Text(invitationId)));
}

OrnCode CQCloudCore::ResendInvitation(const char16_t* invitationId, const char16_t* invitee)
{
    return AfterChange(m_session->ResendInvitation(Text(invitationId), Text(invitee)));
}

OrnCode CQCloudCore::UpdateSharedData(const char16_t* deviceId, const char16_t* sharedData)
{
    return AfterChange(m_session->UpdateSharedData(Text(deviceId), Text(sharedData)));
}

OrnCode CQCloudCore::SetMainWindowState(bool open, bool refresh)
{
    // Loaded once into a local, so the test and the call use the same pointer even if the listener
    // is changed meanwhile. Without a listener the state is dropped, not kept for a later one, and
    // the answer is still Ok.
    IQUserStatePublisher* const publisher = m_identityListener.load(std::memory_order_acquire);
    if (publisher != nullptr) {
        publisher->SetMainWindowOpen(open, refresh);
    }
    return rc::Ok;
}

OrnCode CQCloudCore::CreateAppAction(const char16_t* deviceId, const char16_t* appId, const char16_t* actions)
{
    // NotImplemented tells the caller that the actions handler couldn't be created, as Construct
    // allows. The four methods below follow the same rule.
    return m_actions ? m_actions->CreateAction(Text(deviceId), Text(appId), Text(actions)) : rc::NotImplemented;
}

OrnCode CQCloudCore::CancelAppActions(const char16_t* deviceId, const char16_t* appId, const char16_t* actions)
{
    return m_actions ? m_actions->CancelActions(Text(deviceId), Text(appId), Text(actions)) : rc::NotImplemented;
}

OrnCode CQCloudCore::RemoveAppActions(const char16_t* deviceId, const char16_t* appId, const char16_t* actions)
{
    return m_actions ? m_actions->RemoveActions(Text(deviceId), Text(appId), Text(actions)) : rc::NotImplemented;
}

OrnCode CQCloudCore::StartAppActions(const char16_t* first, const char16_t* second, IOrnStream* reply)
{
    return m_actions ? m_actions->StartActions(Text(first), Text(second), reply) : rc::NotImplemented;
}

OrnCode CQCloudCore::ReportAppActionResults(const char16_t* first, const char16_t* second, IOrnStream* reply)
{
    return m_actions ? m_actions->ReportResults(Text(first), Text(second), reply) : rc::NotImplemented;
}

// ---------------------------------------------------------------------------
// Host messages

namespace {

// Common frame of the host handlers: logs the id, runs the operation and logs a failure. A code
// that isn't a failure is reduced to plain Ok, so the host doesn't see other success codes.
template <class Op>
OrnCode Handle(OrnLogger* logger, std::uint32_t id, Op&& op)
{
    ORN_LOG_INFO(logger, u"host request", static_cast<std::uint64_t>(id));
    const OrnCode code = op();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"host request", static_cast<std::uint64_t>(id), OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

} // namespace

OrnCode CQCloudCore::OnLoginOrRegisterRequest(const CQMsgPayloadStringTripleBool& r, const GUID&,
                                              CQMsgPayloadEmpty&)
{
    // The three log-in handlers return after RunAndWait, so the thread that delivers the message
    // is held until then. That is why stopping has to release the waiters before it waits for
    // handlers in flight.
    return Handle(Logger(), 12405,
                  [&] { return LoginOrRegister(r.first.Data(), r.second.Data(), r.third.Data(), r.flag); });
}

OrnCode CQCloudCore::OnUnlinkDeviceRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12406, [&] { return UnlinkDevice(); });
}

OrnCode CQCloudCore::OnLoginRequest(const CQMsgPayloadStringPair& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12407, [&] { return Login(r.first.Data(), r.second.Data()); });
}

OrnCode CQCloudCore::OnLogoutRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12408, [&] { return Logout(); });
}

OrnCode CQCloudCore::OnInviteDeviceRequest(const CQMsgPayloadStringPairU32x3& r, const GUID&, CQMsgPayloadEmpty&)
{
    // On the wire the language comes first and the invitee second.
    return Handle(Logger(), 12409, [&] {
        // The numbers are platform, device type and kind, in that order.
        return InviteDevice(r.number1, r.number2, r.number3, r.second.Data(), r.first.Data());
    });
}

OrnCode CQCloudCore::OnLoginWithTokenRequest(const CQMsgPayloadString& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12410, [&] { return LoginWithToken(r.text.Data()); });
}

OrnCode CQCloudCore::OnActivateDeviceRequest(const CQMsgPayloadStringPairEnum& r, const GUID&, CQMsgPayloadEmpty&)
{
    // Here kind carries the device type in the activation numbering, followed by the device id and
    // the name.
    return Handle(Logger(), 12411, [&] { return ActivateDevice(r.kind, r.first.Data(), r.second.Data()); });
}

OrnCode CQCloudCore::OnRemoveDeviceRequest(const CQMsgPayloadString& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12412, [&] { return RemoveDevice(r.text.Data()); });
}

OrnCode CQCloudCore::OnDeleteDeviceRequest(const CQMsgPayloadString& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12413, [&] { return DeleteDevice(r.text.Data()); });
}

OrnCode CQCloudCore::OnCancelInvitationRequest(const CQMsgPayloadString& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12414, [&] { return CancelInvitation(r.text.Data()); });
}

OrnCode CQCloudCore::OnResendInvitationRequest(const CQMsgPayloadStringPair& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12415, [&] { return ResendInvitation(r.first.Data(), r.second.Data()); });
}

OrnCode CQCloudCore::OnUpdateSharedDataRequest(const CQMsgPayloadStringPair& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12416, [&] { return UpdateSharedData(r.first.Data(), r.second.Data()); });
}

OrnCode CQCloudCore::OnResetAccountRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadEmpty&)
{
    // The reply payload is left untouched, as in the other request handlers: the host learns the
    // outcome from the return code.
    return Handle(Logger(), 12427, [&] { return ResetAccount(); });
}

OrnCode CQCloudCore::OnMainWindowNotification(const CQMsgPayloadBoolPair& r, const GUID&)
{
    // The first flag says whether the window is open, the second whether to refresh. A
    // notification has no reply payload.
    return Handle(Logger(), 11402, [&] { return SetMainWindowState(r.first, r.second); });
}
