#include "messaging/HostMessageIds.h"

#include <algorithm>
#include <iterator>

namespace {

using K = QevMessageKind;
using P = QevPayloadType;

constexpr QevHostMessageInfo kMessages[] = {
    {QevMsgNotify1, K::Notification, P::U32String, P::Empty},
    {QevMsgRequest2, K::Request, P::U32String, P::U32String},
    {QevMsgNotify11101, K::Notification, P::Blob, P::Empty},
    {QevMsgNotify11102, K::Notification, P::String, P::Empty},
    {QevMsgNotify11103, K::Notification, P::Empty, P::Empty},
    {QevMsgNotify11201, K::Notification, P::StringBlob, P::Empty},
    {QevMsgNotify11202, K::Notification, P::Empty, P::Empty},
    {QevMsgNotify11203, K::Notification, P::String, P::Empty},
    {QevMsgCampaignsReady, K::Notification, P::Empty, P::Empty},
    {QevMsgNotify11401, K::Notification, P::Empty, P::Empty},
    {QevMsgMainWindowState, K::Notification, P::BoolPair, P::Empty},
    {QevMsgRequest12101, K::Request, P::String, P::Empty},
    {QevMsgRequest12102, K::Request, P::StringPair, P::StringPair},
    {QevMsgRequest12201, K::Request, P::StringPair, P::Blob},
    {QevMsgRequest12202, K::Request, P::StringPair, P::Blob},
    {QevMsgRequest12203, K::Request, P::String, P::String},
    {QevMsgRequest12204, K::Request, P::String, P::Empty},
    {QevMsgRequest12205, K::Request, P::String, P::Blob},
    {QevMsgRequest12206, K::Request, P::StringBlob, P::Blob},
    {QevMsgGetManagementMode, K::Request, P::Empty, P::String},
    {QevMsgRequest12301, K::Request, P::Blob, P::Empty},
    {QevMsgQueryTaskStatus, K::Request, P::String, P::String},
    {QevMsgRequest12401, K::Request, P::Empty, P::Blob},
    {QevMsgRequest12402, K::Request, P::Blob, P::Empty},
    {QevMsgRequest12403, K::Request, P::Blob, P::Empty},
    {QevMsgRequest12404, K::Request, P::Empty, P::StringResult},
    {QevMsgLoginOrRegister, K::Request, P::StringTripleBool, P::Empty},
    {QevMsgUnlinkDevice, K::Request, P::Empty, P::Empty},
    {QevMsgLogin, K::Request, P::StringPair, P::Empty},
    {QevMsgLogout, K::Request, P::Empty, P::Empty},
    {QevMsgInviteDevice, K::Request, P::StringPairU32x3, P::Empty},
    {QevMsgLoginWithToken, K::Request, P::String, P::Empty},
    {QevMsgActivateDevice, K::Request, P::StringPairEnum, P::Empty},
    {QevMsgRemoveDevice, K::Request, P::String, P::Empty},
    {QevMsgDeleteDevice, K::Request, P::String, P::Empty},
    {QevMsgCancelInvitation, K::Request, P::String, P::Empty},
    {QevMsgResendInvitation, K::Request, P::StringPair, P::Empty},
    {QevMsgUpdateSharedData, K::Request, P::StringPair, P::Empty},
    {QevMsgSetLocalValue, K::Request, P::ScopedValue, P::Empty},
    {QevMsgCreateAction, K::Request, P::StringTriple, P::Empty},
    {QevMsgCancelActions, K::Request, P::StringTriple, P::Empty},
    {QevMsgRemoveActions, K::Request, P::StringTriple, P::Empty},
    {QevMsgRequest12421, K::Request, P::StringPair, P::StringPair},
    {QevMsgCampaignShown, K::Request, P::String, P::Empty},
    {QevMsgEvaluateCampaigns, K::Request, P::Empty, P::Empty},
    {QevMsgSetCampaignStateText, K::Request, P::String, P::Empty},
    {QevMsgSetCampaignStateValue, K::Request, P::StringPair, P::Empty},
    {QevMsgCheckNews, K::Request, P::Empty, P::Bool},
    {QevMsgResetAccount, K::Request, P::Empty, P::Empty},
    {QevMsgGetUninstallList, K::Request, P::Empty, P::StringList},
};

static_assert(std::is_sorted(std::begin(kMessages), std::end(kMessages),
                             [](const QevHostMessageInfo& a, const QevHostMessageInfo& b) {
                                 return a.id < b.id;
                             }));

} // namespace

const QevHostMessageInfo* QevHostMessages(std::uint32_t* count)
{
    if (count != nullptr) {
        *count = static_cast<std::uint32_t>(std::size(kMessages));
    }
    return kMessages;
}

const QevHostMessageInfo* FindHostMessageInfo(std::uint32_t id)
{
    const auto* it = std::lower_bound(std::begin(kMessages), std::end(kMessages), id,
                                      [](const QevHostMessageInfo& m, std::uint32_t v) { return m.id < v; });
    return it != std::end(kMessages) && it->id == id ? it : nullptr;
}
