/*
 * Runs the cloud link's REST calls one at a time and turns their outcomes into document patches,
 * stored credentials and notices. Most public calls go through Call, which refuses work once
 * closing, holds m_callLock during the step and finishes a pending sink stop afterwards. The
 * session hands itself to the API client, and OnStatusResult may fetch again or drop the account
 * while the outer call still holds the lock, so that lock must be re-entrant. m_callLock guards
 * the credentials, sink, listener and 410 counters; m_stateLock guards only m_closing.
 */
#include "cloud/session/CQCloudSession.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/strings/StringBufferTraits.h"
#include "cloud/CQCloudResult.h"
#include "storage/StorageCodes.h"

#include <string_view>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{4F1C8B2E-7D35-4A96-B0E4-5C2913A7D68F}";

namespace {

// These go as plain numbers to the patch builder's SetInternalError, so they must match what it
// expects.
constexpr std::uint32_t kAdminTokenInvalid = 0;
constexpr std::uint32_t kUserTokenInvalid = 1;
constexpr std::uint32_t kQevInvalid = 2;

} // namespace

CQCloudSession::CQCloudSession(CQComponentLoader* loader, IQPatchSink* applier, IQAccountDropListener* core,
                               CQDocStore* store, OrnLogger* logger, CQStorageOperations* operations,
                               CQCloudSessionFactory* factory)
    : m_logger(logger), m_applier(applier), m_core(core)
{
    if (factory == nullptr || store == nullptr || applier == nullptr || operations == nullptr || core == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    // Each step runs only if the ones before it succeeded, and the first failure becomes the
    // session's status. The order matters: the API client receives raw pointers to the credentials
    // and the HTTP client, so both must exist before it.
    OrnCode r = m_callLock.Initialize();
    if (OrnSucceeded(r)) {
        r = m_stateLock.Initialize();
    }
    OrnLogger* httpLogger = nullptr;
    if (OrnSucceeded(r)) {
        r = factory->CreateLocalDeviceView(store, logger, m_deviceView);
    }
    if (OrnSucceeded(r)) {
        r = factory->CreatePatchBuilder(logger, m_patchBuilder);
    }
    if (OrnSucceeded(r)) {
        r = factory->CreateJsonWriter(logger, m_jsonWriter);
    }
    if (OrnSucceeded(r)) {
        r = factory->CreateCredentials(m_credentials);
    }
    if (OrnSucceeded(r)) {
        r = factory->GetHttpLogger(&httpLogger);
    }
    if (OrnSucceeded(r)) {
        r = factory->CreateHttpClient(loader, logger, httpLogger, m_http);
    }
    if (OrnSucceeded(r)) {
        r = factory->CreateAppDataComposer(store, logger, operations, m_composer);
    }
    if (OrnSucceeded(r)) {
        r = factory->CreateQueryParser(logger, m_parser);
    }
    if (OrnSucceeded(r)) {
        r = factory->CreateApiClient(m_credentials.get(), m_http.get(), this, logger, m_api);
    }
    if (OrnSucceeded(r)) {
        r = factory->CreateCredentialStore(logger, m_store);
    }
    if (OrnFailed(r)) {
        m_status = r;
        return;
    }
    // A missing machine id is logged but does not fail the session.
    std::unique_ptr<IQMachineIdProvider> provider;
    r = factory->CreateMachineIdProvider(logger, provider);
    if (OrnFailed(r) || !provider) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{OrnFailed(r) ? r : rc::BadArgument});
    } else {
        r = provider->GetMachineId(m_hardwareId);
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{r});
        }
    }
    // Unreadable stored credentials leave the session unlinked.
    (void)LoadCredentials();
}

CQCloudSession::~CQCloudSession()
{
    // After a failed construction the locks may be uninitialised and the members null, so nothing
    // is touched.
    if (OrnSucceeded(m_status)) {
        {
            // On the initialised section (the session was made) neither fails.
            (void)m_stateLock.Enter();
            // Set before the drain, so that new calls are turned away while the running one ends.
            m_closing = true;
            (void)m_stateLock.Leave();
        }
        // The credentials are stored after the drain, when no step is still changing them.
        // Shutdown does not store them.
        CancelAndDrain();
        (void)StoreCredentials();
    }
}

