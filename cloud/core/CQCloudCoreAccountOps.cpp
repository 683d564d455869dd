/*
 * Carries out account, device, invitation and application-action requests by calling the account
 * client, the session and the optional actions handler. Log-ins and registration go through
 * RunAndWait, while device and invitation edits go through AfterChange, which refreshes once the
 * edit has succeeded. Logging out, unlinking, resetting and deleting run fixed sequences in which
 * a failed step ends the rest, apart from the fallback after a failed refresh in Logout. Texts may
 * be null and are passed on as empty strings.
 */
#include "cloud/core/CQCloudCore.h"

#include "base/log/OrnLog.h"
#include "base/sync/OrnWaitSet.h"
#include "cloud/core/CQLinkFlags.h"
#include "cloud/session/CQCloudSession.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/netcli/IOrnNetClient.h"
#include "platform/sys/OrnStringRef.h"

#include <chrono>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{2CE9C498-4FB9-426E-B965-96A479B65C8F}";

namespace {

constexpr char16_t kOwnDevice[] = u"local";

// Nothing is copied: the caller's pointer comes back as it is, or an empty literal for null, so
// the result lives no longer than the caller's text.
const char16_t* Text(const char16_t* text)
{
    return text == nullptr ? u"" : text;
}

// The invitation's platform and device type words (device types numbered
// from 1) and the activation's device type words (numbered from 0).
const char16_t* InvitationPlatform(std::uint32_t n)
{
    switch (n) {
    case 1:
        return u"windows";
    case 2:
        return u"android";
    case 3:
        return u"mac";
    default:
        return nullptr;
    }
}

// The numbering differs from ActivationDeviceType: 2 is a desktop here but a tablet there. Using
// the wrong table for 2 gives a valid but wrong word, not an error.
const char16_t* InvitationDeviceType(std::uint32_t n)
{
    switch (n) {
    case 1:
        return u"laptop";
    case 2:
        return u"desktop";
    case 3:
        return u"phone";
    case 4:
        return u"tablet";
    default:
        return nullptr;
    }
}

const char16_t* ActivationDeviceType(std::uint32_t n)
{
    switch (n) {
    case 0:
        return u"desktop";
    case 1:
        return u"laptop";
    case 2:
        return u"tablet";
    case 3:
        return u"phone";
    default:
        return nullptr;
    }
}

// The comparison is exact, case included. A match sends DeleteDevice down its own-device path.
bool IsOwnDevice(const char16_t* deviceId)
{
    return OrnView(deviceId) == std::u16string_view(kOwnDevice);
}

} // namespace

// ---------------------------------------------------------------------------
// The account and device operations

OrnCode CQCloudCore::AfterChange(OrnCode change)
{
    // The change has already run when its code arrives here; a failure skips the refresh and goes
    // back unchanged.
    if (OrnFailed(change)) {
        return change;
    }
    const OrnCode code = RefreshAll();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), u"RefreshAll", OrnLogResult{code});
    }
    // A failed refresh is returned even though the change itself went through, so a failure code
    // does not prove that nothing was changed.
    return code;
}

OrnCode CQCloudCore::RequestRefresh()
{
    // With no change to make, the success code leads straight to the refresh.
    return AfterChange(rc::Ok);
}

OrnCode CQCloudCore::Login(const char16_t* name, const char16_t* password)
{
    // The password is left out of the log on purpose; keep it so when adding log values.
    ORN_LOG_VERBOSE(Logger(), u"Login", OrnView(name));
    // The lambda captures the parameters by reference, so it must have run by the time RunAndWait
    // returns.
    return RunAndWait([&] { return m_account->Login(Text(name), Text(password)); });
}

OrnCode CQCloudCore::LoginOrRegister(const char16_t* name, const char16_t* password, const char16_t* third,
                                     bool registerAccount)
{
    ORN_LOG_VERBOSE(Logger(), u"LoginOrRegister", OrnView(name), OrnView(third));
    // The third text matters to registration only; a plain log-in logs it and then ignores it.
    if (registerAccount) {
        return RunAndWait([&] { return m_account->Register(Text(name), Text(password), Text(third)); });
    }
    return RunAndWait([&] { return m_account->Login(Text(name), Text(password)); });
}

