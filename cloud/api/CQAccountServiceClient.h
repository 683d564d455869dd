// Wraps the account service of the framework base module: serialises the
// log-in calls (each with a 30000 ms time-out), maps the service's result
// codes, keeps "blockingSince" in the framework settings section
// "qev.cloudInfos" while the service reports blocking, and passes the
// service's entitlement events on as "entitlement_change".
//
// Owned by the cloud core. Threads: any. Register, Login, LoginWithToken,
// Logout, IsLoggedIn, Subscribe, SetEventListener and the event run under
// the client's re-entrant critical section; GetLoginState, GetCredential,
// GetInvitationToken and Cancel do not take it. Texts may be null (the empty text);
// no password, token or credential is ever logged.
//
// Failures: 0xE0010002 for a missing patch sink or document store (the
// status), the framework's codes otherwise (log-in calls mapped, see
// OnResult), 0xE0010054 for a secret the login state does not hold.
#pragma once

#include "base/components/IQAccountEventListener.h"
#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"
#include "base/sync/OrnCriticalSection.h"
#include "cloud/api/CQAccountServiceClientFactory.h"
#include "cloud/session/IQPatchSink.h"
#include "document/CQDocStore.h"
#include "platform/framework/log/OrnLogger.h"

#include <cstdint>

class CQComponentLoader;

class CQAccountServiceClient : private IOrnBaseAccountEventSink {
public:
    static constexpr std::uint32_t kLoginTimeoutMs = 30000;

    CQAccountServiceClient(IQPatchSink* patchSink, CQComponentLoader* loader, CQDocStore* store, OrnLogger* logger,
                           CQAccountServiceClientFactory* factory);
    virtual ~CQAccountServiceClient();
    CQAccountServiceClient(const CQAccountServiceClient&) = delete;
    CQAccountServiceClient& operator=(const CQAccountServiceClient&) = delete;

    [[nodiscard]] OrnCode Status() const { return m_status; }

    // Registers for the service's events (an earlier registration is
    // released first); the registration lasts until destruction.
    [[nodiscard]] virtual OrnCode Subscribe();
    [[nodiscard]] virtual OrnCode Stop();
    // For the stop, and for good: a log-in or log-out call waiting for the
    // account server ends now (0xE0060064) and later ones do not reach it.
    // Takes no lock (the call it ends holds the client's) and waits for
    // nothing.
    [[nodiscard]] virtual OrnCode Cancel();
    [[nodiscard]] virtual OrnCode Register(const char16_t* name, const char16_t* password,
                                           const char16_t* third);
    [[nodiscard]] virtual OrnCode Login(const char16_t* name, const char16_t* password);
    [[nodiscard]] virtual OrnCode LoginWithToken(const char16_t* token);
    // The framework's result, unmapped.
    [[nodiscard]] virtual OrnCode Logout();
    // False also when the value cannot be read.
    virtual bool IsLoggedIn();
    // Not owned; null stops the events.
    virtual void SetEventListener(IQAccountEventListener* listener);
    virtual void Trace();
    [[nodiscard]] virtual OrnCode GetInvitationToken(OrnWideString& out);
    [[nodiscard]] virtual OrnCode GetCredential(OrnWideString& out);
    [[nodiscard]] virtual OrnCode GetLoginState(std::uint32_t& state);
    // Maps a log-in call's code (0xE001F97D and 0xE001F97E become
    // 0xE001F93C) and records or clears "blockingSince".
    [[nodiscard]] virtual OrnCode OnResult(OrnCode code);

private:
    FwCode OnEntitlementChange() override;
    void RecordBlocking(OrnCode mapped, OrnCode& result);

    OrnCode m_status = rc::Ok;
    OrnCriticalSection m_lock;
    IQPatchSink* m_patchSink;
    CQDocStore* m_store;
    IOrnBaseModule* m_module = nullptr;
    IOrnBaseAccountService* m_service = nullptr;
    OrnLogger* m_logger;
    CQAccountServiceClientFactory* m_factory;
    IFwRefCounted* m_registration = nullptr;
    IQAccountEventListener* m_listener = nullptr;
};