// Steps run under the call lock and return the call's result. The closing test comes before the
// lock, so a call that was already waiting may still run after Shutdown began; the lasting HTTP
// cancel then ends its exchange at once. failuresAtInfo lowers only the log level, not the
// returned code.
template <class Steps>
OrnCode CQCloudSession::Call(const char16_t* name, Steps&& steps, bool failuresAtInfo)
{
    ORN_LOG_INFO(m_logger, name);
    ORN_RETURN_IF_FAILED(CheckNotClosing());
    OrnCode r = rc::Ok;
    {
        // The inner scope releases the lock before the pending sink stop is finished; finishing it
        // with the lock held could deadlock with a connectivity call that waits for the lock.
        OrnCriticalSectionLock lock;
        ORN_RETURN_IF_FAILED(lock.Acquire(m_callLock));
        r = steps();
    }
    FinishSinkStopIfUnlocked();
    if (OrnFailed(r)) {
        if (failuresAtInfo) {
            ORN_LOG_INFO(m_logger, name, OrnLogResult{r});
        } else {
            ORN_LOG_ERROR(m_logger, name, OrnLogResult{r});
        }
    }
    return r;
}

void CQCloudSession::FinishSinkStopIfUnlocked()
{
    // An outer frame of this thread (a nested call, or a holder of
    // AcquireLock) still holds the lock: the stop is finished by the next
    // call that leaves it.
    if (m_callLock.IsHeldByCurrentThread()) {
        return;
    }
    // The exchange hands the pointer to one thread only, so two calls leaving together do not both
    // finish the same stop.
    IQCloudCallbackSink* const sink = m_sinkToFinish.exchange(nullptr);
    if (sink != nullptr) {
        (void)sink->FinishStop();
    }
}

// Uses the separate state lock, so the answer does not wait behind a long exchange that holds the
// call lock.
OrnCode CQCloudSession::CheckNotClosing()
{
    ORN_RETURN_IF_FAILED(m_stateLock.Enter());
    const bool closing = m_closing;
    (void)m_stateLock.Leave();
    return closing ? rc::SessionClosing : rc::Ok;
}

// All or nothing for the four stored values: if the admin token cannot be read after the other
// three were, all are cleared again and the session counts as unlinked. The base URL and hardware
// id survive that clearing.
OrnCode CQCloudSession::LoadCredentials()
{
    ClearCredentials();
    CQCloudCredentials& c = *m_credentials;
    ORN_RETURN_IF_FAILED(m_store->IsBeta() ? m_store->GetBetaUrl(c.baseUrl) : m_store->GetProductionUrl(c.baseUrl));
    ORN_LOG_INFO(m_logger, c.baseUrl.Data());
    ORN_RETURN_IF_FAILED(c.hardwareId.Assign(m_hardwareId));
    ORN_LOG_INFO(m_logger, c.hardwareId.Data());
    OrnCode r = m_store->GetDeviceId(c.deviceId);
    if (OrnSucceeded(r)) {
        r = m_store->GetQevId(c.accountId);
    }
    if (OrnSucceeded(r)) {
        r = m_store->GetUserToken(c.userToken);
    }
    if (OrnSucceeded(r)) {
        r = m_store->GetAdminToken(c.adminToken);
    }
    if (OrnFailed(r)) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{r});
        ClearCredentials();
    }
    return r;
}

// The bearer is not among the values written, so it does not outlast the session.
OrnCode CQCloudSession::StoreCredentials()
{
    if (!m_credentials || !m_store) {
        return rc::Ok;
    }
    const CQCloudCredentials& c = *m_credentials;
    ORN_RETURN_IF_FAILED(m_store->SetDeviceId(c.deviceId));
    ORN_RETURN_IF_FAILED(m_store->SetQevId(c.accountId));
    ORN_RETURN_IF_FAILED(m_store->SetUserToken(c.userToken));
    return m_store->SetAdminToken(c.adminToken);
}

// Clears the record and tells the sink in the same step, so its stored schedule does not outlive
// the account.
void CQCloudSession::ClearCredentials()
{
    m_credentials->Clear();
    if (m_sink != nullptr) {
        m_sink->OnAccountCleared();
    }
}

