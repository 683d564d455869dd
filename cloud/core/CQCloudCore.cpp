/*
 * Wires the session, its helpers, the account client and the framework module together, takes them
 * apart again, and forwards small requests to them. Construction follows the dependencies: the
 * session comes first because later parts take its pointer, and the reporter is hooked back into
 * it once both exist. Only the application actions handler may be missing from a core with a good
 * status. The small operations check their part for null, so they also answer on a core whose
 * construction stopped early.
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

namespace {

constexpr char16_t kLastUserValueName[] = u"lastWinUserAsAdmin";

} // namespace

// A constructor cannot return a code, so the outcome of Construct is kept in m_status; the base
// gets the endpoint before Construct has checked it for null.
CQCloudCore::CQCloudCore(const CQCloudCoreDeps& deps, IQHostContext* hostContext, CQCloudCoreFactory* factory)
    : CQMessageSink(deps.endpoint, deps.logger), m_factory(factory), m_hostContext(hostContext)
{
    m_status = Construct(deps);
}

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
    ORN_RETURN_IF_FAILED(m_workEvent.Create(OrnBasEvent::AutoReset, false));
    // The session receives this core while m_account is still null; OnAccountDropped copes with
    // that by answering 0.
    OrnCode code = m_factory->CreateSession(m_loader, m_patchSink, this, m_docStore, logger,
                                            deps.storageOperations, m_session);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQCloudSession", OrnLogResult{code});
        return code;
    }
    code = m_factory->CreateAliveNotifier(m_session.get(), m_alive);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQAliveNotifier", OrnLogResult{code});
        return code;
    }
    code = m_factory->CreateAppActionsHandler(deps.endpoint, m_patchSink, m_docStore, deps.hubService,
                                              m_session.get(), logger, m_actions);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQAppActionsHandler", OrnLogResult{code});
        // Not fatal: the next step overwrites the code, the reporter is given a null handler, and
        // ProcessPendingAppActions answers 0 from then on.
        m_actions.reset();
    }
    code = m_factory->CreateConnectionStateReporter(m_alive.get(), m_actions.get(), m_patchSink, m_docStore, logger,
                                                    m_hostContext, m_reporter);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQConnectionStateReporter", OrnLogResult{code});
        return code;
    }
    // Closes a circle: the reporter needs the alive notifier, which needs the session, so the
    // session can learn of its reporter only now.
    ORN_RETURN_IF_FAILED(m_session->SetCallbackSink(m_reporter.get()));
    code = m_factory->CreateAccountServiceClient(m_patchSink, m_loader, m_docStore, logger, m_account);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQAccountServiceClient", OrnLogResult{code});
        return code;
    }
    code = m_factory->CreateBaseModule(m_loader, &m_module, &m_notifications);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"ravoredurer", OrnLogResult{code});
        // Cleared so that the destructor does not release pointers from a failed call; the failure
        // itself is still returned and becomes the status.
        m_module = nullptr;
        m_notifications = nullptr;
    }
    return code;
}

// Runs for half-built cores too, so a pointer may be null here if Construct stopped before setting
// it.
CQCloudCore::~CQCloudCore()
{
    (void)Stop();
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
    // The handler was given the session's pointer, so it ends before the session does.
    m_actions.reset();
    m_account.reset();
    // The session calls the reporter while it works; the session goes first.
    m_session.reset();
    // The reporter holds the alive notifier's pointer and therefore goes before it.
    m_reporter.reset();
    m_alive.reset();
}


// Knows one interface. found tells an unknown id from a version that is too new: the right id with
// version 2 sets found to 1 yet returns null, while versions 0 and 1 get the pointer.
void* CQCloudCore::QueryInterface(std::uint32_t id, std::uint32_t version, std::uint8_t* found)
{
    if (id != kIdOrnBaseSyncSink) {
        if (found != nullptr) {
            *found = 0;
        }
        return nullptr;
    }
    if (found != nullptr) {
        *found = 1;
    }
    // The cast must come before the conversion to void*: the sink is one of several bases, so its
    // address can differ from that of the core.
    return version <= 1 ? static_cast<IOrnBaseSyncSink*>(this) : nullptr;
}

// ---------------------------------------------------------------------------
// Small operations

OrnCode CQCloudCore::Refresh()
{
    const OrnCode code = RefreshAll();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"Refresh", OrnLogResult{code});
    }
    return code;
}

OrnCode CQCloudCore::SetIdentityListener(IQUserStatePublisher* listener)
{
    // Stored before the session hears of it, and kept even when there is no session and the call
    // fails. The release order lets a thread that loads the pointer with acquire see a fully built
    // publisher.
    m_identityListener.store(listener, std::memory_order_release);
    return m_session ? m_session->SetIdentityListener(listener) : rc::BadArgument;
}

OrnCode CQCloudCore::ProcessPendingAppActions()
{
    return m_actions ? m_actions->ProcessPendingActions() : rc::Ok;
}

const char16_t* CQCloudCore::GetLastUserValueName()
{
    return kLastUserValueName;
}

void CQCloudCore::SetAccountEventListener(IQAccountEventListener* listener)
{
    // Without an account client the listener is dropped silently and not remembered for later.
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
    // With no account client there is nothing to log out of, which counts as success.
    const OrnCode code = m_account ? m_account->Logout() : rc::Ok;
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"OnAccountDropped", OrnLogResult{code});
    }
    return code;
}
