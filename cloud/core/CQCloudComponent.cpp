/*
 * Owns the parts of the cloud component and ties their lifetimes together. Construct builds them
 * through the factory, Start and StopParts run the trigger, core and publisher in opposite orders,
 * and the destructor takes them apart. API calls are logged, passed to m_core and returned through
 * Forward. Notifications are handled here: a new session user may end the administrator link, a
 * changed device record kicks the upload trigger, and patches go into the data storage. These
 * calls use the parts unchecked, so construction must have succeeded.
 */
#include "cloud/core/CQCloudComponent.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/strings/OrnWideStringOutput.h"
#include "cloud/core/CQCloudCore.h"
#include "cloud/core/CQLinkFlags.h"
#include "platform/sys/OrnStringRef.h"

#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{B765C392-3293-4640-8CCC-38B4EAD73388}";

// The pointers in deps are borrowed and must outlive the component. A failure is logged and kept
// in m_status, which Start returns without touching the parts.
CQCloudComponent::CQCloudComponent(const CQCloudComponentDeps& deps, OrnLogger* logger,
                                   CQCloudComponentFactory* factory)
    : m_dataStorage(deps.dataStorage), m_hub(deps.hubService), m_userQuery(deps.userQuery),
      m_loader(deps.componentLoader), m_hostContext(deps.hostContext), m_logger(logger), m_factory(factory)
{
    m_status = Construct(deps);
    if (OrnFailed(m_status)) {
        ORN_LOG_ERROR(m_logger, u"CQCloudComponent", OrnLogResult{m_status});
    }
}

// Builds the parts in turn and stops at the first failure, leaving the later ones null. The
// operations and the config storage come first because the core gets plain pointers to them; the
// publisher and the trigger follow because they get a pointer to the core.
OrnCode CQCloudComponent::Construct(const CQCloudComponentDeps& deps)
{
    if (m_factory == nullptr || deps.dataStorage == nullptr || deps.hubService == nullptr ||
        deps.userQuery == nullptr || deps.componentLoader == nullptr || deps.hostContext == nullptr ||
        deps.endpoint == nullptr || deps.campaignEvents == nullptr) {
        return rc::BadArgument;
    }
    CQDocStore* const store = m_dataStorage->GetDocStore();
    ORN_RETURN_IF_FAILED(m_factory->CreateStorageOperations(store, m_logger, m_operations));
    ORN_RETURN_IF_FAILED(m_factory->CreateConfigStorage(m_config));
    // The core is given this while m_core, m_publisher and m_uploadTrigger are still empty, so
    // methods here that use them may be called back only after Construct.
    const CQCloudCoreDeps coreDeps{deps.endpoint,   deps.hubService,   deps.componentLoader,
                                   this,            store,             m_logger,
                                   m_operations.get(), deps.userQuery, m_config.get()};
    ORN_RETURN_IF_FAILED(m_factory->CreateCore(coreDeps, deps.hostContext, m_core));
    m_core->SetAccountEventListener(deps.campaignEvents);
    ORN_RETURN_IF_FAILED(m_factory->CreateUserStatePublisher(m_core.get(), m_logger, m_loader, m_publisher));
    // As before, the publisher\'s first state is best-effort: the next change
    // hands it over again.
    (void)m_core->SetIdentityListener(m_publisher.get());
    return m_factory->CreateUploadTrigger(m_core.get(), m_logger, m_uploadTrigger);
}

// Destroys users before what they use: the trigger and the publisher were given the core, and the
// core the config storage and the operations. After a failed Construct m_core may be null, hence
// the test.
CQCloudComponent::~CQCloudComponent()
{
    if (m_started) {
        (void)StopParts(); // failing stops are logged there
    }
    m_uploadTrigger.reset();
    if (m_core) {
        // The publisher goes next; the core must not call it any more.
        (void)m_core->SetIdentityListener(nullptr);
    }
    m_publisher.reset();
    m_core.reset();
    m_config.reset();
    m_operations.reset();
}

// Starts each part only if the one before it succeeded. A failure rolls back with StopParts, which
// also stops parts that never started, so their Stop must bear that. The caller gets the start
// error, not one from the rollback.
OrnCode CQCloudComponent::Start()
{
    ORN_LOG_INFO(m_logger, u"Start");
    if (OrnFailed(m_status)) {
        return m_status;
    }
    OrnCode code = m_uploadTrigger->Start();
    if (OrnSucceeded(code)) {
        code = m_core->Start();
    }
    if (OrnSucceeded(code)) {
        code = m_publisher->Start();
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"Start", OrnLogResult{code});
        (void)StopParts(); // failing stops are logged there
        return code;
    }
    m_started = true;
    return rc::Ok;
}