// Works on a copy, so stripping leaves the document itself untouched. The copy must hold exactly
// one child, the device, and only that child is written as JSON, without the node around it.
// UpdateDevice strips the shared part; CreateQev and AcceptInvitation keep it.
OrnCode CQCloudSession::LocalDeviceBody(bool stripShared, OrnWideString& body)
{
    CQDataNode tree;
    ORN_RETURN_IF_FAILED(m_deviceView->CopyLocalDeviceAs(tree, nullptr));
    ORN_RETURN_IF_FAILED(m_patchBuilder->ClearSubtrees(tree, 1, nullptr, stripShared));
    if (tree.children.size() != 1) {
        return rc::BadData;
    }
    OrnMutableStringRefBase2 out = MakeMutableStringRef(body);
    return m_jsonWriter->Write(out, tree.children.begin()->second);
}

// Takes the lock itself, so it works both inside and outside a call. The listener runs with the
// lock held and must not wait for another thread that needs the session. Without a listener this
// succeeds.
OrnCode CQCloudSession::NotifyIdentityListener()
{
    OrnCriticalSectionLock lock;
    OrnCode r = lock.Acquire(m_callLock);
    if (OrnFailed(r) || m_listener == nullptr) {
        return r;
    }
    const CQCloudCredentials& c = *m_credentials;
    // Empty ids are passed as "0", so the listener gets a text in either case.
    return m_listener->SetUserState(c.HasAdminToken(), c.HasUserToken(),
                                    c.accountId.IsEmpty() ? u"0" : c.accountId.Data(),
                                    c.deviceId.IsEmpty() ? u"0" : c.deviceId.Data());
}

OrnCode CQCloudSession::PostPatch(CQDataNode& tree)
{
    const OrnCode r = m_applier->PostPatch(tree);
    // A partly rejected patch counts as posted; the rejection is only logged.
    if (r == rc::DataPartlyRejected) {
        ORN_LOG_WARNING(m_logger, OrnLogResult{r});
        return rc::Ok;
    }
    ORN_RETURN_IF_FAILED_LOG(m_logger, r);
    return rc::Ok;
}

OrnCode CQCloudSession::PostErrorPatch(std::uint32_t kind)
{
    CQDataNode patch;
    ORN_RETURN_IF_FAILED(m_patchBuilder->SetInternalError(patch, kind));
    OrnCode r = PostPatch(patch);
    // An error notice that was not applied must not replace the outcome the caller is about to
    // report.
    return r == orncode::PatchNotApplied ? rc::Ok : r;
}

// Callers set m_closing first; otherwise new calls could keep taking the lock ahead of this one.
void CQCloudSession::CancelAndDrain()
{
    if (!m_http) {
        return;
    }
    // The cancel stays set, so an exchange that starts after it ends at
    // once; entering the call lock therefore waits only for the running
    // step to finish.
    (void)m_http->Cancel();
    if (OrnSucceeded(m_callLock.Enter())) {
        (void)m_callLock.Leave();
    }
}

// Needs the admin token: a device with only a user token stays offline here. Without a sink it
// succeeds and starts nothing, so SetCallbackSink has to come first.
OrnCode CQCloudSession::StartReporterIfLinked()
{
    OrnCriticalSectionLock lock;
    ORN_RETURN_IF_FAILED(lock.Acquire(m_callLock));
    if (!m_credentials->HasAdminToken()) {
        // Not a failure: the module serves its host requests and goes online
        // once an account signs in.
        ORN_LOG_WARNING(m_logger, u"no cloud account is linked: running offline");
        return rc::Ok;
    }
    return m_sink != nullptr ? m_sink->Start() : rc::Ok;
}

OrnCode CQCloudSession::Shutdown()
{
    ORN_RETURN_IF_FAILED(m_stateLock.Enter());
    // Test and set happen under one hold of the state lock, so a single caller does the drain. A
    // second caller gets SessionClosing at once, without waiting for that drain.
    const bool already = m_closing;
    m_closing = true;
    (void)m_stateLock.Leave();
    if (already) {
        return rc::SessionClosing;
    }
    CancelAndDrain();
    // Later calls return at the closing test and no longer reach this step, so a stop still
    // pending is finished here.
    FinishSinkStopIfUnlocked();
    return rc::Ok;
}

