/*
 * Keeps one log-in per machine root, in memory and on record, and moves it between logged out,
 * registered, logged in and invited. Register, Login and LoginWithToken share one path: check the
 * texts, take the call lock, ask the back end for a grant, then pass the secret to Grant, which
 * saves it and has Enter change the state and tell the listeners. Logout ends in Enter as well.
 * The getters take just the state lock, so they answer while an exchange with the server is still
 * running. Where both locks are needed, the call lock comes first.
 */
#include "platform/framework/base/OrnBaseAccountService.h"

#include "platform/framework/base/OrnBaseAccountRecord.h"
#include "platform/framework/base/OrnBaseAccountServerBackend.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/base/OrnBaseNotificationService.h"
#include "platform/framework/netcli/IOrnNetClient.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/Settings.h"
#include "platform/sys/OrnUtfCodec.h"

#include <map>
#include <new>
#include <string>

namespace {

// The machine has no account server of its own.
class NoServerBackend final : public IOrnBaseAccountBackend {
public:
    FwCode SignUp(std::u16string_view, std::u16string_view, std::u16string_view, std::uint32_t, OrnBasEvent*,
                  OrnBaseAccountGrant*) override
    {
        return fwrc::NotSupported;
    }
    FwCode SignIn(std::u16string_view, std::u16string_view, std::uint32_t, OrnBasEvent*,
                  OrnBaseAccountGrant*) override
    {
        return fwrc::NotSupported;
    }
    FwCode Redeem(std::u16string_view, std::uint32_t, OrnBasEvent*, OrnBaseAccountGrant*) override
    {
        return fwrc::NotSupported;
    }
    // Succeeds where the others refuse: Logout hands a failed sign-out on to its caller, and
    // without a server there is nobody to tell.
    FwCode SignOut(std::u16string_view, OrnBasEvent*) override { return fwrc::Ok; }
};

// The machine's account server, when the setting names one; read on every
// call, as every setting is.
class SettingsBackend final : public IOrnBaseAccountBackend {
public:
    FwCode SignUp(std::u16string_view name, std::u16string_view password, std::u16string_view third,
                  std::uint32_t timeoutMs, OrnBasEvent* cancel, OrnBaseAccountGrant* grant) override
    {
        return Current()->SignUp(name, password, third, timeoutMs, cancel, grant);
    }
    FwCode SignIn(std::u16string_view name, std::u16string_view password, std::uint32_t timeoutMs,
                  OrnBasEvent* cancel, OrnBaseAccountGrant* grant) override
    {
        return Current()->SignIn(name, password, timeoutMs, cancel, grant);
    }
    FwCode Redeem(std::u16string_view token, std::uint32_t timeoutMs, OrnBasEvent* cancel,
                  OrnBaseAccountGrant* grant) override
    {
        return Current()->Redeem(token, timeoutMs, cancel, grant);
    }
    FwCode SignOut(std::u16string_view secret, OrnBasEvent* cancel) override
    {
        return Current()->SignOut(secret, cancel);
    }

private:
    // Builds a back end for a single call. The temporary pointer lives to the end of the caller's
    // full expression, so the object outlasts the exchange and is destroyed right after it. A
    // changed URL takes effect with the next call, and a sign-out goes to the server named at that
    // moment, which need not be the one that granted the secret.
    static std::unique_ptr<IOrnBaseAccountBackend> Current()
    {
        const std::string url = machine::Settings::GetString(OrnBaseAccountServerBackend::kUrlSetting, "");
        if (url.empty()) {
            return std::make_unique<NoServerBackend>();
        }
        return std::make_unique<OrnBaseAccountServerBackend>(orn::utf::Utf8ToUtf16(url));
    }
};

constexpr std::size_t kMaxTextUnits = 4096;

// The limit holds for each text by itself, in UTF-16 units: 4096 pass, 4097 fail, and a surrogate
// pair counts as two. An empty text fits, so callers that need a name or a token test for that
// themselves.
bool TextsFit(std::initializer_list<std::u16string_view> texts)
{
    for (std::u16string_view t : texts) {
        if (t.size() > kMaxTextUnits) {
            return false;
        }
    }
    return true;
}

} // namespace

