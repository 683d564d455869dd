/*
 * Keeps the cloud's REST routes as one constant table and looks a route up by its id. The id is
 * the row's index, so the order of the rows is part of the contract with CQCloudRouteId. Checks
 * stand in the order in which they must run, and the slots a row leaves out are zero, which is
 * CQCloudCheck::End. A read function stands only in the rows whose reply is R::Read.
 */
#include "cloud/api/CQCloudRoute.h"

#include "cloud/api/CQCloudReplies.h"

#include <iterator>

namespace {

using V = CQCloudVerb;
using A = CQCloudAuth;
using C = CQCloudCheck;
using R = CQCloudReply;

// In a row the first media type is Accept and the second the content type; each Post and Put row
// names one there, each Get and Delete row has nullptr.
constexpr const char16_t* kJson = kCloudMediaJson;
constexpr const char16_t* kPlain = kCloudMediaPlain;
// The status rules: mapped status returned; observed for the account, for
// the own device, for another device.
constexpr CQCloudStatusRule kMapped{false, false, false};
// GetQev and InviteDevice take this rule: the observer hears of the status, but with neither flag
// set.
constexpr CQCloudStatusRule kAccount{true, false, false};
constexpr CQCloudStatusRule kOwn{true, true, false};
// None of the four rules sets otherTarget without deviceLevel. The path's placeholder does not
// decide the rule: DeleteApp names {device} and takes this one, while UpdateSharedData names {id}
// and takes kOwn.
constexpr CQCloudStatusRule kOther{true, true, true};

// In the order of CQCloudRouteId.
constexpr CQCloudRoute kRoutes[] = {
    {u"Authenticate", V::Post, u"/auth", A::Bearer, kJson, kPlain, {C::Auth, C::Base}, kMapped, R::Read,
     CQReadIdAndTokenReply},
    {u"Logout", V::Post, u"/logout", A::Admin, kPlain, kPlain, {C::Base}, kOwn, R::Ignore, nullptr},
    {u"CreateQev", V::Post, u"/qev", A::Bearer, kJson, kJson, {C::Auth, C::Base}, kMapped, R::Read,
     CQReadAccountReply},
    {u"UnlinkDevice", V::Post, u"/qev/{account}/device/{device}/unlink", A::User, kPlain, kPlain,
     {C::Auth, C::Base, C::Account, C::Device}, kOwn, R::Ignore, nullptr},
    {u"GetQev", V::Get, u"/qev/{account}", A::AdminOrUser, kJson, nullptr, {C::Auth, C::Base, C::Account, C::Device},
     kAccount, R::Return, nullptr},
    {u"UpdateDevice", V::Put, u"/qev/{account}/device/{device}", A::AdminOrUser, kPlain, kJson,
     {C::Device, C::Auth, C::Base, C::Account, C::Device}, kOwn, R::Ignore, nullptr},
    {u"InviteDevice", V::Post, u"/qev/{account}/invite", A::Admin, kJson, kJson, {C::Base, C::Account, C::Auth},
     kAccount, R::Ignore, nullptr},
    {u"AcceptInvitation", V::Post, u"/invite/accept", A::Caller, kJson, kJson, {C::Auth, C::Base}, kMapped, R::Read,
     CQReadAcceptReply},
    {u"AcceptAppInvitation", V::Post, u"/invite/accept/app", A::Caller, kJson, kJson,
     {C::Auth, C::Base, C::Hardware}, kMapped, R::Read, CQReadAcceptReply},
    {u"ActivateDevice", V::Post, u"/qev/{account}/device/{id}/activate", A::Admin, kPlain, kJson,
     {C::Auth, C::Base, C::Account, C::IdGiven}, kOther, R::Ignore, nullptr},
    {u"RemoveDevice", V::Post, u"/qev/{account}/device/{id}/remove", A::Admin, kPlain, kPlain,
     {C::Auth, C::NotOwn, C::Base, C::Account}, kOther, R::Ignore, nullptr},
    {u"DeleteDevice", V::Delete, u"/qev/{account}/device/{id}", A::Admin, kPlain, nullptr,
     {C::Auth, C::NotOwn, C::Base, C::Account, C::Device}, kOther, R::Ignore, nullptr},
    {u"DeleteOwnDevice", V::Delete, u"/qev/{account}/device/{device}", A::User, kPlain, nullptr,
     {C::Auth, C::NotOwn, C::Base, C::Account, C::Device}, kOther, R::Ignore, nullptr},
    {u"CancelInvitation", V::Delete, u"/invite/{account}/{id}", A::Admin, kPlain, nullptr,
     {C::Account, C::NotOwn, C::Auth, C::Base}, kOther, R::Ignore, nullptr},
    // Checks no account: an empty one leaves an empty segment.
    {u"ResendInvitation", V::Post, u"/invite/{account}/{id}/resend", A::Admin, kPlain, kJson,
     {C::Auth, C::NotOwn, C::Base}, kOther, R::Ignore, nullptr},
    // Plain instead of JSON when there is no hardware id to send.
    {u"SendAlive", V::Post, u"/qev/{account}/device/{device}/alive", A::User, kPlain, kJson,
     {C::DeviceQuiet, C::Auth, C::Base, C::Account, C::Device}, kOwn, R::Return, nullptr},
    {u"UpdateSharedData", V::Put, u"/qev/{account}/device/{id}/shared", A::Admin, kPlain, kJson,
     {C::DeviceQuiet, C::Auth, C::Base, C::Account}, kOwn, R::Ignore, nullptr},
    {u"AddApp", V::Post, u"/qev/{account}/device/{device}/app", A::AdminOrUser, kPlain, kJson,
     {C::Device, C::Auth, C::Base, C::Account}, kOwn, R::Ignore, nullptr},
    {u"UpdateApp", V::Put, u"/qev/{account}/device/{device}/app/{app}", A::AdminOrUser, kPlain, kJson,
     {C::Device, C::Auth, C::Base, C::Account}, kOwn, R::Ignore, nullptr},
    {u"DeleteApp", V::Delete, u"/qev/{account}/device/{device}/app/{app}", A::AdminOrUser, kPlain, nullptr,
     {C::Device, C::Auth, C::Base, C::Account}, kOther, R::Ignore, nullptr},
    {u"GetDevice", V::Get, u"/qev/{account}/device/{device}", A::AdminOrUser, kJson, nullptr,
     {C::Auth, C::Base, C::Account, C::Device}, kMapped, R::Return, nullptr},
    {u"CreateAppAction", V::Post, u"/action/qev/{account}/device/{id}/app/{app}?origin_id={device}",
     A::AdminOrUser, kPlain, kJson, {C::AccountQuiet, C::Auth, C::Base, C::Account}, kMapped, R::Ignore, nullptr},
    {u"CancelAppActions", V::Post, u"/action/qev/{account}/device/{id}/app/{app}/cancel", A::AdminOrUser, kPlain,
     kJson, {C::AccountQuiet, C::Auth, C::Base, C::Account}, kMapped, R::Ignore, nullptr},
    {u"RemoveAppActions", V::Post, u"/action/qev/{account}/device/{id}/app/{app}/remove", A::AdminOrUser, kPlain,
     kJson, {C::AccountQuiet, C::Auth, C::Base, C::Account}, kMapped, R::Ignore, nullptr},
    {u"StartAppActions", V::Post, u"/action/qev/{account}/device/{id}/app/{app}/start", A::AdminOrUser, kPlain,
     kJson, {C::AccountQuiet, C::Auth, C::Base, C::Account}, kMapped, R::Ignore, nullptr},
    {u"ReportAppActionResults", V::Post, u"/action/qev/{account}/device/{id}/app/{app}/result", A::AdminOrUser,
     kPlain, kJson, {C::AccountQuiet, C::Auth, C::Base, C::Account}, kMapped, R::Ignore, nullptr},
};

// The array takes its size from the rows, so a missing or extra row stops the build: there are 26,
// and Count is 26 because Authenticate is 0. Two swapped rows would still compile and send each
// other's requests, so a new route needs its enumerator and its row at the same position.
static_assert(std::size(kRoutes) == static_cast<std::size_t>(CQCloudRouteId::Count));

} // namespace

// Finds the row by plain indexing: UnlinkDevice is 3 and gives the fourth row. id must be a real
// route, as Count lies one past the last row. The table lives as long as the program, so a caller
// may keep the reference.
const CQCloudRoute& CQCloudRouteOf(CQCloudRouteId id)
{
    return kRoutes[static_cast<std::size_t>(id)];
}