OrnCode CQCloudSession::SetCallbackSink(IQCloudCallbackSink* sink)
{
    // Null is refused, so a sink cannot be taken back once set; it must stay valid for as long as
    // the session may call it.
    if (sink == nullptr) {
        return rc::BadArgument;
    }
    OrnCriticalSectionLock lock;
    OrnCode r = lock.Acquire(m_callLock);
    if (OrnSucceeded(r)) {
        m_sink = sink;
    }
    return r;
}

// Goes around Call, so it is not refused while closing.
OrnCode CQCloudSession::SetCredential(const char16_t* credential)
{
    OrnCriticalSectionLock lock;
    ORN_RETURN_IF_FAILED(lock.Acquire(m_callLock));
    return m_api->SetCredential(credential);
}

OrnCode CQCloudSession::Authenticate()
{
    return Call(u"Authenticate", [&] {
        const OrnCode r = m_api->Authenticate();
        // The API client writes new tokens into the shared credentials record; storing them here
        // lets them survive a restart. After a failure the stored values stay as they were.
        return OrnFailed(r) ? r : StoreCredentials();
    });
}

OrnCode CQCloudSession::Logout()
{
    return Call(u"Logout", [&] {
        const OrnCode r = m_api->Logout();
        return OrnFailed(r) ? r : StoreCredentials();
    });
}

OrnCode CQCloudSession::CreateQev()
{
    return Call(u"CreateQev", [&] {
        OrnWideString body;
        // The whole local device is sent, shared part included.
        OrnCode r = LocalDeviceBody(false, body);
        if (OrnSucceeded(r)) {
            r = m_api->CreateQev(body);
        }
        return OrnFailed(r) ? r : StoreCredentials();
    });
}

OrnCode CQCloudSession::UnlinkDevice()
{
    return Call(u"UnlinkDevice", [&] {
        const OrnCode r = m_api->UnlinkDevice();
        // The local account is dropped only after the cloud agreed, unlike DeleteDevice for
        // "local".
        return OrnFailed(r) ? r : DropAccount();
    });
}

// Writes which tokens are held into the document and tells the listener as well. A listener
// failure is ignored, so the patch is still posted.
OrnCode CQCloudSession::PublishLinkState()
{
    OrnCriticalSectionLock lock;
    ORN_RETURN_IF_FAILED(lock.Acquire(m_callLock));
    CQDataNode patch;
    ORN_RETURN_IF_FAILED(
        m_patchBuilder->SetLinkState(patch, m_credentials->HasUserToken(), m_credentials->HasAdminToken()));
    (void)NotifyIdentityListener();
    return PostPatch(patch);
}

OrnCode CQCloudSession::FetchQev()
{
    return Call(
        u"FetchQev",
        [&] {
            OrnWideString reply;
            // Read before the request, because OnStatusResult may raise the counter during it. If
            // it was 3 and a 410 led to a good nested fetch, it is now 4: the nested fetch has
            // applied its document, and this reply is skipped.
            const std::uint32_t refetches = m_goneRefetches;
            ORN_RETURN_IF_FAILED(m_api->GetQev(reply, false));
            // A 410 answered by a fresh read has applied that read already;
            // the reply held here is the 410's body.
            return m_goneRefetches != refetches ? rc::Ok : ApplyQevDocument(reply);
        },
        true);
}

// Takes no lock of its own; it runs inside a call that already holds it.
OrnCode CQCloudSession::RefetchQev()
{
    OrnWideString reply;
    ORN_RETURN_IF_FAILED(m_api->GetQev(reply, true));
    return ApplyQevDocument(reply);
}

