// The lock-protected facade through which the cloud link talks to the
// cloud. It owns the credentials record, the HTTP client and the REST API
// client, loads and stores the credentials through the credential store,
// turns the account document into patches of the document tree and decides
// what an HTTP 401, 404 or 410 does to the link.
//
// Threads: any. Every REST exchange and every change of the credentials runs
// under the call lock, which is re-entrant for its owner (the status
// handling calls back into the session); the state lock guards only the
// closing flag and is never held while the call lock is taken, so Shutdown
// can start while another thread is in the middle of an exchange: it
// cancels that exchange and returns once the call lock is free. The sink,
// the listener, the patch applier and the core callback are called with the
// call lock held. Nothing whose release waits for another thread is released
// under it: DropAccount stops the sink, and the sink's FinishStop (which
// waits for a connectivity call in flight that may need the call lock) runs
// when the calling thread leaves the lock; when a holder of AcquireLock is
// still around it, the next call that leaves the lock, or Shutdown, does.
//
// Failures: 0xE001F643 once Shutdown has begun (for every cloud call and
// AcquireLock), 0xE0010002 for a missing dependency, the route's code
// otherwise. Construction never fails for unreadable stored credentials: the
// session then starts unlinked. No record holds a token.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/sync/OrnCriticalSection.h"
#include "cloud/api/IQCloudCallObserver.h"
#include "cloud/session/CQCloudSessionFactory.h"
#include "cloud/session/IQAccountDropListener.h"
#include "cloud/session/IQCloudCallbackSink.h"
#include "cloud/session/IQIdentityListener.h"
#include "cloud/session/IQPatchSink.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CQCloudSession : public IQCloudCallObserver {
public:
    CQCloudSession(CQComponentLoader* loader, IQPatchSink* applier, IQAccountDropListener* core, CQDocStore* store,
                   OrnLogger* logger, CQStorageOperations* operations, CQCloudSessionFactory* factory);
    virtual ~CQCloudSession();
    CQCloudSession(const CQCloudSession&) = delete;
    CQCloudSession& operator=(const CQCloudSession&) = delete;

    [[nodiscard]] OrnCode Status() const { return m_status; }

    [[nodiscard]] virtual OrnCode StartReporterIfLinked();
    [[nodiscard]] virtual OrnCode Shutdown();
    [[nodiscard]] virtual OrnCode SetCallbackSink(IQCloudCallbackSink* sink);
    [[nodiscard]] virtual OrnCode SetCredential(const char16_t* credential);
    [[nodiscard]] virtual OrnCode Authenticate();
    [[nodiscard]] virtual OrnCode Logout();
    [[nodiscard]] virtual OrnCode CreateQev();
    [[nodiscard]] virtual OrnCode UnlinkDevice();
    [[nodiscard]] virtual OrnCode PublishLinkState();
    [[nodiscard]] virtual OrnCode FetchQev();
    [[nodiscard]] virtual OrnCode RemoveOtherDevices();
    [[nodiscard]] virtual OrnCode UpdateDevice();
    [[nodiscard]] virtual OrnCode InviteDevice(const char16_t* invitee, const char16_t* deviceType,
                                               const char16_t* platform, const char16_t* language);
    [[nodiscard]] virtual OrnCode AcceptInvitation(const char16_t* invitationToken);
    [[nodiscard]] virtual OrnCode ActivateDevice(const char16_t* deviceId, const char16_t* name,
                                                 const char16_t* deviceType);
    [[nodiscard]] virtual OrnCode RemoveDevice(const char16_t* deviceId);
    [[nodiscard]] virtual OrnCode DeleteDevice(const char16_t* deviceId);
    [[nodiscard]] virtual OrnCode CancelInvitation(const char16_t* invitationId);
    [[nodiscard]] virtual OrnCode ResendInvitation(const char16_t* invitationId, const char16_t* invitee);
    [[nodiscard]] virtual OrnCode SendAlive(OrnWideString& reply);
    [[nodiscard]] virtual OrnCode UpdateSharedData(const char16_t* deviceId, const char16_t* sharedData);
    [[nodiscard]] virtual OrnCode DropAccount();
    [[nodiscard]] virtual OrnCode SetIdentityListener(IQIdentityListener* listener);
    // The admin token when held, else the user token; with neither the
    // output is left alone.
    [[nodiscard]] virtual OrnCode GetAccessToken(OrnWideString& out);
    [[nodiscard]] virtual OrnCode CreateAppAction(const char16_t* target, const char16_t* appId,
                                                  const char16_t* action);
    [[nodiscard]] virtual OrnCode CancelAppActions(const char16_t* target, const char16_t* appId,
                                                   const char16_t* actions);
    [[nodiscard]] virtual OrnCode RemoveAppActions(const char16_t* target, const char16_t* appId,
                                                   const char16_t* actions);
    [[nodiscard]] virtual OrnCode StartAppActions(const char16_t* appId, const char16_t* actions,
                                                  const char16_t* app);
    [[nodiscard]] virtual OrnCode ReportAppActionResults(const char16_t* appId, const char16_t* results,
                                                         const char16_t* app);
    // The holder keeps the call lock until the caller releases it.
    [[nodiscard]] virtual OrnCode AcquireLock(OrnCriticalSectionLock& holder);

    // IQCloudCallObserver
    [[nodiscard]] OrnCode OnCallResult(OrnCode result) override;
    [[nodiscard]] OrnCode OnStatusResult(OrnCode code, bool deviceLevel, bool otherTarget) override;

