// The centre of the cloud link: owns the cloud session and the parts that
// hang off it (alive notices, connection state, application actions, the
// account-service client), keeps the device's link in step with the
// framework account service, serves the account and device requests of the
// host (12405-12416, 12427, notification 11402) and offers the same
// operations to the cloud component's IQCloudApi.
//
// Owned by the cloud component. Threads: Start and Stop on the controller's
// thread; host requests on the dispatcher's delivery threads; one worker
// thread runs every synchronisation that the framework's sync notification
// asks for. Log-in operations run one at a time and block their caller
// until the synchronisation that began after their own call has ended (at
// most 60000 ms); no synchronisation begins while a log-in's call runs, and
// a log-in's call waits for a synchronisation in progress. The core
// takes no lock around the session or the account client: they serialise
// themselves. Stopping cancels first (CancelInFlight), then waits for the
// parts, whose calls in flight have ended or end at once.
//
// Failures: status 0xE0010002 for a missing required dependency or
// factory, else the first failing construction step; operations answer 0
// or the failure (0xA0010004 when a log-in's synchronisation did not end in
// time, 0xE001F643 once Stop began, 0xE0010002 for arguments out of range).
#pragma once

#include "base/components/IQAccountEventListener.h"
#include "base/components/IQHostContext.h"
#include "base/components/IQSessionUserInfo.h"
#include "cloud/core/CQCloudCoreFactory.h"
#include "cloud/link/IQUploadTarget.h"
#include "cloud/link/IQUserStateCore.h"
#include "messaging/CQMessageSink.h"
#include "platform/sys/OrnBasEvent.h"
#include "platform/sys/OrnBasThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CQComponentLoader;

// What the cloud component hands the core, in this order.
struct CQCloudCoreDeps {
    IQHostMessageEndpoint* endpoint;        // required
    IQMessageHub* hubService;               // optional
    CQComponentLoader* componentLoader;     // optional
    IQPatchSink* patchSink;                 // required
    CQDocStore* docStore;                   // optional
    OrnLogger* logger;                      // optional
    CQStorageOperations* storageOperations; // required
    IQSessionUserInfo* userQuery;           // required
    CQConfigStorage* configStorage;         // required
};