// Parses the reply, composes one patch from it and posts that. Values left out by the parser do
// not stop the rest, but the caller still learns of them through the returned code.
OrnCode CQCloudSession::ApplyQevDocument(const OrnWideString& reply)
{
    std::vector<CQDataNode> operations;
    const OrnCode parsed = m_parser->ParseText(reply.View(), operations);
    if (OrnFailed(parsed)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{parsed});
        // Values the document cannot hold were left out: the rest of the
        // account is still applied.
        if (parsed != rc::DataPartlyRejected) {
            return parsed;
        }
    }
    // The account has to arrive as exactly one operation; an empty or multiple result is refused
    // before anything is posted.
    if (operations.size() != 1) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    CQDataNode patch;
    const OrnWideString& own = m_credentials->deviceId;
    ORN_RETURN_IF_FAILED_LOG(m_logger,
                             m_composer->ComposeAppData(patch, operations[0], own.IsEmpty() ? nullptr : own.Data()));
    OrnCode r = PostPatch(patch);
    // A posting failure outranks the partial parse, which is reported only when the patch went
    // through.
    return OrnSucceeded(r) && parsed == rc::DataPartlyRejected ? parsed : r;
}

// Changes only the local document and makes no REST call. Both ids must be known, otherwise
// nothing is posted.
OrnCode CQCloudSession::RemoveOtherDevices()
{
    OrnCriticalSectionLock lock;
    ORN_RETURN_IF_FAILED(lock.Acquire(m_callLock));
    if (m_credentials->accountId.IsEmpty() || m_credentials->deviceId.IsEmpty()) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        return rc::BadData;
    }
    CQDataNode patch;
    ORN_RETURN_IF_FAILED(m_composer->ComposeRemoveOtherDevices(patch));
    return PostPatch(patch);
}

// The shared part is stripped from this body. Failures are logged at info level only.
OrnCode CQCloudSession::UpdateDevice()
{
    return Call(
        u"UpdateDevice",
        [&] {
            OrnWideString body;
            const OrnCode r = LocalDeviceBody(true, body);
            return OrnFailed(r) ? r : m_api->UpdateDevice(body);
        },
        true);
}

OrnCode CQCloudSession::InviteDevice(const char16_t* invitee, const char16_t* deviceType, const char16_t* platform,
                                     const char16_t* language)
{
    return Call(u"InviteDevice", [&] { return m_api->InviteDevice(invitee, deviceType, platform, language); });
}

OrnCode CQCloudSession::AcceptInvitation(const char16_t* invitationToken)
{
    return Call(u"AcceptInvitation", [&] {
        OrnWideString body;
        OrnCode r = LocalDeviceBody(false, body);
        if (OrnSucceeded(r)) {
            r = m_api->AcceptInvitation(invitationToken, body);
        }
        // Stored only after success, as joining an account changes the credentials.
        return OrnFailed(r) ? r : StoreCredentials();
    });
}

OrnCode CQCloudSession::ActivateDevice(const char16_t* deviceId, const char16_t* name, const char16_t* deviceType)
{
    return Call(u"ActivateDevice", [&] { return m_api->ActivateDevice(deviceId, name, deviceType); });
}

OrnCode CQCloudSession::RemoveDevice(const char16_t* deviceId)
{
    return Call(u"RemoveDevice", [&] { return m_api->RemoveDevice(deviceId); });
}

OrnCode CQCloudSession::DeleteDevice(const char16_t* deviceId)
{
    return Call(u"DeleteDevice", [&] {
        const OrnCode r = m_api->DeleteDevice(deviceId);
        // The null test has to come first, since a string view cannot be built from a null
        // pointer.
        if (deviceId == nullptr || std::u16string_view(deviceId) != u"local") {
            return r;
        }
        // For "local" the account is dropped whatever the cloud answered. A failed drop is
        // returned first, otherwise the cloud's own result.
        const OrnCode dropped = DropAccount();
        return OrnFailed(dropped) ? dropped : r;
    });
}

OrnCode CQCloudSession::CancelInvitation(const char16_t* invitationId)
{
    return Call(u"CancelInvitation", [&] { return m_api->CancelInvitation(invitationId); });
}

OrnCode CQCloudSession::ResendInvitation(const char16_t* invitationId, const char16_t* invitee)
{
    return Call(u"ResendInvitation", [&] { return m_api->ResendInvitation(invitationId, invitee); });
}

OrnCode CQCloudSession::SendAlive(OrnWideString& reply)
{
    return Call(u"SendAlive", [&] { return m_api->SendAlive(reply); });
}

OrnCode CQCloudSession::UpdateSharedData(const char16_t* deviceId, const char16_t* sharedData)
{
    return Call(u"UpdateSharedData", [&] { return m_api->UpdateSharedData(deviceId, sharedData); });
}

