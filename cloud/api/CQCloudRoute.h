// The routes of the cloud's REST API as data: each is described once (verb,
// path template, authorisation form, media types, the record fields it needs
// and in which order they are checked, how its status is treated) and run by
// CQCloudApiClient's one routine.
#pragma once

#include "base/core/ResultCodes.h"
#include "cloud/session/CQCloudCredentials.h"

#include <cstdint>
#include <string_view>

// Media types of the API.
inline constexpr char16_t kCloudMediaJson[] = u"application/vnd.orn.qev-v1.3+json; charset=utf-8";
inline constexpr char16_t kCloudMediaPlain[] = u"text/vnd.orn.qev-v1.3+plain; charset=utf-8";

enum class CQCloudVerb : std::uint8_t { Get, Post, Put, Delete };

// The Authorization value: the bearer credential, the admin or user token,
// the admin token else the user token, or a token the caller hands in.
enum class CQCloudAuth : std::uint8_t { Bearer, Admin, User, AdminOrUser, Caller };

// The checks before anything is built, in the route's order. A missing
// field gives 0xE0010045 (logged once, except the Quiet forms); NotOwn
// refuses the own device id as the caller's id with 0xE0010002; IdGiven
// refuses an empty caller's id with 0xE0010045.
enum class CQCloudCheck : std::uint8_t {
    End,
    Auth,
    Base,
    Account,
    Device,
    Hardware,
    AccountQuiet,
    DeviceQuiet,
    NotOwn,
    IdGiven,
};

// What becomes of the answer: ignored, handed to the caller (only a 200's),
// or read into the credentials record.
enum class CQCloudReply : std::uint8_t { Ignore, Return, Read };

// How the mapped status is treated: returned, or handed to the call
// observer with the two flags.
struct CQCloudStatusRule {
    bool observe;
    bool deviceLevel;
    bool otherTarget;
};

struct CQCloudRoute {
    std::u16string_view name;
    CQCloudVerb verb;
    // Appended to the base URL. "/{x}" appends x as one percent-encoded path
    // segment, "{x}" elsewhere (a query value) the same without its "/".
    // x: account, device (the record's), id, app (the caller's).
    std::u16string_view path;
    CQCloudAuth auth;
    const char16_t* accept;
    const char16_t* contentType; // null: none (a route without a body)
    CQCloudCheck checks[7];
    CQCloudStatusRule status;
    CQCloudReply reply;
    OrnCode (*read)(std::u16string_view text, CQCloudCredentials& record);
};

enum class CQCloudRouteId : std::uint8_t {
    Authenticate,
    Logout,
    CreateQev,
    UnlinkDevice,
    GetQev,
    UpdateDevice,
    InviteDevice,
    AcceptInvitation,
    AcceptAppInvitation,
    ActivateDevice,
    RemoveDevice,
    DeleteDevice,
    DeleteOwnDevice,
    CancelInvitation,
    ResendInvitation,
    SendAlive,
    UpdateSharedData,
    AddApp,
    UpdateApp,
    DeleteApp,
    GetDevice,
    CreateAppAction,
    CancelAppActions,
    RemoveAppActions,
    StartAppActions,
    ReportAppActionResults,
    Count,
};

const CQCloudRoute& CQCloudRouteOf(CQCloudRouteId id);