private:
    // The call template: log, closing test, call lock, steps, result.
    template <class Steps>
    [[nodiscard]] OrnCode Call(const char16_t* name, Steps&& steps, bool failuresAtInfo = false);
    [[nodiscard]] OrnCode CheckNotClosing();
    [[nodiscard]] OrnCode DropAccountHeld();
    void FinishSinkStopIfUnlocked();
    void LoadHardwareId();
    [[nodiscard]] OrnCode LoadCredentials();
    [[nodiscard]] OrnCode StoreCredentials();
    void ClearCredentials();
    [[nodiscard]] OrnCode LocalDeviceBody(bool stripShared, OrnWideString& body);
    [[nodiscard]] OrnCode NotifyIdentityListener();
    [[nodiscard]] OrnCode PostPatch(CQDataNode& tree);
    [[nodiscard]] OrnCode PostErrorPatch(std::uint32_t kind);
    [[nodiscard]] OrnCode RefetchQev();
    [[nodiscard]] OrnCode ApplyQevDocument(const OrnWideString& reply);
    [[nodiscard]] OrnCode OnUnauthorizedAsAdmin(bool deviceLevel);
    void CancelAndDrain();

    OrnCode m_status = rc::Ok;
    OrnCriticalSection m_callLock;
    OrnCriticalSection m_stateLock;
    bool m_closing = false;
    std::unique_ptr<CQCloudCredentials> m_credentials;
    OrnLogger* m_logger;
    IQPatchSink* m_applier;
    IQAccountDropListener* m_core;
    IQCloudCallbackSink* m_sink = nullptr;
    // The sink that DropAccount stopped and whose stop is yet to finish.
    std::atomic<IQCloudCallbackSink*> m_sinkToFinish{nullptr};
    std::unique_ptr<CQHttpClient> m_http;
    std::unique_ptr<CQQueryParser> m_parser;
    std::unique_ptr<CQLocalDeviceView> m_deviceView;
    std::unique_ptr<CQLocalStatePatchBuilder> m_patchBuilder;
    std::unique_ptr<CQDocJsonWriter> m_jsonWriter;
    std::unique_ptr<CQAppDataComposer> m_composer;
    std::unique_ptr<CQCloudApiClient> m_api;
    IQIdentityListener* m_listener = nullptr;
    std::unique_ptr<CQCloudCredentialStore> m_store;
    OrnWideString m_hardwareId;
    // How many 410 answers are being handled on the calling thread: a 410 to
    // the fresh read that one 410 causes is returned, not read again.
    int m_goneDepth = 0;
    // Fresh reads made for a 410 that succeeded.
    std::uint32_t m_goneRefetches = 0;
};