// Split from DropAccountHeld so that its lock is released before the sink stop is finished. Inside
// a Call step the outer frame still holds the lock, and that Call finishes the stop instead.
OrnCode CQCloudSession::DropAccount()
{
    const OrnCode r = DropAccountHeld();
    FinishSinkStopIfUnlocked();
    return r;
}

OrnCode CQCloudSession::DropAccountHeld()
{
    OrnCriticalSectionLock lock;
    ORN_RETURN_IF_FAILED(lock.Acquire(m_callLock));
    // Cleared before anyone is told, so the notice below reads an unlinked state: the listener
    // gets false, false, "0" and "0".
    ClearCredentials();
    CQDataNode reset;
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_composer->ComposeResetPatch(reset));
    if (m_sink != nullptr) {
        // The sink's stop is finished once the call lock is left: its
        // monitor's release waits for a connectivity call in flight, and that
        // call may be waiting for this lock.
        (void)m_sink->Stop();
        // Recorded only after Stop was called, so that FinishStop cannot run ahead of it.
        m_sinkToFinish.store(m_sink);
    }
    OrnCode r = PostPatch(reset);
    // A reset that was not applied is no reason to report the drop as failed.
    if (r == orncode::PatchNotApplied) {
        r = rc::Ok;
    }
    // A failed store must not keep the listener and the core believing the
    // account is still there: both hear of the drop, the first failure is
    // returned.
    const OrnCode stored = StoreCredentials();
    if (OrnFailed(stored)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{stored});
    }
    (void)NotifyIdentityListener();
    (void)m_core->OnAccountDropped();
    return OrnFailed(r) ? r : stored;
}

// The listener hears the current state at once, before this returns. Null unregisters; because
// notices run under the same lock, no other thread is still inside the old listener once this has
// returned.
OrnCode CQCloudSession::SetIdentityListener(IQIdentityListener* listener)
{
    OrnCriticalSectionLock lock;
    ORN_RETURN_IF_FAILED(lock.Acquire(m_callLock));
    m_listener = listener;
    return NotifyIdentityListener();
}

// The admin token is preferred over the user token. With neither, the result is Ok and out keeps
// its former content, so the caller must pass an empty string and check it.
OrnCode CQCloudSession::GetAccessToken(OrnWideString& out)
{
    OrnCriticalSectionLock lock;
    ORN_RETURN_IF_FAILED(lock.Acquire(m_callLock));
    const CQCloudCredentials& c = *m_credentials;
    if (c.HasAdminToken()) {
        return out.Assign(c.adminToken);
    }
    if (c.HasUserToken()) {
        return out.Assign(c.userToken);
    }
    return rc::Ok;
}

// The app-action calls change nothing in the session themselves; Call makes each wait its turn
// behind a running exchange.
OrnCode CQCloudSession::CreateAppAction(const char16_t* target, const char16_t* appId, const char16_t* action)
{
    return Call(u"CreateAppAction", [&] { return m_api->CreateAppAction(target, appId, action); });
}

OrnCode CQCloudSession::CancelAppActions(const char16_t* target, const char16_t* appId, const char16_t* actions)
{
    return Call(u"CancelAppActions", [&] { return m_api->CancelAppActions(target, appId, actions); });
}

OrnCode CQCloudSession::RemoveAppActions(const char16_t* target, const char16_t* appId, const char16_t* actions)
{
    return Call(u"RemoveAppActions", [&] { return m_api->RemoveAppActions(target, appId, actions); });
}

OrnCode CQCloudSession::StartAppActions(const char16_t* appId, const char16_t* actions, const char16_t* app)
{
    return Call(u"StartAppActions", [&] { return m_api->StartAppActions(appId, actions, app); });
}

OrnCode CQCloudSession::ReportAppActionResults(const char16_t* appId, const char16_t* results, const char16_t* app)
{
    return Call(u"ReportAppActionResults", [&] { return m_api->ReportAppActionResults(appId, results, app); });
}

// The lock stays held after the return until holder lets go. The same thread may still make
// session calls, but other threads' calls, and a Shutdown draining on another thread, wait until
// then.
OrnCode CQCloudSession::AcquireLock(OrnCriticalSectionLock& holder)
{
    ORN_RETURN_IF_FAILED(CheckNotClosing());
    return holder.Acquire(m_callLock);
}