// callLock also guards backend and is held through a whole exchange; stateLock guards state and
// secret and is held briefly. Enter writes that pair with both locks held, so holding either one
// is enough to read it.
struct OrnBaseAccountService::Account {
    std::string root;
    std::mutex callLock; // serialises the calls that reach the back end
    std::shared_ptr<IOrnBaseAccountBackend> backend;
    std::mutex stateLock;
    std::uint32_t state = ornbase::kLoginStateLoggedOut;
    // A credential in the registered and logged-in states, an invitation token in the invited one;
    // Logout empties it.
    std::u16string secret;
    std::shared_ptr<OrnBaseSubscriptionList> eventSinks;
};

namespace {

std::mutex& RegistryLock()
{
    static std::mutex lock;
    return lock;
}

// Kept for the process's life: the account outlives the objects that show it.
std::map<std::string, std::shared_ptr<OrnBaseAccountService::Account>>& Registry()
{
    // Keyed by machine root, so a process that changes its root gets a separate account for each.
    // Use it only with RegistryLock held.
    static std::map<std::string, std::shared_ptr<OrnBaseAccountService::Account>> registry;
    return registry;
}

// Finds or builds the account of the current root. The lock covers the building too, so of two
// first callers the second finds the account of the first instead of loading its own.
FwCode CurrentAccount(std::shared_ptr<OrnBaseAccountService::Account>* account)
{
    std::lock_guard<std::mutex> guard(RegistryLock());
    const std::string root = machine::MachineRoot();
    auto& slot = Registry()[root];
    if (!slot) {
        auto made = std::make_shared<OrnBaseAccountService::Account>();
        made->root = root;
        made->backend = std::make_shared<SettingsBackend>();
        // A log-in of an earlier run of the service still holds.
        OrnBaseAccountRecord::Load(made->state, made->secret);
        made->eventSinks = OrnBaseSubscriptionList::Create();
        // The slot stays null on this path, so the next call builds the account again rather than
        // sharing one without a sink list.
        if (!made->eventSinks) {
            return fwrc::OutOfMemory;
        }
        slot = std::move(made);
    }
    *account = slot;
    return fwrc::Ok;
}

} // namespace

FwCode OrnBaseAccountService::Create(IOrnBaseAccountService** service)
{
    if (service == nullptr) {
        return fwrc::BadArgument;
    }
    *service = nullptr;
    std::shared_ptr<Account> account;
    if (FwCode rc = CurrentAccount(&account); OrnFailed(rc)) {
        return rc;
    }
    auto* made = new (std::nothrow) OrnBaseAccountService(std::move(account));
    if (made == nullptr) {
        return fwrc::OutOfMemory;
    }
    // Creating the event can fail, which a constructor could not return as a code. It starts
    // unset, because Cancelled() takes a set event for a cancel. The object is given up through
    // Release, as its destructor is private.
    if (const FwCode rc = made->m_cancel.Create(OrnBasEvent::ManualReset, false); OrnFailed(rc)) {
        made->Release();
        return rc;
    }
    *service = made;
    return fwrc::Ok;
}

void OrnBaseAccountService::SetBackend(std::shared_ptr<IOrnBaseAccountBackend> backend)
{
    std::shared_ptr<Account> account;
    if (OrnFailed(CurrentAccount(&account))) {
        return;
    }
    // The back end belongs to the shared account, so objects that already exist use the new one
    // from their next call on.
    std::lock_guard<std::mutex> guard(account->callLock);
    account->backend = backend ? std::move(backend) : std::make_shared<SettingsBackend>();
}

void OrnBaseAccountService::ForgetForTesting()
{
    std::lock_guard<std::mutex> guard(RegistryLock());
    // Objects made earlier keep the old account through their own pointer; from here on they share
    // no state in memory with those made later.
    Registry().erase(machine::MachineRoot());
}

