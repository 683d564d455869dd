// The numbered messages of the host channel "Qev": which ids exist, whether
// each is a notification or a request, and the payload records it carries.
#pragma once

#include <cstdint>

enum QevHostMessageId : std::uint32_t {
    QevMsgNotify1 = 1,
    QevMsgRequest2 = 2,
    QevMsgNotify11101 = 11101,
    QevMsgNotify11102 = 11102,
    QevMsgNotify11103 = 11103,
    QevMsgNotify11201 = 11201,
    QevMsgNotify11202 = 11202,
    QevMsgNotify11203 = 11203,
    QevMsgCampaignsReady = 11301,
    QevMsgNotify11401 = 11401,
    QevMsgMainWindowState = 11402,
    QevMsgRequest12101 = 12101,
    QevMsgRequest12102 = 12102,
    QevMsgRequest12201 = 12201,
    QevMsgRequest12202 = 12202,
    QevMsgRequest12203 = 12203,
    QevMsgRequest12204 = 12204,
    QevMsgRequest12205 = 12205,
    QevMsgRequest12206 = 12206,
    QevMsgGetManagementMode = 12207,
    QevMsgRequest12301 = 12301,
    QevMsgQueryTaskStatus = 12302,
    QevMsgRequest12401 = 12401,
    QevMsgRequest12402 = 12402,
    QevMsgRequest12403 = 12403,
    QevMsgRequest12404 = 12404,
    QevMsgLoginOrRegister = 12405,
    QevMsgUnlinkDevice = 12406,
    QevMsgLogin = 12407,
    QevMsgLogout = 12408,
    QevMsgInviteDevice = 12409,
    QevMsgLoginWithToken = 12410,
    QevMsgActivateDevice = 12411,
    QevMsgRemoveDevice = 12412,
    QevMsgDeleteDevice = 12413,
    QevMsgCancelInvitation = 12414,
    QevMsgResendInvitation = 12415,
    QevMsgUpdateSharedData = 12416,
    QevMsgSetLocalValue = 12417,
    QevMsgCreateAction = 12418,
    QevMsgCancelActions = 12419,
    QevMsgRemoveActions = 12420,
    QevMsgRequest12421 = 12421,
    QevMsgCampaignShown = 12422,
    QevMsgEvaluateCampaigns = 12423,
    QevMsgSetCampaignStateText = 12424,
    QevMsgSetCampaignStateValue = 12425,
    QevMsgCheckNews = 12426,
    QevMsgResetAccount = 12427,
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

struct QevHostMessageInfo {
    std::uint32_t id;
    QevMessageKind kind;
    QevPayloadType request; // the notification's payload for notifications
    QevPayloadType reply;   // Empty for notifications (they have no reply)
};

// The ten notifications and forty requests, ordered by id.
const QevHostMessageInfo* QevHostMessages(std::uint32_t* count);

// The entry of an id, or null when the number is not a message id.
const QevHostMessageInfo* FindHostMessageInfo(std::uint32_t id);