OrnCode CQCloudComponent::Stop()
{
    ORN_LOG_INFO(m_logger, u"Stop");
    // A component that is not running has nothing to stop, so a repeated call returns rc::Ok.
    return m_started ? StopParts() : rc::Ok;
}

// Stops in the reverse order of Start, and a failing step does not keep the next from running. The
// returned code is the trigger's; earlier failures show only in the log.
OrnCode CQCloudComponent::StopParts()
{
    ORN_LOG_TRACE(m_logger, u"StopParts");
    // Cancel first, then wait: the publisher's stop waits for the session's
    // call lock, which a cloud exchange in flight holds until it ends.
    OrnCode code = m_core->CancelInFlight();
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"CQCloudCore", OrnLogResult{code});
    }
    code = m_publisher->Stop();
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"CQUserStatePublisher", OrnLogResult{code});
    }
    code = m_core->Stop();
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"CQCloudCore", OrnLogResult{code});
    }
    code = m_uploadTrigger->Stop();
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"CQUploadTrigger", OrnLogResult{code});
    }
    // Cleared even after a failing step, so neither a second Stop nor the destructor goes through
    // the parts again.
    m_started = false;
    return code;
}

// ---------------------------------------------------------------------------
// IQCloudApi

OrnCode CQCloudComponent::Forward(const char16_t* operation, OrnCode result)
{
    // The core call has already run, being an argument of this one. Any succeeding code comes back
    // as plain rc::Ok.
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_logger, std::u16string_view(operation), OrnLogResult{result});
        return result;
    }
    return rc::Ok;
}

// None of the forwarding methods looks at m_started, so a call before Start or after Stop still
// reaches the core.
OrnCode CQCloudComponent::RequestRefresh()
{
    ORN_LOG_INFO(m_logger, u"RequestRefresh");
    return Forward(u"RequestRefresh", m_core->RequestRefresh());
}

// The record names the user only; the password must stay out of it.
OrnCode CQCloudComponent::Login(const char16_t* name, const char16_t* password)
{
    ORN_LOG_INFO(m_logger, u"Login", OrnView(name));
    return Forward(u"Login", m_core->Login(name, password));
}

OrnCode CQCloudComponent::Logout()
{
    ORN_LOG_INFO(m_logger, u"Logout");
    return Forward(u"Logout", m_core->Logout());
}

// Logs everything but the password. mode shrinks to a flag: 1 gives true, and 0, 2 or any other
// value gives false.
OrnCode CQCloudComponent::LoginOrRegister(const char16_t* name, const char16_t* password, const char16_t* third,
                                          std::uint32_t mode)
{
    ORN_LOG_INFO(m_logger, u"LoginOrRegister", OrnView(name), OrnView(third),
                 static_cast<std::uint64_t>(mode));
    return Forward(u"LoginOrRegister", m_core->LoginOrRegister(name, password, third, mode == 1));
}

OrnCode CQCloudComponent::UnlinkDevice()
{
    ORN_LOG_INFO(m_logger, u"UnlinkDevice");
    return Forward(u"UnlinkDevice", m_core->UnlinkDevice());
}

OrnCode CQCloudComponent::ResetAccount()
{
    ORN_LOG_INFO(m_logger, u"ResetAccount");
    return Forward(u"ResetAccount", m_core->ResetAccount());
}

OrnCode CQCloudComponent::InviteDevice(std::uint32_t platform, std::uint32_t deviceType, std::uint32_t kind,
                                       const char16_t* invitee, const char16_t* language)
{
    ORN_LOG_INFO(m_logger, u"InviteDevice", static_cast<std::uint64_t>(platform),
                 static_cast<std::uint64_t>(deviceType), static_cast<std::uint64_t>(kind), OrnView(invitee),
                 OrnView(language));
    return Forward(u"InviteDevice", m_core->InviteDevice(platform, deviceType, kind, invitee, language));
}

// The record has no argument, which keeps the token out of the log.
OrnCode CQCloudComponent::LoginWithToken(const char16_t* token)
{
    ORN_LOG_INFO(m_logger, u"LoginWithToken");
    return Forward(u"LoginWithToken", m_core->LoginWithToken(token));
}

