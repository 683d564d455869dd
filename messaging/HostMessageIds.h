// The numbered messages of the host channel "Qev": which ids exist, whether
// each is a notification or a request, and the payload records it carries.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

// Each id is served by at most one component of this module (a request id
// takes one handler for the endpoint's whole life). The comment says what
// the message is and who owns it: the serving component, "sent" for the ids
// this module sends to the other side, "unused" for the ids that nothing in
// this module sends or serves (they keep their router entries only).
enum QevHostMessageId : std::uint32_t {
    // peer notification with a number and a text; unused
    QevMsgNotify1 = 1,
    // peer request with a number and a text; unused
    QevMsgRequest2 = 2,
    // a data block to a hub name (CQMessageHub::SendBlob); sent
    QevMsgNotify11101 = 11101,
    // a text to a hub name (CQMessageHub::Post); sent
    QevMsgNotify11102 = 11102,
    // wakes the installer on peer 200 (NotifyInstaller); sent
    QevMsgNotify11103 = 11103,
    // hands in an application's data record, wakes "installer"; CQInstallerModeService
    QevMsgNotify11201 = 11201,
    // wakes the installer listeners; CQInstallerModeService
    QevMsgNotify11202 = 11202,
    // a named installer notice; unused (implemented, not subscribed)
    QevMsgNotify11203 = 11203,
    // campaigns are ready to show; sent to peer 100
    QevMsgCampaignsReady = 11301,
    // asks for the framework's setup notifications again; CQUiRequestService
    QevMsgNotify11401 = 11401,
    // main window shown / in front; CQCloudCore
    QevMsgMainWindowState = 11402,
    // a text to a hub name (CQMessageHub::Send); sent
    QevMsgRequest12101 = 12101,
    // a call of a hub name with a text (CQMessageHub::Call); sent
    QevMsgRequest12102 = 12102,
    // start an application-action list (StartActions); CQInstallerModeService
    QevMsgRequest12201 = 12201,
    // report an action list's results (ReportResults); CQInstallerModeService
    QevMsgRequest12202 = 12202,
    // an application-action list for the setup action handler; CQInstallerModeService
    QevMsgRequest12203 = 12203,
    // registers the sender under a hub name; CQInstallerModeService
    QevMsgRequest12204 = 12204,
    // fetches an application's data record; CQInstallerModeService
    QevMsgRequest12205 = 12205,
    // registers a name, applies its record, answers the changes; CQInstallerModeService
    QevMsgRequest12206 = 12206,
    // "admin", "managed" or "none"; CQInstallerModeService
    QevMsgGetManagementMode = 12207,
    // submits a data block to peer 100; sent
    QevMsgRequest12301 = 12301,
    // asks peer 100 for an install task's status; sent
    QevMsgQueryTaskStatus = 12302,
    // exports the application data; CQUiRequestService
    QevMsgRequest12401 = 12401,
    // imports a data record of the local device; CQUiRequestService
    QevMsgRequest12402 = 12402,
    // imports a data record (as 12402); CQUiRequestService
    QevMsgRequest12403 = 12403,
    // the usage-reporting machine id; CQUiRequestService
    QevMsgRequest12404 = 12404,
    // CQCloudCore
    QevMsgLoginOrRegister = 12405,
    // CQCloudCore
    QevMsgUnlinkDevice = 12406,
    // CQCloudCore
    QevMsgLogin = 12407,
    // CQCloudCore
    QevMsgLogout = 12408,
    // CQCloudCore
    QevMsgInviteDevice = 12409,
    // CQCloudCore
    QevMsgLoginWithToken = 12410,
    // CQCloudCore
    QevMsgActivateDevice = 12411,
    // CQCloudCore
    QevMsgRemoveDevice = 12412,
    // CQCloudCore
    QevMsgDeleteDevice = 12413,
    // CQCloudCore
    QevMsgCancelInvitation = 12414,
    // CQCloudCore
    QevMsgResendInvitation = 12415,
    // CQCloudCore
    QevMsgUpdateSharedData = 12416,
    // a text to a named local endpoint ("local" scope); CQUiRequestService
    QevMsgSetLocalValue = 12417,
    // CQAppActionsHandler
    QevMsgCreateAction = 12418,
    // CQAppActionsHandler
    QevMsgCancelActions = 12419,
    // CQAppActionsHandler
    QevMsgRemoveActions = 12420,
    // calls a named local endpoint with a text; CQUiRequestService
    QevMsgRequest12421 = 12421,
    // CQCampaignEngine
    QevMsgCampaignShown = 12422,
    // CQCampaignEngine
    QevMsgEvaluateCampaigns = 12423,
    // CQCampaignEngine
    QevMsgSetCampaignStateText = 12424,
    // CQCampaignEngine
    QevMsgSetCampaignStateValue = 12425,
    // CQUiRequestService
    QevMsgCheckNews = 12426,
    // CQCloudCore
    QevMsgResetAccount = 12427,
    // CQInstallExecutor
    QevMsgGetUninstallList = 12501,
};