// Call with callLock held: it uses the back end, and the state must not change between the
// comparison below and Enter.
FwCode OrnBaseAccountService::Grant(std::uint32_t state, std::u16string secret)
{
    bool same;
    {
        std::lock_guard<std::mutex> guard(m_account->stateLock);
        // A repeated log-in that yields the same secret in the same state needs no save, so a
        // failing save cannot sign out a credential already in force. The state counts too: a
        // secret held as registered and now granted as logged in is saved again.
        same = m_account->state == state && m_account->secret == secret;
    }
    // Saved before it counts: a log-in that a restart would lose is undone
    // at the server and reported as the failure it is.
    if (const FwCode rc = same ? fwrc::Ok : OrnBaseAccountRecord::Save(state, secret); OrnFailed(rc)) {
        (void)m_account->backend->SignOut(secret, &m_cancel);
        return rc;
    }
    Enter(state, std::move(secret));
    return fwrc::Ok;
}

// Call with callLock held. The state lock covers just the assignment and is free again before the
// listeners are told, so one that asks for the new state does not block on it.
void OrnBaseAccountService::Enter(std::uint32_t state, std::u16string secret)
{
    {
        std::lock_guard<std::mutex> guard(m_account->stateLock);
        m_account->state = state;
        m_account->secret = std::move(secret);
    }
    m_account->eventSinks->Notify();
    // The account's own root is passed, since the machine root may have changed after this object
    // was made. Failing to get the service is ignored: the state has already changed and stays so.
    IOrnBaseNotificationService* notifications = nullptr;
    if (OrnSucceeded(OrnBaseNotificationService::Create(&notifications, m_account->root))) {
        static_cast<OrnBaseNotificationService*>(notifications)->AccountChanged();
        notifications->Release();
    }
}

FwCode OrnBaseAccountService::Register(std::u16string_view name, std::u16string_view password,
                                       std::u16string_view third, std::uint32_t timeoutMs)
{
    // Only the name is required here; an empty password or third text is passed on for the back
    // end to judge.
    if (name.empty() || !TextsFit({name, password, third})) {
        return fwrc::BadArgument;
    }
    std::lock_guard<std::mutex> call(m_account->callLock);
    // Tested after the lock is taken, so a call that was cancelled while it waited behind another
    // one ends without reaching the server.
    if (Cancelled()) {
        return netrc::Cancelled;
    }
    OrnBaseAccountGrant grant;
    const FwCode rc = m_account->backend->SignUp(name, password, third, timeoutMs, &m_cancel, &grant);
    // Anything but plain Ok ends here, other success codes included, with the state untouched and
    // the back end's code handed on as it is.
    if (rc != fwrc::Ok) {
        return rc;
    }
    if (grant.secret.empty() || grant.invitation) {
        return fwrc::BadData; // a sign-up grants a credential
    }
    return Grant(ornbase::kLoginStateRegistered, std::move(grant.secret));
}

FwCode OrnBaseAccountService::Login(std::u16string_view name, std::u16string_view password,
                                    std::uint32_t timeoutMs)
{
    if (name.empty() || !TextsFit({name, password})) {
        return fwrc::BadArgument;
    }
    std::lock_guard<std::mutex> call(m_account->callLock);
    if (Cancelled()) {
        return netrc::Cancelled;
    }
    OrnBaseAccountGrant grant;
    const FwCode rc = m_account->backend->SignIn(name, password, timeoutMs, &m_cancel, &grant);
    if (rc != fwrc::Ok) {
        return rc;
    }
    if (grant.secret.empty() || grant.invitation) {
        return fwrc::BadData;
    }
    // The state is what sets this apart from Register; GetCredential serves the secret of both.
    return Grant(ornbase::kLoginStateLoggedIn, std::move(grant.secret));
}

FwCode OrnBaseAccountService::LoginWithToken(std::u16string_view token, std::uint32_t timeoutMs)
{
    if (token.empty() || !TextsFit({token})) {
        return fwrc::BadArgument;
    }
    std::lock_guard<std::mutex> call(m_account->callLock);
    if (Cancelled()) {
        return netrc::Cancelled;
    }
    OrnBaseAccountGrant grant;
    const FwCode rc = m_account->backend->Redeem(token, timeoutMs, &m_cancel, &grant);
    if (rc != fwrc::Ok) {
        return rc;
    }
    if (grant.secret.empty()) {
        return fwrc::BadData;
    }
    // Either kind of secret is accepted here. A grant of "abc" marked as an invitation leads to
    // the invited state, where GetInvitationToken gives "abc" and GetCredential gives NoSuchValue;
    // unmarked, it is the other way round.
    return Grant(grant.invitation ? ornbase::kLoginStateInvited : ornbase::kLoginStateLoggedIn,
                 std::move(grant.secret));
}