OrnCode CQCloudComponent::ActivateDevice(std::uint32_t deviceType, const char16_t* deviceId, const char16_t* name)
{
    ORN_LOG_INFO(m_logger, u"ActivateDevice", static_cast<std::uint64_t>(deviceType), OrnView(deviceId),
                 OrnView(name));
    return Forward(u"ActivateDevice", m_core->ActivateDevice(deviceType, deviceId, name));
}

OrnCode CQCloudComponent::RemoveDevice(const char16_t* deviceId)
{
    ORN_LOG_INFO(m_logger, u"RemoveDevice", OrnView(deviceId));
    return Forward(u"RemoveDevice", m_core->RemoveDevice(deviceId));
}

OrnCode CQCloudComponent::DeleteDevice(const char16_t* deviceId)
{
    ORN_LOG_INFO(m_logger, u"DeleteDevice", OrnView(deviceId));
    return Forward(u"DeleteDevice", m_core->DeleteDevice(deviceId));
}

OrnCode CQCloudComponent::CancelInvitation(const char16_t* invitationId)
{
    ORN_LOG_INFO(m_logger, u"CancelInvitation", OrnView(invitationId));
    return Forward(u"CancelInvitation", m_core->CancelInvitation(invitationId));
}

OrnCode CQCloudComponent::ResendInvitation(const char16_t* invitationId, const char16_t* invitee)
{
    ORN_LOG_INFO(m_logger, u"ResendInvitation", OrnView(invitationId), OrnView(invitee));
    return Forward(u"ResendInvitation", m_core->ResendInvitation(invitationId, invitee));
}

OrnCode CQCloudComponent::UpdateSharedData(const char16_t* deviceId, const char16_t* sharedData)
{
    ORN_LOG_INFO(m_logger, u"UpdateSharedData", OrnView(deviceId), OrnView(sharedData));
    return Forward(u"UpdateSharedData", m_core->UpdateSharedData(deviceId, sharedData));
}

// Turns the numbers into two flags: the first is true only for state 1, the second is bit 0 of
// flags, so flags 3 gives true and flags 2 false.
OrnCode CQCloudComponent::SetMainWindowState(std::int32_t state, const std::uint32_t& flags)
{
    ORN_LOG_VERBOSE(m_logger, u"SetMainWindowState", state, static_cast<std::uint64_t>(flags));
    return Forward(u"SetMainWindowState", m_core->SetMainWindowState(state == 1, (flags & 1) != 0));
}

// Logs the two ids but not the actions text, as do CancelAppActions and RemoveAppActions.
OrnCode CQCloudComponent::CreateAppAction(const char16_t* deviceId, const char16_t* appId, const char16_t* actions)
{
    ORN_LOG_VERBOSE(m_logger, u"CreateAppAction", OrnView(deviceId), OrnView(appId));
    return Forward(u"CreateAppAction", m_core->CreateAppAction(deviceId, appId, actions));
}

OrnCode CQCloudComponent::CancelAppActions(const char16_t* deviceId, const char16_t* appId, const char16_t* actions)
{
    ORN_LOG_VERBOSE(m_logger, u"CancelAppActions", OrnView(deviceId), OrnView(appId));
    return Forward(u"CancelAppActions", m_core->CancelAppActions(deviceId, appId, actions));
}

OrnCode CQCloudComponent::RemoveAppActions(const char16_t* deviceId, const char16_t* appId, const char16_t* actions)
{
    ORN_LOG_VERBOSE(m_logger, u"RemoveAppActions", OrnView(deviceId), OrnView(appId));
    return Forward(u"RemoveAppActions", m_core->RemoveAppActions(deviceId, appId, actions));
}

// second is passed on but not logged, and reply goes straight to the core.
OrnCode CQCloudComponent::StartAppActions(const char16_t* first, const char16_t* second, IOrnStream* reply)
{
    ORN_LOG_VERBOSE(m_logger, u"StartAppActions", OrnView(first));
    return Forward(u"StartAppActions", m_core->StartAppActions(first, second, reply));
}

OrnCode CQCloudComponent::ReportAppActionResults(const char16_t* first, const char16_t* second, IOrnStream* reply)
{
    ORN_LOG_VERBOSE(m_logger, u"ReportAppActionResults", OrnView(first));
    return Forward(u"ReportAppActionResults", m_core->ReportAppActionResults(first, second, reply));
}