// Client ids on the channel: the two peers this module addresses directly,
// and the module's own.
constexpr std::uint32_t kQevPeer100 = 100;
constexpr std::uint32_t kQevPeer200 = 200;
constexpr std::uint32_t kQevOwnClientId = 8888;

enum class QevMessageKind : std::uint8_t { Notification, Request };

// One value per payload record class.
enum class QevPayloadType : std::uint8_t {
    Empty,
    String,
    StringResult,
    StringPair,
    StringTriple,
    ScopedValue,
    StringPairEnum,
    StringPairU32x3,
    StringTripleBool,
    Blob,
    StringBlob,
    StringList,
    Bool,
    BoolPair,
    U32String,
};

// Who owns an id in this module. A component owner subscribes the id in its
// Start (a request: it answers it; a notification: it listens). `Sent`: the
// module sends the id and the other side answers or hears it. `Unused`:
// nothing here sends or serves the id; it keeps its router entry only.
enum class QevMessageOwner : std::uint8_t {
    Unused,
    Sent,
    UiRequestService,
    InstallerModeService,
    InstallExecutor,
    CloudCore,
    AppActionsHandler,
    CampaignEngine,
};

struct QevHostMessageInfo {
    std::uint32_t id;
    const char* name;
    QevMessageKind kind;
    QevPayloadType request; // the notification's payload for notifications
    QevPayloadType reply;   // Empty for notifications (they have no reply)
    QevMessageOwner owner;
    // Place in the owner's subscription sequence (requests and notifications
    // together): components subscribe in a fixed order, not by id.
    std::uint8_t order;
};

