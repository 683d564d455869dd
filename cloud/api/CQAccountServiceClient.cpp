/*
 * Puts a lock, result mapping and a blocking record around the framework's account service. The
 * constructor obtains module and service from the factory; the log-in calls hold the lock across
 * the service call and send its code through OnResult, which maps it and has RecordBlocking update
 * the settings. Events travel the other way: Subscribe registers this object, and
 * OnEntitlementChange forwards to the listener. Construction problems stay in m_status, which the
 * log-in calls return when there is no service.
 */
#include "cloud/api/CQAccountServiceClient.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/strings/OrnWideStringOutput.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/sys/OrnStringRef.h"

#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{C1B8C21C-ADE2-4143-9D5F-86D61B13DDCD}";

namespace {

constexpr char16_t kSection[] = u"qev.cloudInfos";
constexpr char16_t kBlockingSince[] = u"blockingSince";
constexpr char16_t kEntitlementChange[] = u"entitlement_change";

// Compares as unsigned 32-bit values with both ends included. For the range 0xE001F97D to
// 0xE001F97E, the code 0xE001F97E is inside and 0xE001F97F is outside.
bool InRange(OrnCode code, OrnCode first, OrnCode last)
{
    const auto bits = static_cast<std::uint32_t>(code);
    return bits >= static_cast<std::uint32_t>(first) && bits <= static_cast<std::uint32_t>(last);
}

// Holds one reference of a framework object for a scope.
template <class T>
struct FwHold {
    // Filled after construction, by assignment or through its address; null means there is nothing
    // to release.
    T* p = nullptr;
    ~FwHold()
    {
        if (p != nullptr) {
            p->Release();
        }
    }
};

} // namespace

// A constructor cannot return a code, so each failure is stored for Status(). The argument test
// comes first because the factory is used right after it.
CQAccountServiceClient::CQAccountServiceClient(IQPatchSink* patchSink, CQComponentLoader* loader, CQDocStore* store,
                                               OrnLogger* logger, CQAccountServiceClientFactory* factory)
    : m_patchSink(patchSink), m_store(store), m_logger(logger), m_factory(factory)
{
    if (patchSink == nullptr || store == nullptr || factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    OrnCode code = factory->CreateAccountService(loader, &m_module, &m_service);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        // Cleared so that the destructor releases nothing and the other methods see that there is
        // no service.
        m_module = nullptr;
        m_service = nullptr;
        m_status = code;
        return;
    }
    code = m_lock.Initialize();
    if (OrnFailed(code)) {
        // Module and service stay set when only the lock failed; the destructor still gives their
        // references back.
        m_status = code;
    }
}

CQAccountServiceClient::~CQAccountServiceClient()
{
    // Releasing the registration waits for an event in flight, which may
    // still use the lock and the listener.
    if (m_registration != nullptr) {
        m_registration->Release();
    }
    // The references go back in the reverse of the order in which they were obtained:
    // registration, service, module.
    if (m_service != nullptr) {
        m_service->Release();
    }
    if (m_module != nullptr) {
        m_module->Release();
    }
}

OrnCode CQAccountServiceClient::Subscribe()
{
    if (m_service == nullptr) {
        // Without a service m_status normally holds the reason. The fallback covers a factory that
        // reported success but left the service null.
        return OrnFailed(m_status) ? m_status : rc::BadArgument;
    }
    OrnCriticalSectionLock hold;
    OrnCode code = hold.Acquire(m_lock);
    if (OrnFailed(code)) {
        return code;
    }
    if (m_registration != nullptr) {
        m_registration->Release();
        m_registration = nullptr;
    }
    // The service gets a pointer to this object as its event sink, so the registration must end
    // before the object does.
    code = m_service->SubscribeEvents(this, &m_registration);
    if (OrnFailed(code)) {
        // Whatever a failed call left in the pointer must not be released later.
        m_registration = nullptr;
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQAccountServiceClient::Stop()
{
    // Logs and nothing more: a waiting log-in is ended by Cancel, and events keep coming while the
    // registration lasts.
    ORN_LOG_INFO(m_logger, u"Stop");
    return rc::Ok;
}

OrnCode CQAccountServiceClient::Cancel()
{
    if (m_service == nullptr) {
        return rc::Ok; // nothing can be in flight
    }
    const OrnCode code = m_service->Cancel();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"Cancel", OrnLogResult{code});
    }
    return code;
}

