/*
 * Runs the cloud core's synchronisations on one worker thread and lets a log-in wait for the one
 * that follows its own call. RequestSync wakes the worker, which numbers the run and calls
 * Synchronize to sign in, publish the link state, start the reporter, refresh the data and store
 * the last user. RunAndWait makes the log-in's call while no synchronisation runs, then blocks
 * until the next run has ended, the core closes or the wait times out. Both sides share the fields
 * guarded by m_syncLock and announce changes through m_syncChanged.
 */
#include "cloud/core/CQCloudCore.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/sync/OrnWaitSet.h"
#include "cloud/core/CQLinkFlags.h"
#include "cloud/session/CQCloudSession.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/netcli/IOrnNetClient.h"

#include <chrono>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{2CE9C498-4FB9-426E-B965-96A479B65C8F}";

// ---------------------------------------------------------------------------
// The worker and the synchronisation

FwCode CQCloudCore::RequestSync()
{
    // Sets the event and returns at once: success means the worker was signalled, not that a
    // synchronisation has run.
    const OrnCode code = m_workEvent.Set();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"RequestSync", OrnLogResult{code});
    }
    return code;
}

// Ends only on a stop request or when setting up or waiting fails. A failed synchronisation is
// logged and the loop goes on.
std::int32_t CQCloudCore::WorkerThread()
{
    OrnLogger* const logger = Logger();
    OrnWaitSet waits;
    ORN_RETURN_IF_FAILED_LOG(logger, waits.AddHandle(m_worker.GetThreadStopRequestEvent()));
    ORN_RETURN_IF_FAILED_LOG(logger, waits.AddHandle(&m_workEvent));
    for (;;) {
        OrnWaitRecord record;
        const OrnCode waited = waits.Wait(-1, &record);
        if (OrnFailed(waited)) {
            ORN_LOG_ERROR(logger, u"worker wait", OrnLogResult{waited});
            return waited;
        }
        // Checked after each wake-up, whichever handle caused it, so a stop wins over a
        // synchronisation requested at the same moment.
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
                continue; // stopping: the stop request ends the loop
            }
            // Done under the same lock hold as the wait above, so no log-in can start its call
            // between that check and m_syncRunning being set.
            number = ++m_syncsBegun;
            m_syncRunning = true;
            waiting = m_waiters != 0;
        }
        // Called without m_syncLock, so a log-in can queue in RunAndWait meanwhile. If a log-in
        // was counted when the run began, the run publishes no progress flag.
        const OrnCode result = Synchronize(!waiting, true);
        if (OrnFailed(result)) {
            ORN_LOG_ERROR(logger, u"Synchronize", OrnLogResult{result});
        }
        {
            std::lock_guard<std::mutex> guard(m_syncLock);
            m_syncRunning = false;
            // Only the run reserved by RunAndWait hands over its result; the result of another run
            // is just logged.
            if (number == m_loginSync) {
                m_loginSyncEnded = true;
                m_loginSyncResult = result;
            }
        }
        // Wakes a log-in held back by m_syncRunning as well as one waiting for its result.
        m_syncChanged.notify_all();
        ORN_LOG_INFO(logger, u"synchronisation ended", OrnLogResult{result});
    }
}

// A failing call is answered at once; after a successful one the answer is the synchronisation's
// result, rc::SessionClosing or rc::TimeOut. Must not be used from inside a synchronisation: it
// would wait for m_syncRunning, which the same thread has yet to clear.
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
        // Reserves the next run: with 4 begun so far this is 5, and the worker's pre-increment
        // gives its next run the number 5.
        m_loginSync = m_syncsBegun + 1;
        m_loginSyncEnded = false;
    }
    // Undoes the registration on each way out, including an exception from the call. Declared
    // after the early return for a closed core, which has registered nothing. Clearing m_loginSync
    // keeps a run that ends after a time-out from storing a result for a log-in that has left.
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
        // Lets the worker begin the reserved run. m_loginRunning stays set until Leave, so a
        // second log-in cannot replace the reserved number in the meantime.
        std::lock_guard<std::mutex> guard(m_syncLock);
        m_loginCalling = false;
    }
    m_syncChanged.notify_all();
    if (OrnFailed(code)) {
        if (code == netrc::Cancelled && IsClosed()) {
            // Cut short at the account server by the stop: not a failed
            // log-in, and nothing of the saved one was touched.
            ORN_LOG_INFO(Logger(), u"log-in cut short by the stop: the saved log-in is kept");
            return rc::SessionClosing;
        }
        ORN_LOG_ERROR(Logger(), u"RunAndWait", OrnLogResult{code});
        return code;
    }
    // Declared after leave and so destroyed before it: Leave locks the same non-recursive mutex
    // and would deadlock if this lock were still held.
    std::unique_lock<std::mutex> lock(m_syncLock);
    const bool ended = m_syncChanged.wait_for(lock, std::chrono::milliseconds(m_loginWaitMs),
                                              [&] { return m_loginSyncEnded || m_closed; });
    // Looked at before the closing case, so a result that has arrived is returned even when the
    // core closes at the same time.
    if (m_loginSyncEnded) {
        return m_loginSyncResult;
    }
    // wait_for returns the predicate's last value: true without a result can only mean m_closed,
    // false means the time ran out.
    const OrnCode failure = ended ? rc::SessionClosing : rc::TimeOut;
    lock.unlock();
    ORN_LOG_ERROR(Logger(), u"RunAndWait", OrnLogResult{failure});
    return failure;
}

