/*
 * Checks the cloud core's decisions by the traffic they cause: REST routes at the test cloud,
 * calls at the account backend, calls to recording parts and values left in the store. A test sets
 * up tokens, document flags and the framework's login state first, then makes the core, empties
 * the cloud's record and calls one operation or host-request handler. Start and Synchronize choose
 * a path from that prepared state, while the other operations send their change and, if it
 * succeeds and the device stays linked, refresh the account document. Store, parts and account
 * service outlive a single core, so the tables restore them for each row.
 */
#include "cloud/core/CQCloudCore.h"

#include "tests/cloud/CoreTestBed.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// Start decides from the link flags before and after PublishLinkState:
// drop the account, fetch the account document, or synchronise.
TEST_F(CloudCoreTest, StartDecisionTable)
{
    // Document flags and session tokens are set separately, because Start reacts to the difference
    // between them. A document that says linked without any token drops the account; one that says
    // administrator while the session holds just the user token causes a fetch.
    const struct Case {
        const char* what;
        bool docLinked, docAdmin;   // what the document says before Start
        bool userToken, adminToken; // what the session holds
        Strings routes;             // REST calls made by Start
        bool dropped;               // the account was dropped
        Strings progress;           // login_in_progress values written
    } cases[] = {
        {"linked in the document, no token: drop", true, false, false, false, {}, true, {}},
        {"admin in the document, user token only: fetch", true, true, true, false, {"GetQev"}, false, {}},
        {"nothing anywhere: synchronise on this thread", false, false, false, false, {}, false, {"true", "false"}},
        {"linked with both tokens: nothing to settle", false, false, true, true, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_core.reset(); // a session may store its credentials as it goes
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        // StoreLink leaves the user token in place and adds the administrator token on request, so
        // a row cannot ask for an administrator token alone.
        if (c.userToken) {
            StoreLink(c.adminToken);
        } else {
            DropLink();
        }
        if (c.docLinked) {
            DocumentSays(true, c.docAdmin);
        }
        CorePatchSink* sink = &m_sink;
        // The sink outlives the cores and its list grows from row to row. Remembering the length
        // lets the row compare just the entries added since, for instance those from index 2 on if
        // two were there.
        const std::size_t progressBefore = sink->Progress().size();
        MakeCore();
        m_cloud.Clear();
        // A dropped account shows as either of two reporter calls, so their sum is compared before
        // and after. The second count has to be taken before the core's own Stop, which stops the
        // reporter as well.
        const int clearedBefore = m_parts.Count("reporter.OnAccountCleared") + m_parts.Count("reporter.Stop");
        ASSERT_EQ(m_core->Start(), rc::Ok);
        EXPECT_EQ(Routes(), c.routes);
        const int clearedAfter = m_parts.Count("reporter.OnAccountCleared") + m_parts.Count("reporter.Stop");
        EXPECT_EQ(clearedAfter > clearedBefore, c.dropped);
        const Strings progress = sink->Progress();
        EXPECT_EQ(Strings(progress.begin() + static_cast<std::ptrdiff_t>(progressBefore), progress.end()),
                  c.progress);
        // Every host message of the core is subscribed once.
        EXPECT_EQ(m_endpoint->subscribeCalls, 14);
        // A second Start does nothing.
        EXPECT_EQ(m_core->Start(), rc::Ok);
        // Still 14, not 28: a second Start must not subscribe the host messages again.
        EXPECT_EQ(m_endpoint->subscribeCalls, 14);
        EXPECT_EQ(m_core->Stop(), rc::Ok);
        // The endpoint is shared by the rows and keeps counting, so without this the next row
        // would find 28 subscriptions.
        m_endpoint->subscribeCalls = 0;
    }
}

// Stop without Start stops nothing and answers 0.
TEST_F(CloudCoreTest, StopWithoutStartTouchesNoPart)
{
    MakeCore();
    EXPECT_EQ(m_core->Stop(), rc::Ok);
    // The record is empty from the start, so this shows too that making a core calls none of the
    // recorded parts.
    EXPECT_TRUE(m_parts.Calls().empty());
    // And the parts do stop after a real Start, in the order the core keeps.
    ASSERT_EQ(m_core->Start(), rc::Ok);
    EXPECT_EQ(m_core->Stop(), rc::Ok);
    const Strings calls = m_parts.Calls();
    const auto unsub = std::find(calls.begin(), calls.end(), "actions.Unsubscribe");
    const auto alive = std::find(calls.begin(), calls.end(), "alive.Stop");
    ASSERT_NE(unsub, calls.end());
    ASSERT_NE(alive, calls.end());
    // The application actions are unsubscribed before the alive part stops. Both were checked
    // against the end of the record, so this compares two real entries.
    EXPECT_LT(unsub, alive);
    // Must hold before the next line steps back two entries from the end, which would leave a
    // shorter record.
    ASSERT_GE(calls.size(), 2u);
    // The reporter stops in two steps, and comparing the exact tail shows that no other part is
    // called between them or after them.
    EXPECT_EQ(Strings(calls.end() - 2, calls.end()), (Strings{"reporter.Stop", "reporter.FinishStop"}));
}

// Synchronize by login state: 0 and 1 sign in (authenticate only for a
// linked device in state 0), 2 accepts the invitation, 3 is refused with
// 0xE0010048 without logging the framework out.
TEST_F(CloudCoreTest, SynchronizeByLoginState)
{
    // The login state selects the first request: CreateQev, AcceptInvitation or none. The refresh
    // comes second and goes out after a successful sign-in, so the refused state 3 has an empty
    // list.
    const struct Case {
        const char* what;
        std::uint32_t state;
        bool linked;
        Strings routes;
        OrnCode result;
    } cases[] = {
        {"state 1, not linked: the account is created", 1, false, {"CreateQev", "GetQev"}, rc::Ok},
        {"state 0, not linked: created as well", 0, false, {"CreateQev", "GetQev"}, rc::Ok},
        {"state 2: the invitation is accepted", 2, false, {"AcceptInvitation", "GetQev"}, rc::Ok},
        {"state 3: unknown, nothing sent", 3, false, {}, OrnCodeFromHex(0xE0010048)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_core.reset(); // a session may store its credentials as it goes
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        DropLink();
        // Successful rows store alice here, and the last row has to find the key missing, so it is
        // removed before each row.
        Drop(u"lastWinUserAsAdmin");
        // State 3 is where a sign-out leaves the framework. Going back to it first gives each row
        // the same starting point, whatever state the row before entered.
        if (m_account->State() != 3) {
            ASSERT_EQ(m_account->service->Logout(), 0);
        }
        EnterLoginState(c.state);
        MakeCore();
        // With the cloud's record emptied after the core is made, the routes below belong to the
        // Synchronize call.
        m_cloud.Clear();
        EXPECT_EQ(m_core->Synchronize(false, true), c.result);
        EXPECT_EQ(Routes(), c.routes);
        const Strings calls = Backend().Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "signout"), 0);
        // The user is remembered and the reporter started on success only. The reporter check asks
        // for at least one call, as earlier rows may have added theirs to the record.
        if (c.result == rc::Ok) {
            EXPECT_EQ(Stored(u"lastWinUserAsAdmin"), u"alice");
            EXPECT_GE(m_parts.Count("reporter.Start"), 1);
        } else {
            EXPECT_EQ(Stored(u"lastWinUserAsAdmin"), u"<missing>");
        }
    }
}