namespace qev_host_messages_detail {

using K = QevMessageKind;
using P = QevPayloadType;
using O = QevMessageOwner;

// Ordered by id.
inline constexpr QevHostMessageInfo kMessages[] = {
    {QevMsgNotify1, "Notify1", K::Notification, P::U32String, P::Empty, O::Unused, 0},
    {QevMsgRequest2, "Request2", K::Request, P::U32String, P::U32String, O::Unused, 0},
    {QevMsgNotify11101, "HubSendBlob", K::Notification, P::Blob, P::Empty, O::Sent, 0},
    {QevMsgNotify11102, "HubPost", K::Notification, P::String, P::Empty, O::Sent, 0},
    {QevMsgNotify11103, "NotifyInstaller", K::Notification, P::Empty, P::Empty, O::Sent, 0},
    {QevMsgNotify11201, "HandInAppData", K::Notification, P::StringBlob, P::Empty, O::InstallerModeService,
     0},
    {QevMsgNotify11202, "WakeInstallerListeners", K::Notification, P::Empty, P::Empty,
     O::InstallerModeService, 1},
    {QevMsgNotify11203, "InstallerNotice", K::Notification, P::String, P::Empty, O::Unused, 0},
    {QevMsgCampaignsReady, "CampaignsReady", K::Notification, P::Empty, P::Empty, O::Sent, 0},
    {QevMsgNotify11401, "RepeatSetupNotifications", K::Notification, P::Empty, P::Empty, O::UiRequestService,
     0},
    {QevMsgMainWindowState, "MainWindowState", K::Notification, P::BoolPair, P::Empty, O::CloudCore, 13},
    {QevMsgRequest12101, "HubSend", K::Request, P::String, P::Empty, O::Sent, 0},
    {QevMsgRequest12102, "HubCall", K::Request, P::StringPair, P::StringPair, O::Sent, 0},
    {QevMsgRequest12201, "StartActions", K::Request, P::StringPair, P::Blob, O::InstallerModeService, 6},
    {QevMsgRequest12202, "ReportResults", K::Request, P::StringPair, P::Blob, O::InstallerModeService, 7},
    {QevMsgRequest12203, "SetupActionList", K::Request, P::String, P::String, O::InstallerModeService, 8},
    {QevMsgRequest12204, "RegisterEndpoint", K::Request, P::String, P::Empty, O::InstallerModeService, 2},
    {QevMsgRequest12205, "FetchAppData", K::Request, P::String, P::Blob, O::InstallerModeService, 3},
    {QevMsgRequest12206, "RegisterAndApplyAppData", K::Request, P::StringBlob, P::Blob,
     O::InstallerModeService, 4},
    {QevMsgGetManagementMode, "GetManagementMode", K::Request, P::Empty, P::String, O::InstallerModeService,
     5},
    {QevMsgRequest12301, "SubmitBlob", K::Request, P::Blob, P::Empty, O::Sent, 0},
    {QevMsgQueryTaskStatus, "QueryTaskStatus", K::Request, P::String, P::String, O::Sent, 0},
    {QevMsgRequest12401, "ExportAppData", K::Request, P::Empty, P::Blob, O::UiRequestService, 3},
    {QevMsgRequest12402, "ImportDeviceRecord", K::Request, P::Blob, P::Empty, O::UiRequestService, 2},
    {QevMsgRequest12403, "ImportRecord", K::Request, P::Blob, P::Empty, O::UiRequestService, 1},
    {QevMsgRequest12404, "GetMachineId", K::Request, P::Empty, P::StringResult, O::UiRequestService, 5},
    {QevMsgLoginOrRegister, "LoginOrRegister", K::Request, P::StringTripleBool, P::Empty, O::CloudCore, 1},
    {QevMsgUnlinkDevice, "UnlinkDevice", K::Request, P::Empty, P::Empty, O::CloudCore, 3},
    {QevMsgLogin, "Login", K::Request, P::StringPair, P::Empty, O::CloudCore, 0},
    {QevMsgLogout, "Logout", K::Request, P::Empty, P::Empty, O::CloudCore, 2},
    {QevMsgInviteDevice, "InviteDevice", K::Request, P::StringPairU32x3, P::Empty, O::CloudCore, 5},
    {QevMsgLoginWithToken, "LoginWithToken", K::Request, P::String, P::Empty, O::CloudCore, 6},
    {QevMsgActivateDevice, "ActivateDevice", K::Request, P::StringPairEnum, P::Empty, O::CloudCore, 7},
    {QevMsgRemoveDevice, "RemoveDevice", K::Request, P::String, P::Empty, O::CloudCore, 8},
    {QevMsgDeleteDevice, "DeleteDevice", K::Request, P::String, P::Empty, O::CloudCore, 9},
    {QevMsgCancelInvitation, "CancelInvitation", K::Request, P::String, P::Empty, O::CloudCore, 10},
    {QevMsgResendInvitation, "ResendInvitation", K::Request, P::StringPair, P::Empty, O::CloudCore, 11},
    {QevMsgUpdateSharedData, "UpdateSharedData", K::Request, P::StringPair, P::Empty, O::CloudCore, 12},
    {QevMsgSetLocalValue, "SetLocalValue", K::Request, P::ScopedValue, P::Empty, O::UiRequestService, 4},
    {QevMsgCreateAction, "CreateAction", K::Request, P::StringTriple, P::Empty, O::AppActionsHandler, 0},
    {QevMsgCancelActions, "CancelActions", K::Request, P::StringTriple, P::Empty, O::AppActionsHandler, 1},
    {QevMsgRemoveActions, "RemoveActions", K::Request, P::StringTriple, P::Empty, O::AppActionsHandler, 2},
    {QevMsgRequest12421, "CallLocalEndpoint", K::Request, P::StringPair, P::StringPair, O::UiRequestService,
     7},
    {QevMsgCampaignShown, "CampaignShown", K::Request, P::String, P::Empty, O::CampaignEngine, 0},
    {QevMsgEvaluateCampaigns, "EvaluateCampaigns", K::Request, P::Empty, P::Empty, O::CampaignEngine, 1},
    {QevMsgSetCampaignStateText, "SetCampaignStateText", K::Request, P::String, P::Empty, O::CampaignEngine,
     2},
    {QevMsgSetCampaignStateValue, "SetCampaignStateValue", K::Request, P::StringPair, P::Empty,
     O::CampaignEngine, 3},
    {QevMsgCheckNews, "CheckNews", K::Request, P::Empty, P::Bool, O::UiRequestService, 6},
    {QevMsgResetAccount, "ResetAccount", K::Request, P::Empty, P::Empty, O::CloudCore, 4},
    {QevMsgGetUninstallList, "GetUninstallList", K::Request, P::Empty, P::StringList, O::InstallExecutor, 0},
};

constexpr std::size_t OwnedCount(QevMessageOwner owner, QevMessageKind kind)
{
    std::size_t n = 0;
    for (const QevHostMessageInfo& m : kMessages) {
        n += m.owner == owner && m.kind == kind ? 1 : 0;
    }
    return n;
}

} // namespace qev_host_messages_detail

// The ids of one kind that a component owns, in its subscription order:
// the list its Start subscribes.
template <QevMessageOwner Owner, QevMessageKind Kind>
inline constexpr auto kQevOwnedIds = [] {
    namespace d = qev_host_messages_detail;
    std::array<const QevHostMessageInfo*, d::OwnedCount(Owner, Kind)> rows{};
    std::size_t n = 0;
    for (const QevHostMessageInfo& m : d::kMessages) {
        if (m.owner == Owner && m.kind == Kind) {
            rows[n++] = &m;
        }
    }
    std::sort(rows.begin(), rows.end(),
              [](const QevHostMessageInfo* a, const QevHostMessageInfo* b) { return a->order < b->order; });
    std::array<std::uint32_t, d::OwnedCount(Owner, Kind)> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ids[i] = rows[i]->id;
    }
    return ids;
}();

// The ten notifications and forty requests, ordered by id.
const QevHostMessageInfo* QevHostMessages(std::uint32_t* count);

// The entry of an id, or null when the number is not a message id.
const QevHostMessageInfo* FindHostMessageInfo(std::uint32_t id);
