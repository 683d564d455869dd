/*
 * Answers the host's cloud messages by unpacking the payload and calling the matching core
 * operation through Handle. The operation's outcome is the only answer, as the reply payloads are
 * empty and left unused. The ids written here serve the log alone; the subscriptions made at start
 * take theirs from kHostRequests and kMainWindowNotification, so a changed id must be changed in
 * both places.
 */
#include "cloud/core/CQCloudCore.h"

#include "base/log/OrnLog.h"
#include "base/sync/OrnWaitSet.h"
#include "cloud/core/CQLinkFlags.h"
#include "cloud/session/CQCloudSession.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/netcli/IOrnNetClient.h"

#include <chrono>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{2CE9C498-4FB9-426E-B965-96A479B65C8F}";

// ---------------------------------------------------------------------------
// Host messages

namespace {

// Calls op once before returning, which is why the handlers' lambdas may capture the payload by
// reference. Only the id is logged, so passwords and tokens stay out of these lines.
template <class Op>
OrnCode Handle(OrnLogger* logger, std::uint32_t id, Op&& op)
{
    ORN_LOG_INFO(logger, u"host request", static_cast<std::uint64_t>(id));
    const OrnCode code = op();
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(logger, u"host request", static_cast<std::uint64_t>(id), OrnLogResult{code});
        return code;
    }
    // A success code other than Ok is folded into Ok, while a failure goes back unchanged.
    return rc::Ok;
}

} // namespace

OrnCode CQCloudCore::OnLoginOrRegisterRequest(const CQMsgPayloadStringTripleBool& r, const GUID&,
                                              CQMsgPayloadEmpty&)
{
    // The flag chooses between registering and logging in.
    return Handle(Logger(), 12405,
                  [&] { return LoginOrRegister(r.first.Data(), r.second.Data(), r.third.Data(), r.flag); });
}

OrnCode CQCloudCore::OnUnlinkDeviceRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12406, [&] { return UnlinkDevice(); });
}

OrnCode CQCloudCore::OnLoginRequest(const CQMsgPayloadStringPair& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12407, [&] { return Login(r.first.Data(), r.second.Data()); });
}

OrnCode CQCloudCore::OnLogoutRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12408, [&] { return Logout(); });
}

OrnCode CQCloudCore::OnInviteDeviceRequest(const CQMsgPayloadStringPairU32x3& r, const GUID&, CQMsgPayloadEmpty&)
{
    // On the wire the language comes first and the invitee second.
    return Handle(Logger(), 12409, [&] {
        // The numbers are platform, device type and kind in that order: 2, 3, 0 invites an android
        // phone.
        return InviteDevice(r.number1, r.number2, r.number3, r.second.Data(), r.first.Data());
    });
}

OrnCode CQCloudCore::OnLoginWithTokenRequest(const CQMsgPayloadString& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12410, [&] { return LoginWithToken(r.text.Data()); });
}

OrnCode CQCloudCore::OnActivateDeviceRequest(const CQMsgPayloadStringPairEnum& r, const GUID&, CQMsgPayloadEmpty&)
{
    // Here kind is the device type counted from 0, so 3 means a phone; it is not the kind that
    // InviteDevice checks.
    return Handle(Logger(), 12411, [&] { return ActivateDevice(r.kind, r.first.Data(), r.second.Data()); });
}

OrnCode CQCloudCore::OnRemoveDeviceRequest(const CQMsgPayloadString& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12412, [&] { return RemoveDevice(r.text.Data()); });
}

OrnCode CQCloudCore::OnDeleteDeviceRequest(const CQMsgPayloadString& r, const GUID&, CQMsgPayloadEmpty&)
{
    // The text "local" stands for the own device and also logs the account out.
    return Handle(Logger(), 12413, [&] { return DeleteDevice(r.text.Data()); });
}

OrnCode CQCloudCore::OnCancelInvitationRequest(const CQMsgPayloadString& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12414, [&] { return CancelInvitation(r.text.Data()); });
}

OrnCode CQCloudCore::OnResendInvitationRequest(const CQMsgPayloadStringPair& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12415, [&] { return ResendInvitation(r.first.Data(), r.second.Data()); });
}

OrnCode CQCloudCore::OnUpdateSharedDataRequest(const CQMsgPayloadStringPair& r, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12416, [&] { return UpdateSharedData(r.first.Data(), r.second.Data()); });
}

OrnCode CQCloudCore::OnResetAccountRequest(const CQMsgPayloadEmpty&, const GUID&, CQMsgPayloadEmpty&)
{
    return Handle(Logger(), 12427, [&] { return ResetAccount(); });
}

OrnCode CQCloudCore::OnMainWindowNotification(const CQMsgPayloadBoolPair& r, const GUID&)
{
    // The first flag says whether the window is open, the second whether to refresh.
    // SetMainWindowState returns Ok on every path, so the host sees no publisher failure.
    return Handle(Logger(), 11402, [&] { return SetMainWindowState(r.first, r.second); });
}