FwCode OrnBaseAccountService::Logout()
{
    std::lock_guard<std::mutex> call(m_account->callLock);
    std::u16string secret;
    bool wasLoggedOut;
    {
        std::lock_guard<std::mutex> guard(m_account->stateLock);
        wasLoggedOut = m_account->state == ornbase::kLoginStateLoggedOut;
        // Copied so that the sign-out runs without the state lock; until Enter runs, the getters
        // still show the old state.
        secret = m_account->secret;
    }
    // A second log-out neither contacts the server nor notifies the listeners.
    if (wasLoggedOut) {
        return fwrc::Ok;
    }
    // The device leaves the account even when the server cannot be told.
    const FwCode rc = Cancelled() ? netrc::Cancelled : m_account->backend->SignOut(secret, &m_cancel);
    const FwCode cleared = OrnBaseAccountRecord::Clear();
    Enter(ornbase::kLoginStateLoggedOut, {});
    // The sign-out's failure outranks that of clearing the record. On a cancelled object the
    // result is Cancelled, although the state is logged out by then.
    return OrnFailed(rc) ? rc : cleared;
}

FwCode OrnBaseAccountService::GetLoggedIn(std::uint32_t* value)
{
    if (value == nullptr) {
        return fwrc::BadArgument;
    }
    std::lock_guard<std::mutex> guard(m_account->stateLock);
    *value = m_account->state != ornbase::kLoginStateLoggedOut;
    return fwrc::Ok;
}

FwCode OrnBaseAccountService::GetLoginState(std::uint32_t* state)
{
    if (state == nullptr) {
        return fwrc::BadArgument;
    }
    std::lock_guard<std::mutex> guard(m_account->stateLock);
    *state = m_account->state;
    return fwrc::Ok;
}

FwCode OrnBaseAccountService::GetCredential(IOrnString* credential)
{
    if (credential == nullptr) {
        return fwrc::BadArgument;
    }
    std::lock_guard<std::mutex> guard(m_account->stateLock);
    // An invited account has a secret as well, but it is a token and must not pass for a
    // credential.
    if (m_account->state != ornbase::kLoginStateRegistered && m_account->state != ornbase::kLoginStateLoggedIn) {
        return fwrc::NoSuchValue;
    }
    // Assigned under the lock, because the pointer leads into the shared string, which Enter may
    // replace as soon as the lock is free.
    return credential->Assign(m_account->secret.data(), m_account->secret.size());
}

FwCode OrnBaseAccountService::GetInvitationToken(IOrnString* token)
{
    if (token == nullptr) {
        return fwrc::BadArgument;
    }
    std::lock_guard<std::mutex> guard(m_account->stateLock);
    if (m_account->state != ornbase::kLoginStateInvited) {
        return fwrc::NoSuchValue;
    }
    return token->Assign(m_account->secret.data(), m_account->secret.size());
}

FwCode OrnBaseAccountService::SubscribeEvents(IOrnBaseAccountEventSink* sink, IFwRefCounted** registration)
{
    if (sink == nullptr || registration == nullptr) {
        return fwrc::BadArgument;
    }
    // The closure holds the plain pointer and takes no reference itself, so the sink has to stay
    // alive while it can still be called.
    return m_account->eventSinks->Add([sink] { sink->OnEntitlementChange(); }, registration);
}

// Final for this object: the event is not reset, so later log-ins through it return Cancelled and
// a log-out skips the server. Logging in again takes a new object.
FwCode OrnBaseAccountService::Cancel()
{
    // No lock: the call it ends holds the call lock until the exchange ends.
    return m_cancel.Set();
}