// A linked device in state 0 (a log-in) authenticates with the credential;
// the framework is logged in, so no token is forwarded to it.
TEST_F(CloudCoreTest, LoggedInStateOfALinkedDeviceAuthenticates)
{
    // The device starts with the user token alone, and the document agrees: linked, but not
    // administrator.
    StoreLink(false);
    DocumentSays(true, false);
    EnterLoginState(ornbase::kLoginStateLoggedIn);
    MakeCore();
    m_cloud.Clear();
    EXPECT_EQ(m_core->Synchronize(false, true), rc::Ok);
    EXPECT_EQ(Routes(), (Strings{"Authenticate", "GetQev"}));
    // No administrator token was stored before, so this value must have come in with the
    // synchronisation.
    EXPECT_EQ(Stored(u"CCAdminToken"), u"admin-1");
    EXPECT_EQ(Backend().Calls(), Strings{});
}

// A failed sign-in logs the framework out and republishes the link state.
TEST_F(CloudCoreTest, FailedSignInLogsTheFrameworkOut)
{
    EnterLoginState(1);
    MakeCore();
    m_cloud.Clear();
    // The failing answer goes to the first request, the account creation. The missing GetQev below
    // shows that no refresh follows a failed sign-in.
    m_cloud.Queue(500);
    EXPECT_TRUE(OrnFailed(m_core->Synchronize(false, true)));
    EXPECT_EQ(Routes(), Strings{"CreateQev"});
    EXPECT_EQ(Backend().Calls(), Strings{"signout"});
    // The sign-out also has to show in the account service's own state, where 3 is logged out.
    EXPECT_EQ(m_account->State(), 3u);
}