OrnCode CQCloudCore::LoginWithToken(const char16_t* token)
{
    return RunAndWait([&] { return m_account->LoginWithToken(Text(token)); });
}

// Ends the session without calling the account client's own Logout, unlike UnlinkDevice and
// ResetAccount. Logging out, publishing and stopping the reporter must each succeed before the
// refresh is tried.
OrnCode CQCloudCore::Logout()
{
    OrnLogger* const logger = Logger();
    OrnCode code = m_session->Logout();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"Logout", OrnLogResult{code});
        return code;
    }
    code = m_session->PublishLinkState();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"PublishLinkState", OrnLogResult{code});
        return code;
    }
    code = StopReporter();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQConnectionStateReporter", OrnLogResult{code});
        return code;
    }
    code = RefreshAll();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"RefreshAll", OrnLogResult{code});
        // If the refresh fails, the other devices are removed instead. The result of the removal
        // replaces the refresh's code, so a failed refresh followed by a successful removal
        // returns success.
        code = m_session->RemoveOtherDevices();
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(logger, u"RemoveOtherDevices", OrnLogResult{code});
        }
    }
    return code;
}

// The account client logs out first; if that fails, the session is left untouched. Publishing
// comes last so that it follows the unlinking.
OrnCode CQCloudCore::UnlinkDevice()
{
    OrnLogger* const logger = Logger();
    OrnCode code = m_account->Logout();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"account Logout", OrnLogResult{code});
        return code;
    }
    code = m_session->UnlinkDevice();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"UnlinkDevice", OrnLogResult{code});
        return code;
    }
    code = m_session->PublishLinkState();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"PublishLinkState", OrnLogResult{code});
    }
    return code;
}

// Joins the account log-out, the session log-out and the unlinking, with one publish after all
// three. Unlike Logout, it ends with the reporter's stop and does no refresh.
OrnCode CQCloudCore::ResetAccount()
{
    OrnLogger* const logger = Logger();
    OrnCode code = m_account->Logout();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"account Logout", OrnLogResult{code});
        return code;
    }
    code = m_session->Logout();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"Logout", OrnLogResult{code});
        return code;
    }
    code = m_session->UnlinkDevice();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"UnlinkDevice", OrnLogResult{code});
        return code;
    }
    code = m_session->PublishLinkState();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"PublishLinkState", OrnLogResult{code});
        return code;
    }
    code = StopReporter();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"CQConnectionStateReporter", OrnLogResult{code});
    }
    return code;
}

OrnCode CQCloudCore::InviteDevice(std::uint32_t platform, std::uint32_t deviceType, std::uint32_t kind,
                                  const char16_t* invitee, const char16_t* language)
{
    const char16_t* const platformWord = InvitationPlatform(platform);
    const char16_t* const typeWord = InvitationDeviceType(deviceType);
    // Platform 3 with device type 1 gives "mac" and "laptop". Platform 4, device type 0 or a
    // nonzero kind is refused here, before the session is called.
    if (platformWord == nullptr || typeWord == nullptr || kind != 0) {
        ORN_LOG_ERROR(Logger(), u"InviteDevice", static_cast<std::uint64_t>(platform),
                      static_cast<std::uint64_t>(deviceType), static_cast<std::uint64_t>(kind));
        return rc::BadArgument;
    }
    // The session takes the type word before the platform word, the reverse of this method's
    // parameters. Both are plain strings, so a swap would still compile.
    return AfterChange(m_session->InviteDevice(Text(invitee), typeWord, platformWord, Text(language)));
}