OrnCode CQAccountServiceClient::Register(const char16_t* name, const char16_t* password, const char16_t* third)
{
    if (m_service == nullptr) {
        return OrnFailed(m_status) ? m_status : rc::BadArgument;
    }
    // Held across the service call, which may take the whole time-out. Other locked calls and
    // event delivery on other threads wait that long.
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    OrnCode code = m_service->Register(OrnView(name), OrnView(password), OrnView(third), kLoginTimeoutMs);
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"Register", OrnLogResult{code});
    }
    // Success goes through OnResult as well, because that is what clears an earlier
    // "blockingSince".
    const OrnCode mapped = OnResult(code);
    if (OrnFailed(mapped)) {
        ORN_LOG_ERROR(m_logger, u"Register", OrnLogResult{mapped});
    }
    return mapped;
}

OrnCode CQAccountServiceClient::Login(const char16_t* name, const char16_t* password)
{
    if (m_service == nullptr) {
        return OrnFailed(m_status) ? m_status : rc::BadArgument;
    }
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    OrnCode code = m_service->Login(OrnView(name), OrnView(password), kLoginTimeoutMs);
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"Login", OrnLogResult{code});
    }
    const OrnCode mapped = OnResult(code);
    if (OrnFailed(mapped)) {
        ORN_LOG_ERROR(m_logger, u"Login", OrnLogResult{mapped});
    }
    return mapped;
}

OrnCode CQAccountServiceClient::LoginWithToken(const char16_t* token)
{
    if (m_service == nullptr) {
        return OrnFailed(m_status) ? m_status : rc::BadArgument;
    }
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    OrnCode code = m_service->LoginWithToken(OrnView(token), kLoginTimeoutMs);
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"LoginWithToken", OrnLogResult{code});
    }
    // The code the caller sees is the mapped one; the service's own code appears only in the log.
    const OrnCode mapped = OnResult(code);
    if (OrnFailed(mapped)) {
        ORN_LOG_ERROR(m_logger, u"LoginWithToken", OrnLogResult{mapped});
    }
    return mapped;
}

OrnCode CQAccountServiceClient::Logout()
{
    if (m_service == nullptr) {
        return OrnFailed(m_status) ? m_status : rc::BadArgument;
    }
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    // Does not pass through OnResult, so a log-out neither sets nor clears "blockingSince".
    return m_service->Logout();
}

bool CQAccountServiceClient::IsLoggedIn()
{
    if (m_service == nullptr) {
        return false;
    }
    OrnCriticalSectionLock hold;
    OrnCode code = hold.Acquire(m_lock);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return false;
    }
    std::uint32_t value = 0;
    code = m_service->GetLoggedIn(&value);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return false;
    }
    // Exactly 1 counts as logged in; any other value reads as false.
    return value == 1;
}

void CQAccountServiceClient::SetEventListener(IQAccountEventListener* listener)
{
    OrnCriticalSectionLock hold;
    // Without the lock (construction failed) no event can arrive either.
    (void)hold.Acquire(m_lock);
    m_listener = listener;
}

void CQAccountServiceClient::Trace()
{
    ORN_LOG_VERBOSE(m_logger, u"CQAccountServiceClient", static_cast<std::int32_t>(m_status));
}