// The administrator guard's memory: a synchronisation in a remote session
// keeps the last local user instead of emptying it.
TEST_F(CloudCoreTest, RemoteSessionKeepsTheLastLocalUser)
{
    Put(u"lastWinUserAsAdmin", u"alice");
    EnterLoginState(1);
    MakeCore();
    m_user.remote = true;
    // The remote user has another name than the stored one, so overwriting alice would be noticed.
    m_user.user = u"mallory";
    EXPECT_EQ(m_core->Synchronize(false, true), rc::Ok);
    EXPECT_EQ(Stored(u"lastWinUserAsAdmin"), u"alice");
    m_user.remote = false;
    // Back in a local session the new name does replace alice, which shows that the value was kept
    // because of the remote session and not because it can be written just once.
    m_user.user = u"bob";
    EXPECT_EQ(m_core->Synchronize(false, true), rc::Ok);
    EXPECT_EQ(Stored(u"lastWinUserAsAdmin"), u"bob");
}

// The operations and host requests against the test cloud: which REST
// calls each makes, with the device-type numberings, the platform table,
// the order of the 12409 fields and "local" against "Local".
TEST_F(CloudCoreTest, OperationsMapOntoTheCloud)
{
    using Op = std::function<OrnCode(CQCloudCore&)>;
    // The handlers' lambdas capture this by reference, so it has to live as long as the table.
    const GUID sender{};
    // Invitations and activations number the device types differently. For an invitation 2 is
    // desktop and 4 is tablet; for an activation 0 is desktop, 2 is tablet and 4 is refused.
    // Refused arguments have an empty route list, since they must be caught before a request goes
    // out. A row's bodyHas is looked for in the first request, the change itself.
    const struct Case {
        const char* what;
        Op op;
        OrnCode result;
        Strings routes;
        const char* bodyHas; // a text the first request's body must hold
        bool signsOut;       // the framework account service is logged out
    } cases[] = {
        {"refresh", [](CQCloudCore& c) { return c.RequestRefresh(); }, rc::Ok, {"GetQev"}, nullptr, false},
        {"invite: platform 1, type 2",
         [](CQCloudCore& c) { return c.InviteDevice(1, 2, 0, u"bob@x.test", u"de"); }, rc::Ok,
         {"InviteDevice", "GetQev"}, "\"desktop\"", false},
        {"invite: platform 3 is mac", [](CQCloudCore& c) { return c.InviteDevice(3, 1, 0, u"b", u"fr"); }, rc::Ok,
         {"InviteDevice", "GetQev"}, "\"mac\"", false},
        {"invite: type 4 is tablet", [](CQCloudCore& c) { return c.InviteDevice(2, 4, 0, u"b", u"fr"); }, rc::Ok,
         {"InviteDevice", "GetQev"}, "\"tablet\"", false},
        {"invite: kind 1 refused", [](CQCloudCore& c) { return c.InviteDevice(1, 2, 1, u"b", u"de"); },
         rc::BadArgument, {}, nullptr, false},
        {"invite: platform 0 refused", [](CQCloudCore& c) { return c.InviteDevice(0, 2, 0, u"b", u"de"); },
         rc::BadArgument, {}, nullptr, false},
        {"invite: type 0 refused", [](CQCloudCore& c) { return c.InviteDevice(1, 0, 0, u"b", u"de"); },
         rc::BadArgument, {}, nullptr, false},
        {"activate: type 2 is tablet", [](CQCloudCore& c) { return c.ActivateDevice(2, u"other-1", u"tab"); },
         rc::Ok, {"ActivateDevice", "GetQev"}, "\"tablet\"", false},
        {"activate: type 0 is desktop", [](CQCloudCore& c) { return c.ActivateDevice(0, u"other-1", u"pc"); },
         rc::Ok, {"ActivateDevice", "GetQev"}, "\"desktop\"", false},
        {"activate: type 4 refused", [](CQCloudCore& c) { return c.ActivateDevice(4, u"other-1", u"x"); },
         rc::BadArgument, {}, nullptr, false},
        {"remove", [](CQCloudCore& c) { return c.RemoveDevice(u"other-1"); }, rc::Ok, {"RemoveDevice", "GetQev"},
         nullptr, false},
        {"delete another device \"Local\"", [](CQCloudCore& c) { return c.DeleteDevice(u"Local"); }, rc::Ok,
         {"DeleteDevice", "GetQev"}, nullptr, false},
        {"delete the own device \"local\"", [](CQCloudCore& c) { return c.DeleteDevice(u"local"); }, rc::Ok,
         {"DeleteDevice"}, nullptr, true},
        {"cancel invitation", [](CQCloudCore& c) { return c.CancelInvitation(u"inv-1"); }, rc::Ok,
         {"CancelInvitation", "GetQev"}, nullptr, false},
        {"resend invitation", [](CQCloudCore& c) { return c.ResendInvitation(u"inv-1", u"bob"); }, rc::Ok,
         {"ResendInvitation", "GetQev"}, nullptr, false},
        {"shared data", [](CQCloudCore& c) { return c.UpdateSharedData(u"other-1", u"{\"name\":\"n\"}"); }, rc::Ok,
         {"UpdateSharedData", "GetQev"}, "\"name\"", false},
        {"logout", [](CQCloudCore& c) { return c.Logout(); }, rc::Ok, {"Logout", "GetQev"}, nullptr, false},
        {"unlink", [](CQCloudCore& c) { return c.UnlinkDevice(); }, rc::Ok, {"UnlinkDevice"}, nullptr, true},
        {"reset", [](CQCloudCore& c) { return c.ResetAccount(); }, rc::Ok, {"Logout", "UnlinkDevice"}, nullptr,
         true},
        {"12409: language first on the wire, invitee second",
         [&](CQCloudCore& c) {
             // The wire carries language and then invitee, the reverse of InviteDevice, which
             // takes the invitee before the language. The first number is the platform and the
             // second the type, so 1 and 2 ask for a Windows desktop.
             CQMsgPayloadStringPairU32x3 p;
             EXPECT_EQ(p.first.AssignRange(u"de", u"de" + 2), rc::Ok);
             const std::u16string invitee = u"eve@x.test";
             EXPECT_EQ(p.second.AssignRange(invitee.data(), invitee.data() + invitee.size()), rc::Ok);
             p.number1 = 1;
             p.number2 = 2;
             CQMsgPayloadEmpty reply;
             return c.OnInviteDeviceRequest(p, sender, reply);
         },
         rc::Ok, {"InviteDevice", "GetQev"}, "\"eve@x.test\"", false},
        {"12411: device id, name, type",
         [&](CQCloudCore& c) {
             CQMsgPayloadStringPairEnum p;
             // The name does not weaken the check for "phone": that text is searched with its
             // quotes, which "phone-7" does not contain, so a match comes from type 3.
             const std::u16string id = u"other-1", name = u"phone-7";
             EXPECT_EQ(p.first.AssignRange(id.data(), id.data() + id.size()), rc::Ok);
             EXPECT_EQ(p.second.AssignRange(name.data(), name.data() + name.size()), rc::Ok);
             p.kind = 3;
             CQMsgPayloadEmpty reply;
             return c.OnActivateDeviceRequest(p, sender, reply);
         },
         rc::Ok, {"ActivateDevice", "GetQev"}, "\"phone\"", false},
        {"12413: delete \"local\"",
         [&](CQCloudCore& c) {
             // In lower case the word means the own device: the framework is signed out and no
             // refresh follows. "Local" in the row further up is taken as another device's id and
             // is refreshed after.
             CQMsgPayloadString p;
             EXPECT_EQ(p.text.AssignRange(u"local", u"local" + 5), rc::Ok);
             CQMsgPayloadEmpty reply;
             return c.OnDeleteDeviceRequest(p, sender, reply);
         },
         rc::Ok, {"DeleteDevice"}, nullptr, true},
        {"12412, 12414, 12415, 12416 in turn",
         [&](CQCloudCore& c) {
             // Four handlers run in one row, each with its own change and refresh, which gives
             // four pairs of routes. After a failure the remaining ones are skipped, so the first
             // failure is the result and the route list comes out shorter.
             CQMsgPayloadString one;
             EXPECT_EQ(one.text.AssignRange(u"other-1", u"other-1" + 7), rc::Ok);
             CQMsgPayloadEmpty reply;
             OrnCode r = c.OnRemoveDeviceRequest(one, sender, reply);
             EXPECT_EQ(one.text.AssignRange(u"inv-1", u"inv-1" + 5), rc::Ok);
             r = OrnFailed(r) ? r : c.OnCancelInvitationRequest(one, sender, reply);
             CQMsgPayloadStringPair two;
             EXPECT_EQ(two.first.AssignRange(u"inv-1", u"inv-1" + 5), rc::Ok);
             EXPECT_EQ(two.second.AssignRange(u"bob", u"bob" + 3), rc::Ok);
             r = OrnFailed(r) ? r : c.OnResendInvitationRequest(two, sender, reply);
             EXPECT_EQ(two.first.AssignRange(u"other-1", u"other-1" + 7), rc::Ok);
             EXPECT_EQ(two.second.AssignRange(u"{}", u"{}" + 2), rc::Ok);
             return OrnFailed(r) ? r : c.OnUpdateSharedDataRequest(two, sender, reply);
         },
         rc::Ok,
         {"RemoveDevice", "GetQev", "CancelInvitation", "GetQev", "ResendInvitation", "GetQev", "UpdateSharedData",
          "GetQev"},
         nullptr, false},
        {"12406: unlink",
         [&](CQCloudCore& c) {
             CQMsgPayloadEmpty p, reply;
             return c.OnUnlinkDeviceRequest(p, sender, reply);
         },
         rc::Ok, {"UnlinkDevice"}, nullptr, true},
        {"12405 registers with the flag, 12410 redeems the token (no worker: the wait ends)",
         [&](CQCloudCore& c) {
             // Four log-ins run in this row and each waits until its time-out, so the wait is cut
             // down first.
             c.SetLoginWaitForTesting(20);
             CQMsgPayloadStringTripleBool reg;
             EXPECT_EQ(reg.first.AssignRange(u"ann", u"ann" + 3), rc::Ok);
             EXPECT_EQ(reg.third.AssignRange(u"t3", u"t3" + 2), rc::Ok);
             // The flag chooses between the two ways: set, the request signs up with the third
             // text (signup:ann:t3); cleared, the same payload signs in and is recorded as
             // signin:ann.
             reg.flag = true;
             CQMsgPayloadEmpty reply;
             EXPECT_EQ(c.OnLoginOrRegisterRequest(reg, sender, reply), rc::TimeOut);
             reg.flag = false;
             EXPECT_EQ(c.OnLoginOrRegisterRequest(reg, sender, reply), rc::TimeOut);
             CQMsgPayloadString token;
             EXPECT_EQ(token.text.AssignRange(u"tok", u"tok" + 3), rc::Ok);
             EXPECT_EQ(c.OnLoginWithTokenRequest(token, sender, reply), rc::TimeOut);
             CQMsgPayloadStringPair login;
             EXPECT_EQ(login.first.AssignRange(u"bo", u"bo" + 2), rc::Ok);
             // Its result becomes the row's result; the three before it are checked on the spot.
             return c.OnLoginRequest(login, sender, reply);
         },
         rc::TimeOut, {}, nullptr, false},
        {"12408 and 12427",
         [&](CQCloudCore& c) {
             // The reset runs on what the log-out left. In the reset row above, with the
             // administrator token still there, the same operation sends Logout before
             // UnlinkDevice.
             CQMsgPayloadEmpty p, reply;
             const OrnCode r = c.OnLogoutRequest(p, sender, reply);
             return OrnFailed(r) ? r : c.OnResetAccountRequest(p, sender, reply);
         },
         // Without the administrator token the second log-out has nothing to send.
         rc::Ok, {"Logout", "GetQev", "UnlinkDevice"}, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_core.reset(); // a session may store its credentials as it goes
        ASSERT_EQ(ops.Reset(nullptr), rc::Ok);
        // Rows that log out, unlink or reset take tokens away, so each row stores both again
        // before its core is made.
        StoreLink(true);
        // A row that signed the framework out leaves it in another state; without going back to 1
        // the next row could see a token handed over or a different path.
        if (m_account->State() != 1) {
            EnterLoginState(1);
        }
        // Without this the sign-out of an earlier row would be counted against signsOut in this
        // one.
        Backend().ClearCalls();
        MakeCore();
        m_cloud.Clear();
        EXPECT_EQ(c.op(*m_core), c.result);
        // The full requests are fetched, not just their routes, because the body of the first one
        // is checked as well.
        const std::vector<CloudRequest> requests = m_cloud.Requests();
        Strings routes;
        for (const CloudRequest& r : requests) {
            routes.push_back(r.route);
        }
        EXPECT_EQ(routes, c.routes);
        // The emptiness test protects the access to the first element; a missing request has
        // already been reported by the route comparison.
        if (c.bodyHas != nullptr && !requests.empty()) {
            EXPECT_NE(requests[0].json.find(c.bodyHas), std::string::npos) << requests[0].json;
        }
        const Strings calls = Backend().Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "signout") > 0, c.signsOut);
        // The time-out result picks out the row with the four log-ins, the one row that expects
        // it. Another row with that result would be held to the same four calls, in this order.
        if (c.result == rc::TimeOut) {
            EXPECT_EQ(calls, (Strings{"signup:ann:t3", "signin:ann", "redeem:tok", "signin:bo"}));
        }
    }
}

