#include "cloud/core/CQCloudCore.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/sync/OrnWaitSet.h"
#include "cloud/core/CQLinkFlags.h"
#include "cloud/session/CQCloudSession.h"
#include "messaging/HostMessageIds.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/netcli/IOrnNetClient.h"

#include <chrono>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{2CE9C498-4FB9-426E-B965-96A479B65C8F}";

namespace {

constexpr auto kHostRequests = kQevOwnedIds<QevMessageOwner::CloudCore, QevMessageKind::Request>;
constexpr std::uint32_t kMainWindowNotification =
    kQevOwnedIds<QevMessageOwner::CloudCore, QevMessageKind::Notification>[0];

} // namespace

// ---------------------------------------------------------------------------
// Start and Stop

OrnCode CQCloudCore::ReadLinkFlags(bool& admin, bool& linked)
{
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

OrnCode CQCloudCore::Start()
{
    if (m_started) {
        return rc::Ok;
    }
    if (OrnFailed(m_status)) {
        return m_status;
    }
    {
        std::lock_guard<std::mutex> guard(m_syncLock);
        m_closed = false;
    }
    ORN_RETURN_IF_FAILED(SettleLinkState());
    StartWorkerThread();
    ORN_RETURN_IF_FAILED(RegisterForSync());
    ORN_RETURN_IF_FAILED(SubscribeHostMessages());
    ORN_RETURN_IF_FAILED(StartParts());
    m_started = true;
    return rc::Ok;
}

OrnCode CQCloudCore::SettleLinkState()
{
    OrnLogger* const logger = Logger();
    bool adminBefore = false;
    bool linkedBefore = false;
    ORN_RETURN_IF_FAILED(ReadLinkFlags(adminBefore, linkedBefore));
    OrnCode code = m_session->PublishLinkState();
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(logger, u"PublishLinkState", OrnLogResult{code});
    }
    bool adminNow = false;
    bool linkedNow = false;
    ORN_RETURN_IF_FAILED(ReadLinkFlags(adminNow, linkedNow));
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
        code = Synchronize(true, false);
        if (OrnFailed(code)) {
            ORN_LOG_INFO(logger, u"Synchronize", OrnLogResult{code});
        }
    }
    return rc::Ok;
}

void CQCloudCore::StartWorkerThread()
{
    if (m_worker.GetThreadState() != OrnBasThread::Running) {
        const OrnCode code = m_worker.StartThread(0, nullptr, 0, nullptr);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(Logger(), u"worker", OrnLogResult{code});
        }
    }
}

OrnCode CQCloudCore::RegisterForSync()
{
    if (m_syncRegistration != nullptr) {
        return rc::Ok;
    }
    if (m_notifications == nullptr) {
        return rc::BadArgument;
    }
    const OrnCode code = m_notifications->RegisterSyncSink(this, &m_syncRegistration);
    if (OrnFailed(code)) {
        m_syncRegistration = nullptr;
        ORN_LOG_ERROR(Logger(), u"RegisterSyncSink", OrnLogResult{code});
    }
    return code;
}

OrnCode CQCloudCore::SubscribeHostMessages()
{
    OrnLogger* const logger = Logger();
    for (const std::uint32_t id : kHostRequests) {
        const OrnCode code = SubscribeRequest(id);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(logger, u"SubscribeRequest", static_cast<std::uint64_t>(id), OrnLogResult{code});
            return code;
        }
    }
    const OrnCode code = SubscribeNotification(kMainWindowNotification);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"SubscribeNotification", OrnLogResult{code});
        return code;
    }
    return m_account->Subscribe();
}

OrnCode CQCloudCore::StartParts()
{
    OrnCode code = m_alive->Start();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"CQAliveNotifier", OrnLogResult{code});
    }
    // Offline is no start failure: the reporter starts once an account links.
    (void)m_session->StartReporterIfLinked();
    if (m_actions) {
        code = m_actions->Subscribe();
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(Logger(), u"CQAppActionsHandler", OrnLogResult{code});
            return code;
        }
    }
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
        (void)m_session->Shutdown(); // a second shutdown answers 0xE001F643
    }
    const OrnCode code = m_worker.StopThread(-1);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"worker", OrnLogResult{code});
    }
}

void CQCloudCore::CloseWaiters()
{
    {
        // Log-in callers still waiting give up now instead of after a minute.
        std::lock_guard<std::mutex> guard(m_syncLock);
        m_closed = true;
    }
    m_syncChanged.notify_all();
}

bool CQCloudCore::IsClosed()
{
    std::lock_guard<std::mutex> guard(m_syncLock);
    return m_closed;
}

OrnCode CQCloudCore::CancelInFlight()
{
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
    return cancelled;
}

OrnCode CQCloudCore::Stop()
{
    if (!m_started) {
        CloseWaiters();
        StopWorker();
        return rc::Ok;
    }
    return StopParts();
}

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
    const OrnCode finished = m_reporter->FinishStop();
    return OrnFailed(code) ? code : finished;
}