OrnCode CQCloudCore::ActivateDevice(std::uint32_t deviceType, const char16_t* deviceId, const char16_t* name)
{
    // Counted from 0: 0 gives "desktop", 3 gives "phone", and 4 is refused below.
    const char16_t* const typeWord = ActivationDeviceType(deviceType);
    if (typeWord == nullptr) {
        ORN_LOG_ERROR(Logger(), u"ActivateDevice", static_cast<std::uint64_t>(deviceType));
        return rc::BadArgument;
    }
    return AfterChange(m_session->ActivateDevice(Text(deviceId), Text(name), typeWord));
}

OrnCode CQCloudCore::RemoveDevice(const char16_t* deviceId)
{
    return AfterChange(m_session->RemoveDevice(Text(deviceId)));
}

OrnCode CQCloudCore::DeleteDevice(const char16_t* deviceId)
{
    OrnLogger* const logger = Logger();
    const bool own = IsOwnDevice(deviceId);
    OrnCode code = rc::Ok;
    // For the own device the account is logged out before the deletion, so a failed log-out leaves
    // the device in place.
    if (own) {
        code = m_account->Logout();
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(logger, u"account Logout", OrnLogResult{code});
            return code;
        }
    }
    code = m_session->DeleteDevice(Text(deviceId));
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"DeleteDevice", OrnLogResult{code});
        return code;
    }
    code = m_session->PublishLinkState();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"PublishLinkState", OrnLogResult{code});
        return code;
    }
    // Deleting the own device ends without a refresh. For another id, the success code makes
    // AfterChange refresh at once.
    return own ? rc::Ok : AfterChange(rc::Ok);
}

OrnCode CQCloudCore::CancelInvitation(const char16_t* invitationId)
{
    return AfterChange(m_session->CancelInvitation(Text(invitationId)));
}

OrnCode CQCloudCore::ResendInvitation(const char16_t* invitationId, const char16_t* invitee)
{
    return AfterChange(m_session->ResendInvitation(Text(invitationId), Text(invitee)));
}

OrnCode CQCloudCore::UpdateSharedData(const char16_t* deviceId, const char16_t* sharedData)
{
    return AfterChange(m_session->UpdateSharedData(Text(deviceId), Text(sharedData)));
}

OrnCode CQCloudCore::SetMainWindowState(bool open, bool refresh)
{
    // Loaded once into a local, so the null check and the call use the same pointer even if the
    // member changes in between.
    IQUserStatePublisher* const publisher = m_identityListener.load(std::memory_order_acquire);
    if (publisher != nullptr) {
        (void)publisher->SetMainWindowOpen(open, refresh); // logs its own failures
    }
    // The caller gets Ok even when no publisher is set or the publisher fails.
    return rc::Ok;
}

OrnCode CQCloudCore::CreateAppAction(const char16_t* deviceId, const char16_t* appId, const char16_t* actions)
{
    // The handler is optional, and without it the answer is NotImplemented. Its code is returned
    // as it is, with no refresh; the methods below follow the same pattern.
    return m_actions ? m_actions->CreateAction(Text(deviceId), Text(appId), Text(actions)) : rc::NotImplemented;
}

OrnCode CQCloudCore::CancelAppActions(const char16_t* deviceId, const char16_t* appId, const char16_t* actions)
{
    return m_actions ? m_actions->CancelActions(Text(deviceId), Text(appId), Text(actions)) : rc::NotImplemented;
}

OrnCode CQCloudCore::RemoveAppActions(const char16_t* deviceId, const char16_t* appId, const char16_t* actions)
{
    return m_actions ? m_actions->RemoveActions(Text(deviceId), Text(appId), Text(actions)) : rc::NotImplemented;
}

OrnCode CQCloudCore::StartAppActions(const char16_t* first, const char16_t* second, IOrnStream* reply)
{
    // Only the two texts are replaced when null; reply reaches the handler as received.
    return m_actions ? m_actions->StartActions(Text(first), Text(second), reply) : rc::NotImplemented;
}

OrnCode CQCloudCore::ReportAppActionResults(const char16_t* first, const char16_t* second, IOrnStream* reply)
{
    return m_actions ? m_actions->ReportResults(Text(first), Text(second), reply) : rc::NotImplemented;
}