// The invitation's words reach the cloud in their fields.
TEST_F(CloudCoreTest, InvitationCarriesTheWordsInTheirFields)
{
    StoreLink(true);
    MakeCore();
    m_cloud.Clear();
    // Platform 2 stands for android, type 3 for phone and kind 0 for an invitation by email, so
    // each number has its own word to be found in the body.
    ASSERT_EQ(m_core->InviteDevice(2, 3, 0, u"kim@x.test", u"it"), rc::Ok);
    const std::vector<CloudRequest> requests = m_cloud.Requests();
    // Stops the test when nothing was sent, since the next line reads the first request.
    ASSERT_FALSE(requests.empty());
    const std::string& json = requests[0].json;
    for (const char* part : {"\"android\"", "\"phone\"", "\"kim@x.test\"", "\"it\"", "\"email\""}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
    }
}

// Logout whose refresh fails still publishes the per-device application
// data, and that result is Logout's.
TEST_F(CloudCoreTest, LogoutFallsBackToDeviceAppsWhenTheRefreshFails)
{
    StoreLink(true);
    MakeCore();
    m_cloud.Clear();
    // Answers are used up in the order of the requests: 200 goes to the log-out and 500 to the
    // refresh after it. The expected Ok is therefore not the refresh's result but that of the
    // fallback.
    m_cloud.Queue(200);
    m_cloud.Queue(500);
    EXPECT_EQ(m_core->Logout(), rc::Ok);
    EXPECT_EQ(Routes(), (Strings{"Logout", "GetQev"}));
    EXPECT_GE(m_parts.Count("reporter.Stop"), 1);
}