OrnCode CQAccountServiceClient::GetLoginState(std::uint32_t& state)
{
    if (m_service == nullptr) {
        return OrnFailed(m_status) ? m_status : rc::BadArgument;
    }
    const OrnCode code = m_service->GetLoginState(&state);
    if (OrnFailed(code)) {
        ORN_LOG_INFO(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQAccountServiceClient::GetInvitationToken(OrnWideString& out)
{
    std::uint32_t state = 0;
    // Also guards the call below: GetLoginState fails when there is no service, so m_service is
    // not null past this line.
    ORN_RETURN_IF_FAILED(GetLoginState(state));
    if (state != ornbase::kLoginStateInvited) {
        ORN_LOG_INFO(m_logger, u"login state", static_cast<std::uint64_t>(state));
        return rc::IncompatibleBuffer;
    }
    OrnWideStringOutput text(out);
    return m_service->GetInvitationToken(&text);
}

OrnCode CQAccountServiceClient::GetCredential(OrnWideString& out)
{
    std::uint32_t state = 0;
    ORN_RETURN_IF_FAILED(GetLoginState(state));
    // Two states hold a credential, logged in and registered. In any other state the service is
    // not asked for it.
    if (state != ornbase::kLoginStateLoggedIn && state != ornbase::kLoginStateRegistered) {
        ORN_LOG_INFO(m_logger, u"login state", static_cast<std::uint64_t>(state));
        return rc::IncompatibleBuffer;
    }
    OrnWideStringOutput text(out);
    return m_service->GetCredential(&text);
}

OrnCode CQAccountServiceClient::OnResult(OrnCode code)
{
    // Codes in the failed range collapse into one, AccountLoginRefused. Refused and rejected codes
    // pass through unchanged and differ from unknown ones only in log level: expected refusals are
    // information, the rest warnings.
    ORN_LOG_TRACE(m_logger, OrnLogResult{code});
    OrnCode mapped = code;
    if (code == rc::Ok) {
        mapped = rc::Ok;
    } else if (InRange(code, orncode::AccountLoginFailedFirst, orncode::AccountLoginFailedLast)) {
        ORN_LOG_INFO(m_logger, OrnLogResult{code});
        mapped = orncode::AccountLoginRefused;
    } else if (InRange(code, orncode::AccountRefusedFirst, orncode::AccountRefusedLast) ||
               InRange(code, orncode::AccountRejectedFirst, orncode::AccountRejectedLast)) {
        ORN_LOG_INFO(m_logger, OrnLogResult{code});
    } else {
        ORN_LOG_WARNING(m_logger, OrnLogResult{code});
    }
    // RecordBlocking decides by the mapped code but may replace the result, so the two are kept in
    // separate variables.
    OrnCode result = mapped;
    RecordBlocking(mapped, result);
    return result;
}

// Stores the current time under "blockingSince" when mapped is AccountBlocked and deletes the
// value for every other code, failures included. Trouble with the settings is logged and leaves
// result alone; only a failure to get the time changes it.
void CQAccountServiceClient::RecordBlocking(OrnCode mapped, OrnCode& result)
{
    if (m_module == nullptr) {
        return;
    }
    FwHold<IOrnBaseSettingsStore> settings;
    void* object = nullptr;
    OrnCode code = m_module->QueryService(kOrnBaseServiceSettings, &object);
    if (OrnFailed(code) || object == nullptr) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{OrnFailed(code) ? code : rc::BadArgument});
        return;
    }
    settings.p = static_cast<IOrnBaseSettingsStore*>(object);
    FwHold<IOrnBaseSettingsSection> section;
    code = settings.p->OpenSection(kSection, 2, &section.p);
    if (OrnFailed(code) || section.p == nullptr) {
        // The holder's destructor must not release a pointer that a failed open may have left
        // behind.
        section.p = nullptr;
        ORN_LOG_ERROR(m_logger, OrnLogResult{OrnFailed(code) ? code : rc::BadArgument});
        return;
    }
    if (mapped == orncode::AccountBlocked) {
        std::unique_ptr<OrnSystemClock> clock;
        code = m_factory->CreateClock(clock);
        std::uint64_t now = 0;
        if (OrnSucceeded(code)) {
            code = clock->GetTime(now);
        }
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
            // The caller gets the clock's failure in place of AccountBlocked, and nothing is
            // stored.
            result = code;
            return;
        }
        code = section.p->SetNumber(kBlockingSince, static_cast<std::int64_t>(now));
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        }
        return;
    }
    code = section.p->DeleteValue(kBlockingSince);
    // Absence is the usual case: nothing was blocking.
    if (OrnFailed(code) && code != fwrc::NoSuchValue && code != fwrc::NoSuchItem) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
}

FwCode CQAccountServiceClient::OnEntitlementChange()
{
    OrnCriticalSectionLock hold;
    ORN_RETURN_IF_FAILED(hold.Acquire(m_lock));
    if (m_listener == nullptr) {
        ORN_LOG_WARNING(m_logger, u"no account event listener");
        // A missing listener is not an error for the service, so the event counts as handled.
        return rc::Ok;
    }
    // Called with the lock held, so SetEventListener on another thread returns only after a
    // running event is done. The length leaves out the terminating zero: the array has 19 elements
    // and 18 is passed.
    m_listener->OnAccountEvent(kEntitlementChange, std::size(kEntitlementChange) - 1);
    return rc::Ok;
}