// A sign-in failure logs the account out unless the core is closing; failures before or after the
// sign-in leave the account as it is. Without readLinkFlags the device counts as not linked, so
// SignIn takes the CreateQev path.
OrnCode CQCloudCore::Synchronize(bool publishProgress, bool readLinkFlags)
{
    OrnLogger* const logger = Logger();
    if (publishProgress) {
        const OrnCode code = PublishLoginInProgress(true);
        if (OrnFailed(code)) {
            ORN_LOG_WARNING(logger, u"PublishLoginInProgress", OrnLogResult{code});
        }
    }
    // Takes the progress flag down on each return path, even when publishing it failed, since that
    // failure is only logged.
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

    bool admin = false;
    bool linked = false;
    if (readLinkFlags) {
        ORN_RETURN_IF_FAILED(ReadLinkFlags(admin, linked));
    }
    std::uint32_t state = 0;
    OrnCode code = m_account->GetLoginState(state);
    if (OrnFailed(code)) {
        ORN_LOG_INFO(logger, u"GetLoginState", OrnLogResult{code});
        return code;
    }
    if (state == ornbase::kLoginStateRegistered || state == ornbase::kLoginStateLoggedIn) {
        // Authenticate needs both the linked flag and the logged-in state; a registered account
        // goes through CreateQev even when linked.
        code = SignIn(linked && state == ornbase::kLoginStateLoggedIn);
    } else if (state == ornbase::kLoginStateInvited) {
        code = AcceptPendingInvitation();
    } else {
        ORN_LOG_INFO(logger, u"login state", static_cast<std::uint64_t>(state));
        return orncode::UnknownLoginState;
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
        // Failures of this clean-up are only logged, so the caller still gets the code that made
        // the sign-in fail.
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
    // Reached on each synchronisation that signs in; a reporter already started answers Ok and
    // keeps its monitor.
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
    // A failure here does not fail the synchronisation: the sign-in's success code is returned
    // regardless.
    step = StoreLastUser();
    if (OrnFailed(step)) {
        ORN_LOG_ERROR(logger, u"StoreLastUser", OrnLogResult{step});
    }
    return code;
}

// Hands the account's saved credential to the session before either exchange. Failures go back to
// Synchronize, which decides whether to log out.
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

// Passes the invitation token kept by the account to the session. A failure counts as a failed
// sign-in in Synchronize.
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
    // An empty name is not written, as it would replace the stored user; the caller sees success.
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

// Builds a patch holding just this flag and posts it to the local state.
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
    // Tested before the general failure check, so a patch that was not applied is a warning and
    // the caller gets Ok.
    if (code == orncode::PatchNotApplied) {
        ORN_LOG_WARNING(Logger(), u"login_in_progress", OrnLogResult{code});
        return rc::Ok;
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"login_in_progress", OrnLogResult{code});
    }
    return code;
}

// The token is forwarded before the fetch, and its failures do not reach the caller. Pending
// application actions are processed even when the fetch failed; the fetch alone decides the
// result.
OrnCode CQCloudCore::RefreshAll()
{
    ForwardAccessToken();
    OrnCode code = m_session->FetchQev();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"FetchQev", OrnLogResult{code});
    }
    // Partly rejected data counts as a refresh that worked, so Synchronize goes on to store the
    // last user.
    if (code == rc::DataPartlyRejected) {
        code = rc::Ok;
    }
    (void)ProcessPendingAppActions(); // always 0
    return code;
}

// Logs the account in with the session's access token when it is not logged in yet. Does nothing
// when the session has no token; errors end in the log.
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
    code = m_account->LoginWithToken(token.Data());
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"LoginWithToken", OrnLogResult{code});
    }
}