// A failed REST change is neither republished nor refreshed.
TEST_F(CloudCoreTest, FailedChangeIsNotRefreshed)
{
    StoreLink(true);
    MakeCore();
    m_cloud.Clear();
    // The one queued failure meets the change itself, so a GetQev in the list would mean that the
    // core refreshed after a failed change.
    m_cloud.Queue(500);
    EXPECT_TRUE(OrnFailed(m_core->RemoveDevice(u"other-1")));
    EXPECT_EQ(Routes(), Strings{"RemoveDevice"});
}

// The application-action operations go to the handler unchanged; the main
// window state answers 0 without a publisher.
TEST_F(CloudCoreTest, ActionsAndMainWindowAreForwarded)
{
    MakeCore();
    // Each call uses different texts, so arguments that are swapped or mixed up between calls
    // would show in the record.
    EXPECT_EQ(m_core->CreateAppAction(u"d", u"a", u"[1]"), rc::Ok);
    EXPECT_EQ(m_core->CancelAppActions(u"d2", u"a2", u"[2]"), rc::Ok);
    EXPECT_EQ(m_core->StartAppActions(u"x", u"y", nullptr), rc::Ok);
    const Strings calls = m_parts.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "actions.CreateAction(d,a,[1])"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "actions.CancelActions(d2,a2,[2])"), calls.end());
    // The null third argument is recorded as an empty text after the last comma.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "actions.StartActions(x,y,)"), calls.end());
    EXPECT_EQ(m_core->SetMainWindowState(true, true), rc::Ok);
    CQMsgPayloadBoolPair window;
    window.first = true;
    EXPECT_EQ(m_core->OnMainWindowNotification(window, GUID{}), rc::Ok);
}