OrnCode CQCloudSession::OnCallResult(OrnCode result)
{
    // With a sink set, the sink's answer replaces the result, so it can change what the caller
    // sees.
    return m_sink != nullptr ? m_sink->OnCallResult(result) : result;
}

// Handles a refused admin token by falling back to the user link: forget the token, log out, then
// read the account again. If that read shows the user link or the account is gone too, everything
// is dropped; otherwise only the loss of the admin link is published.
OrnCode CQCloudSession::OnUnauthorizedAsAdmin(bool deviceLevel)
{
    ORN_LOG_INFO(m_logger, OrnLogResult{cloudrc::Unauthorized});
    // Must go before Logout and RefetchQev: a 401 to either then finds no admin token in
    // OnStatusResult and takes the plain drop instead of coming back here.
    m_credentials->adminToken.Destroy();
    ORN_RETURN_IF_FAILED_LOG(m_logger, StoreCredentials());
    (void)NotifyIdentityListener();
    OrnCode r = Logout();
    if (OrnSucceeded(r)) {
        r = RefetchQev();
    }
    if (OrnFailed(r)) {
        ORN_LOG_INFO(m_logger, OrnLogResult{r});
    }
    if (r == cloudrc::Unauthorized || r == cloudrc::NotFound) {
        ORN_RETURN_IF_FAILED_LOG(m_logger, DropAccount());
        // A 401 blames the user token, and so does a 404 when the original request was at device
        // level. A 404 after an account-level request blames the account itself.
        const bool userWord = r == cloudrc::Unauthorized || deviceLevel;
        const OrnCode posted = PostErrorPatch(userWord ? kUserTokenInvalid : kQevInvalid);
        return OrnFailed(posted) ? posted : cloudrc::Unauthorized;
    }
    // The drop was not needed, so the account stays and only the admin token is reported as
    // invalid.
    ORN_RETURN_IF_FAILED(PostErrorPatch(kAdminTokenInvalid));
    OrnCode posted = PublishLinkState();
    if (OrnFailed(posted)) {
        ORN_LOG_INFO(m_logger, OrnLogResult{posted});
        return posted;
    }
    // The fallback does not turn the refused request into a success; its caller still gets the 401
    // code.
    return cloudrc::Unauthorized;
}

// Decides what a status code means for the link and returns the code the request ends with. It
// runs inside a call, under the call lock. A 410 followed by a good fetch is the one failure that
// becomes Ok here.
OrnCode CQCloudSession::OnStatusResult(OrnCode code, bool deviceLevel, bool otherTarget)
{
    ORN_LOG_VERBOSE(m_logger, OrnLogResult{code}, deviceLevel, otherTarget);
    if (code == cloudrc::Unauthorized) {
        if (m_credentials->HasAdminToken()) {
            return OnUnauthorizedAsAdmin(deviceLevel);
        }
        ORN_RETURN_IF_FAILED_LOG(m_logger, DropAccount());
        OrnCode r = PostErrorPatch(kAdminTokenInvalid);
        return OrnFailed(r) ? r : cloudrc::Unauthorized;
    }
    // A 404 about another target says nothing about this device's link, so it falls through and is
    // returned unchanged.
    if (code == cloudrc::NotFound && !otherTarget) {
        ORN_RETURN_IF_FAILED_LOG(m_logger, DropAccount());
        OrnCode r = PostErrorPatch(deviceLevel ? kUserTokenInvalid : kQevInvalid);
        return OrnFailed(r) ? r : cloudrc::NotFound;
    }
    if (code == cloudrc::Gone) {
        // One fresh read per 410; a 410 to that read is returned.
        if (m_goneDepth > 0) {
            return code;
        }
        // Raised only around the nested fetch: at depth 1 a second 410 returns above, which ends
        // the recursion.
        ++m_goneDepth;
        const OrnCode r = FetchQev();
        --m_goneDepth;
        if (OrnFailed(r)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{r});
            return r;
        }
        // Counted only after a good fetch, so the outer FetchQev knows that its own reply is the
        // 410's body.
        ++m_goneRefetches;
        return rc::Ok;
    }
    return code;
}