// ---------------------------------------------------------------------------
// Listeners

OrnCode CQCloudComponent::OnSessionUserChanged(const char16_t* userName, bool remoteSession)
{
    // Ends an administrator link when the session passes to a user other than the one remembered
    // in the config storage. With nothing stored, userA is remembered and stays linked; a later
    // call with userB leads to Logout. remoteSession is only logged.
    const std::u16string_view user = OrnView(userName);
    ORN_LOG_INFO(m_logger, u"OnSessionUserChanged", user, static_cast<std::int32_t>(remoteSession));
    CQDataTreeReader* reader = nullptr;
    OrnCode code = m_factory->CreateTreeReader(m_dataStorage->GetDocStore(), &reader);
    bool admin = false;
    bool linked = false;
    if (OrnSucceeded(code)) {
        code = CQReadLinkFlags(reader, admin, linked);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"GetLinkFlags", OrnLogResult{code});
        return code;
    }
    if (!admin) {
        ORN_LOG_INFO(m_logger, u"not linked as administrator");
        return rc::Ok;
    }
    // An empty name would differ from the remembered one and end the link, so it is not compared.
    if (user.empty()) {
        ORN_LOG_TRACE(m_logger, u"no user");
        return rc::Ok;
    }
    const OrnWideStringRef valueName = OrnWideStringRef::FromCString(m_core->GetLastUserValueName());
    OrnWideString stored;
    OrnWideStringOutput storedOut(stored);
    code = m_config->GetString(valueName, storedOut);
    // A value that cannot be read counts as none, and the current user then becomes the remembered
    // one.
    if (OrnFailed(code)) {
        ORN_LOG_WARNING(m_logger, u"lastWinUserAsAdmin", OrnLogResult{code});
        stored = OrnWideString();
    }
    if (stored.Length() == 0) {
        code = m_config->SetString(valueName, OrnWideStringRef{user.data(), user.size()});
        if (OrnFailed(code)) {
            ORN_LOG_WARNING(m_logger, u"lastWinUserAsAdmin", OrnLogResult{code});
        }
        // Done even if the write failed: left empty, stored would differ from user below and cause
        // a logout.
        ORN_RETURN_IF_FAILED(stored.AssignRange(user.data(), user.data() + user.size()));
    }
    const std::u16string_view storedView(stored.Data(), stored.Length());
    ORN_LOG_TRACE(m_logger, storedView, user);
    // The comparison is exact, so a change of letter case counts as another user. The stored name
    // is not replaced here, and a failed Logout is only logged.
    if (storedView != user) {
        ORN_LOG_INFO(m_logger, u"another user: the administrator link ends");
        code = m_core->Logout();
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, u"Logout", OrnLogResult{code});
        }
    }
    return rc::Ok;
}

// The argument is ignored, and the core's code goes back as it is, without the error record that
// Forward would write.
OrnCode CQCloudComponent::TriggerAppActions(OrnStringRefBase<char16_t>)
{
    ORN_LOG_VERBOSE(m_logger, u"ProcessPendingAppActions");
    return m_core->ProcessPendingAppActions();
}

// The trigger gets a bare Kick that does not say what changed.
OrnCode CQCloudComponent::OnDeviceRecordChanged()
{
    ORN_LOG_VERBOSE(m_logger, u"OnDeviceRecordChanged");
    const OrnCode code = m_uploadTrigger->Kick();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"Kick", OrnLogResult{code});
    }
    return code;
}

// Applies tree with an empty source name and no reply stream; PostPatchFrom passes on both.
OrnCode CQCloudComponent::PostPatch(CQDataNode& tree)
{
    ORN_LOG_VERBOSE(m_logger, u"PostPatch");
    const OrnCode code = m_dataStorage->ApplyTree(tree, OrnWideStringRef{}, nullptr);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"PostPatch", OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

// tree goes to the storage by non-const reference, so a caller should not count on its contents
// staying the same.
OrnCode CQCloudComponent::PostPatchFrom(CQDataNode& tree, const char16_t* sourceName, IOrnStream* reply)
{
    ORN_LOG_VERBOSE(m_logger, u"PostPatchFrom", OrnView(sourceName));
    const OrnCode code = m_dataStorage->ApplyTree(tree, OrnWideStringRef::FromCString(sourceName), reply);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, u"PostPatchFrom", OrnView(sourceName), OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}