// Missing required dependencies: 0xE0010002.
TEST_F(CloudCoreTest, MissingDependenciesAreRefused)
{
    const CQCloudCoreDeps full{m_endpoint.Get(), nullptr, m_loader, &m_sink, &store, &m_log, &ops, &m_user,
                               &m_config};
    // Covers the five dependencies that the core insists on. The second field is null even in the
    // full record, so it is not among them.
    for (int missing = 0; missing < 5; ++missing) {
        CQCloudCoreDeps deps = full;
        switch (missing) {
        case 0: deps.endpoint = nullptr; break;
        case 1: deps.patchSink = nullptr; break;
        case 2: deps.storageOperations = nullptr; break;
        case 3: deps.userQuery = nullptr; break;
        default: deps.configStorage = nullptr; break;
        }
        // The constructor reports a refusal through Status and still leaves an object, so a caller
        // has to ask for the status before using the core.
        CQCloudCore core(deps, nullptr, &m_factory);
        EXPECT_EQ(core.Status(), rc::BadArgument) << missing;
    }
    // The factory is passed beside the record and is required too; here it is the one thing left
    // out, as the record is complete.
    CQCloudCore noFactory(full, nullptr, nullptr);
    EXPECT_EQ(noFactory.Status(), rc::BadArgument);
}

} // namespace