class CQCloudCore : public CQMessageSink,
                    public IQUploadTarget,
                    public IQUserStateCore,
                    public IQAccountDropListener,
                    private IOrnBaseSyncSink {
public:
    static constexpr std::uint32_t kLoginWaitMs = 60000;

    CQCloudCore(const CQCloudCoreDeps& deps, IQHostContext* hostContext, CQCloudCoreFactory* factory);
    ~CQCloudCore() override;

    [[nodiscard]] OrnCode Status() const { return m_status; }

    [[nodiscard]] virtual OrnCode Refresh();
    // The user-state publisher (or null); handed on to the session.
    [[nodiscard]] virtual OrnCode SetIdentityListener(IQUserStatePublisher* listener);
    [[nodiscard]] virtual OrnCode Start();
    [[nodiscard]] virtual OrnCode Stop();
    // The first step of stopping, which waits for nothing but the session's
    // running step: log-ins waiting for a synchronisation give up, the cloud
    // exchange and a log-in's exchange with the account server in flight are
    // cancelled and no new one starts (for good); a log-in cut short so
    // answers 0xE001F643 and keeps the saved log-in. Stop
    // does it too; the cloud component calls it before it stops the parts
    // that wait for the session. 0 also when it was done before.
    [[nodiscard]] virtual OrnCode CancelInFlight();
    [[nodiscard]] virtual OrnCode ProcessPendingAppActions();
    // "lastWinUserAsAdmin".
    virtual const char16_t* GetLastUserValueName();
    virtual void SetAccountEventListener(IQAccountEventListener* listener);
    virtual void TraceAccountClient();

    [[nodiscard]] virtual OrnCode RequestRefresh();
    [[nodiscard]] virtual OrnCode Login(const char16_t* name, const char16_t* password);
    [[nodiscard]] virtual OrnCode Logout();
    [[nodiscard]] virtual OrnCode LoginOrRegister(const char16_t* name, const char16_t* password,
                                                  const char16_t* third, bool registerAccount);
    [[nodiscard]] virtual OrnCode UnlinkDevice();
    [[nodiscard]] virtual OrnCode ResetAccount();
    // platform 1-3, deviceType 1-4 (invitation numbering), kind 0.
    [[nodiscard]] virtual OrnCode InviteDevice(std::uint32_t platform, std::uint32_t deviceType,
                                               std::uint32_t kind, const char16_t* invitee,
                                               const char16_t* language);
    [[nodiscard]] virtual OrnCode LoginWithToken(const char16_t* token);
    // deviceType 0-3 (activation numbering).
    [[nodiscard]] virtual OrnCode ActivateDevice(std::uint32_t deviceType, const char16_t* deviceId,
                                                 const char16_t* name);
    [[nodiscard]] virtual OrnCode RemoveDevice(const char16_t* deviceId);
    [[nodiscard]] virtual OrnCode DeleteDevice(const char16_t* deviceId);
    [[nodiscard]] virtual OrnCode CancelInvitation(const char16_t* invitationId);
    [[nodiscard]] virtual OrnCode ResendInvitation(const char16_t* invitationId, const char16_t* invitee);
    [[nodiscard]] virtual OrnCode UpdateSharedData(const char16_t* deviceId, const char16_t* sharedData);
    [[nodiscard]] virtual OrnCode SetMainWindowState(bool open, bool refresh);
    [[nodiscard]] virtual OrnCode CreateAppAction(const char16_t* deviceId, const char16_t* appId,
                                                  const char16_t* actions);
    [[nodiscard]] virtual OrnCode CancelAppActions(const char16_t* deviceId, const char16_t* appId,
                                                   const char16_t* actions);
    [[nodiscard]] virtual OrnCode RemoveAppActions(const char16_t* deviceId, const char16_t* appId,
                                                   const char16_t* actions);
    [[nodiscard]] virtual OrnCode StartAppActions(const char16_t* first, const char16_t* second,
                                                  IOrnStream* reply);
    [[nodiscard]] virtual OrnCode ReportAppActionResults(const char16_t* first, const char16_t* second,
                                                         IOrnStream* reply);

    [[nodiscard]] virtual OrnCode Synchronize(bool publishProgress, bool readLinkFlags);
    [[nodiscard]] virtual OrnCode AcceptPendingInvitation();
    [[nodiscard]] virtual OrnCode SignIn(bool authenticate);
    [[nodiscard]] virtual OrnCode PublishLoginInProgress(bool flag);
    // Waits for the end of the log-in before it and of a synchronisation in
    // progress, runs call on this thread, then waits for the end of the
    // synchronisation that begins next, and answers its result.
    [[nodiscard]] virtual OrnCode RunAndWait(const std::function<OrnCode()>& call);

    // IQUploadTarget
    [[nodiscard]] OrnCode UploadDeviceRecord() override;
    // IQAccountDropListener
    [[nodiscard]] OrnCode OnAccountDropped() override;

    // Host requests and the main-window notification.
    [[nodiscard]] OrnCode OnLoginOrRegisterRequest(const CQMsgPayloadStringTripleBool& request,
                                                   const GUID& sender, CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnUnlinkDeviceRequest(const CQMsgPayloadEmpty& request, const GUID& sender,
                                                CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnLoginRequest(const CQMsgPayloadStringPair& request, const GUID& sender,
                                         CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnLogoutRequest(const CQMsgPayloadEmpty& request, const GUID& sender,
                                          CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnInviteDeviceRequest(const CQMsgPayloadStringPairU32x3& request,
                                                const GUID& sender, CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnLoginWithTokenRequest(const CQMsgPayloadString& request, const GUID& sender,
                                                  CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnActivateDeviceRequest(const CQMsgPayloadStringPairEnum& request,
                                                  const GUID& sender, CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnRemoveDeviceRequest(const CQMsgPayloadString& request, const GUID& sender,
                                                CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnDeleteDeviceRequest(const CQMsgPayloadString& request, const GUID& sender,
                                                CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnCancelInvitationRequest(const CQMsgPayloadString& request, const GUID& sender,
                                                    CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnResendInvitationRequest(const CQMsgPayloadStringPair& request, const GUID& sender,
                                                    CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnUpdateSharedDataRequest(const CQMsgPayloadStringPair& request, const GUID& sender,
                                                    CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnResetAccountRequest(const CQMsgPayloadEmpty& request, const GUID& sender,
                                                CQMsgPayloadEmpty& reply) override;
    [[nodiscard]] OrnCode OnMainWindowNotification(const CQMsgPayloadBoolPair& record,
                                                   const GUID& sender) override;

    // Tests shorten the log-in wait instead of waiting a minute.
    void SetLoginWaitForTesting(std::uint32_t ms) { m_loginWaitMs = ms; }

private:
    class Worker final : public OrnBasThread {
    public:
        explicit Worker(CQCloudCore& core) : m_core(core) {}
        std::int32_t Run() override { return m_core.WorkerThread(); }

    private:
        CQCloudCore& m_core;
    };

    // IOrnBaseSyncSink
    void* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint8_t* found) override;
    FwCode RequestSync() override;

    [[nodiscard]] OrnCode Construct(const CQCloudCoreDeps& deps);
    std::int32_t WorkerThread();
    [[nodiscard]] OrnCode ReadLinkFlags(bool& admin, bool& linked);
    // The steps of Start, in order. A document that says more than the
    // credentials hold is brought back to them (failures there are logged,
    // not returned).
    [[nodiscard]] OrnCode SettleLinkState();
    void StartWorkerThread();
    [[nodiscard]] OrnCode RegisterForSync();
    [[nodiscard]] OrnCode SubscribeHostMessages();
    [[nodiscard]] OrnCode StartParts();
    [[nodiscard]] OrnCode RefreshAll();
    void ForwardAccessToken();
    [[nodiscard]] OrnCode StoreLastUser();
    [[nodiscard]] OrnCode StopParts();
    [[nodiscard]] OrnCode StopReporter();
    void CloseWaiters();
    bool IsClosed();
    void StopWorker();
    [[nodiscard]] OrnCode AfterChange(OrnCode change);

    OrnCode m_status = rc::Ok;
    CQCloudCoreFactory* m_factory;
    CQDocStore* m_docStore = nullptr;
    bool m_started = false;
    std::unique_ptr<IQAliveNotifier> m_alive;
    std::unique_ptr<IQConnectionStateReporter> m_reporter;
    std::unique_ptr<CQCloudSession> m_session;
    std::unique_ptr<CQAccountServiceClient> m_account;
    std::unique_ptr<IQAppActionsHandler> m_actions;
    IQSessionUserInfo* m_userQuery = nullptr;
    CQConfigStorage* m_config = nullptr;
    IQPatchSink* m_patchSink = nullptr;
    std::atomic<IQUserStatePublisher*> m_identityListener{nullptr};
    IQHostContext* m_hostContext;
    CQComponentLoader* m_loader = nullptr;
    IOrnBaseModule* m_module = nullptr;
    IOrnBaseNotificationService* m_notifications = nullptr;
    IFwRefCounted* m_syncRegistration = nullptr;
    OrnBasEvent m_workEvent;
    // Synchronisations are numbered as they begin. Log-ins run one at a
    // time; a log-in's call runs while no synchronisation does, and none
    // begins during the call, so the log-in answers the one numbered next
    // after the count it saw (m_loginSync) and no earlier one releases it.
    std::mutex m_syncLock;
    std::condition_variable m_syncChanged;
    std::uint64_t m_syncsBegun = 0;
    bool m_syncRunning = false;
    bool m_loginRunning = false;
    bool m_loginCalling = false;
    std::uint64_t m_loginSync = 0;
    bool m_loginSyncEnded = false;
    OrnCode m_loginSyncResult = rc::Ok;
    std::uint32_t m_waiters = 0;
    bool m_closed = false;
    std::uint32_t m_loginWaitMs = kLoginWaitMs;
    Worker m_worker{*this};
};
