/*
 * Follows the cloud client from its credential record to the wire and back: the requests as a
 * local test cloud receives them, the ids and tokens that replies write into the record, the map
 * from HTTP status to result code, and the refusals made before anything is sent. The fixture
 * builds an HTTP client and the API client over one shared record, which Link fills; a test then
 * alters single fields or queues an answer before it calls a route. RecordingObserver notes what
 * the client reports and can replace the result of a status. The last tests call the URL, reply
 * and credential helpers without a server.
 */
#include "cloud/api/CQCloudApiClient.h"

#include "base/components/CQComponentLoader.h"
#include "base/log/OrnLog.h"
#include "cloud/api/CQCloudReplies.h"
#include "cloud/CQCloudResult.h"
#include "platform/sys/OrnUtfCodec.h"
#include "tests/cloud/TestCloud.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

const std::string kJson = "application/vnd.orn.qev-v1.3+json; charset=utf-8";
const std::string kPlain = "text/vnd.orn.qev-v1.3+plain; charset=utf-8";
// Marks a header that was not in the request at all, which is different from one that was sent
// empty.
const std::string kAbsent = TestCloud::kAbsent;
// Both header texts repeat the tokens that Link puts into the record, so a change there has to be
// made here too.
const std::string kAdminAuth = "QevAuth token=\"adm-tok\"";
const std::string kUserAuth = "QevAuth token=\"usr-tok\"";

std::u16string Text(const OrnWideString& s)
{
    return std::u16string(s.Data(), s.Length());
}

OrnWideString Wide(std::u16string_view s)
{
    OrnWideString w;
    // An empty text leaves the string as constructed, so such a field counts as missing to the
    // client.
    if (!s.empty()) {
        EXPECT_EQ(w.AssignRange(s.data(), s.data() + s.size()), rc::Ok);
    }
    return w;
}

void Set(OrnWideString& field, std::u16string_view s)
{
    field = Wide(s);
}

// Receives two reports from the client: the outcome of the exchange, and, from routes that do not
// map the status themselves, the mapped status with two flags. The client returns what the second
// report answers. While answer is unset the code passes unchanged; set, it replaces any status
// result, so a test can turn a 410 into a success.
class RecordingObserver final : public IQCloudCallObserver {
public:
    struct StatusCall {
        OrnCode code;
        bool deviceLevel;
        bool otherTarget;
    };
    OrnCode OnCallResult(OrnCode result) override
    {
        calls.push_back(result);
        return result;
    }
    OrnCode OnStatusResult(OrnCode code, bool deviceLevel, bool otherTarget) override
    {
        statusCalls.push_back({code, deviceLevel, otherTarget});
        return answer ? *answer : code;
    }
    std::vector<OrnCode> calls;
    std::vector<StatusCall> statusCalls;
    std::optional<OrnCode> answer;
};

class CloudApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cloud has to run before Link, which asks it for the base URL.
        ASSERT_TRUE(m_cloud.Start());
        ASSERT_EQ(CreateComponentLoader(&m_loader), rc::Ok);
        m_http = std::make_unique<CQHttpClient>(m_loader, &m_log, &m_trace, &CQHttpClientFactory::Instance());
        ASSERT_EQ(m_http->Status(), rc::Ok);
        m_api = std::make_unique<CQCloudApiClient>(&m_record, m_http.get(), &m_observer, &m_log);
        ASSERT_EQ(m_api->Status(), rc::Ok);
        Link();
    }
    void TearDown() override
    {
        // The API client holds a pointer to the HTTP client, which was built on the loader, so
        // they go in this order. The loader may still be null here: gtest runs TearDown even when
        // a fatal check has ended SetUp early.
        m_api.reset();
        m_http.reset();
        if (m_loader != nullptr) {
            m_loader->Release();
        }
    }
    // Linked as admin, with ids that need percent-encoding.
    void Link()
    {
        // Sets all seven fields of the record, so calling it again repairs whatever a test or a
        // route has emptied or replaced. In a path "acc/1" must appear as acc%2F1 and "dev 1" as
        // dev%201; the quote in the hardware id must be escaped in JSON.
        Set(m_record.bearer, u"bear");
        Set(m_record.adminToken, u"adm-tok");
        Set(m_record.userToken, u"usr-tok");
        Set(m_record.accountId, u"acc/1");
        Set(m_record.deviceId, u"dev 1");
        Set(m_record.baseUrl, m_cloud.BaseUrl());
        Set(m_record.hardwareId, u"hw\"1");
    }

    CloudMachine m_machine;
    TestCloud m_cloud;
    CapturingLogger m_log{kOrnLogLevelTrace};
    CapturingLogger m_trace{kOrnLogLevelTrace};
    CQComponentLoader* m_loader = nullptr;
    std::unique_ptr<CQHttpClient> m_http;
    // The client was given this object's address: a field changed here counts from the next call
    // on, and what a reply teaches the client can be read here.
    CQCloudCredentials m_record;
    RecordingObserver m_observer;
    std::unique_ptr<CQCloudApiClient> m_api;
};

// One row for each call to try: how to make it, and what the test cloud must then have recorded.
// The call also gets the record, for routes that need it changed first.
struct RouteCase {
    const char* name; // the test cloud's name of the route
    std::function<OrnCode(CQCloudApiClient&, CQCloudCredentials&)> call;
    // An absent content type means that no body is sent; an empty json stands for a request
    // without a JSON body.
    std::string method, path, accept, contentType, authorization, json;
    // For example 2 is deviceLevel alone, 3 is both flags (3 & 2 and 3 & 1 are set), and 0 is a
    // status reported with neither.
    int observed; // -1: the route maps the status itself; else deviceLevel * 2 + otherTarget
};

const OrnWideString& Device()
{
    static const OrnWideString device = Wide(u"{\"name\":\"pc\"}");
    return device;
}

std::vector<RouteCase> Routes()
{
    // The client is expected to add the hardware id and the platform to the caller's device
    // object, here {"name":"pc"}, behind the member already there.
    const std::string extended = "{\"name\":\"pc\",\"hw_id\":\"hw\\\"1\",\"platform\":\"windows\"}";
    const std::string me = "/qev/acc%2F1/device/dev%201";
    // Ends before the device id because the action routes can name another device: "local" becomes
    // this device's dev%201, while "other" goes out as it is.
    const std::string act = "/action/qev/acc%2F1/device/";
    // The two DeleteDevice rows differ in the case of one letter. "local" means this device and
    // goes out with its own id and the user token; "Local" is an id like any other and takes the
    // admin token. Both report the flags as 3, so otherTarget is set even for this device.
    return {
        {"Authenticate", [](auto& a, auto&) { return a.Authenticate(); }, "POST", "/auth", kJson, kPlain,
         "QevAuth bearer=\"bear\"", "", -1},
        {"Logout", [](auto& a, auto&) { return a.Logout(); }, "POST", "/logout", kPlain, kPlain, kAdminAuth, "", 2},
        {"CreateQev",
         [](auto& a, auto& r) {
             // CreateQev sends nothing while the record has an account id, so the one from Link
             // has to go before there is a request to check.
             r.accountId.Destroy();
             return a.CreateQev(Device());
         },
         "POST", "/qev", kJson, kJson, "QevAuth bearer=\"bear\"", extended, -1},
        {"UnlinkDevice", [](auto& a, auto&) { return a.UnlinkDevice(); }, "POST", me + "/unlink", kPlain, kPlain,
         kUserAuth, "", 2},
        {"GetQev",
         [](auto& a, auto&) {
             OrnWideString reply;
             return a.GetQev(reply, false);
         },
         "GET", "/qev/acc%2F1", kJson, kAbsent, kAdminAuth, "", 0},
        {"UpdateDevice", [](auto& a, auto&) { return a.UpdateDevice(Wide(u"{\"a\":1}")); }, "PUT", me, kPlain, kJson,
         kAdminAuth, "{\"a\":1}", 2},
        {"InviteDevice", [](auto& a, auto&) { return a.InviteDevice(u"a\"b@x", u"pc", u"win", u"de"); }, "POST",
         "/qev/acc%2F1/invite", kJson, kJson, kAdminAuth,
         "{\"shared_data\":{\"device_type\":\"pc\"},\"invitation_type\":\"email\",\"invitee\":\"a\\\"b@x\","
         "\"platform\":\"win\",\"invitation_lang\":\"de\",\"origin_device_id\":\"dev 1\"}",
         0},
        {"AcceptInvitation", [](auto& a, auto&) { return a.AcceptInvitation(u"inv-tok", Device()); }, "POST",
         "/invite/accept", kJson, kJson, "QevAuth token=\"inv-tok\"", extended, -1},
        {"ActivateDevice", [](auto& a, auto&) { return a.ActivateDevice(u"other/2", u"Kid", u"phone"); }, "POST",
         "/qev/acc%2F1/device/other%2F2/activate", kPlain, kJson, kAdminAuth,
         "{\"shared_data\":{\"device_type\":\"phone\",\"name\":\"Kid\"}}", 3},
        {"RemoveDevice", [](auto& a, auto&) { return a.RemoveDevice(u"other"); }, "POST",
         "/qev/acc%2F1/device/other/remove", kPlain, kPlain, kAdminAuth, "", 3},
        {"DeleteDevice", [](auto& a, auto&) { return a.DeleteDevice(u"local"); }, "DELETE", me, kPlain, kAbsent,
         kUserAuth, "", 3},
        {"DeleteDevice", [](auto& a, auto&) { return a.DeleteDevice(u"Local"); }, "DELETE",
         "/qev/acc%2F1/device/Local", kPlain, kAbsent, kAdminAuth, "", 3},
        {"CancelInvitation", [](auto& a, auto&) { return a.CancelInvitation(u"inv 9"); }, "DELETE",
         "/invite/acc%2F1/inv%209", kPlain, kAbsent, kAdminAuth, "", 3},
        {"ResendInvitation", [](auto& a, auto&) { return a.ResendInvitation(u"inv9", u"x@y"); }, "POST",
         "/invite/acc%2F1/inv9/resend", kPlain, kJson, kAdminAuth, "{\"invitee\":\"x@y\"}", 3},
        {"SendAlive",
         [](auto& a, auto&) {
             OrnWideString reply;
             return a.SendAlive(reply);
         },
         "POST", me + "/alive", kPlain, kJson, kUserAuth, "{\"hw_id\":\"hw\\\"1\"}", 2},
        {"UpdateSharedData", [](auto& a, auto&) { return a.UpdateSharedData(u"local", u"{\"s\":true}"); }, "PUT",
         me + "/shared", kPlain, kJson, kAdminAuth, "{\"s\":true}", 2},
        {"AddApp", [](auto& a, auto&) { return a.AddApp(u"{\"id\":\"app\"}"); }, "POST", me + "/app", kPlain, kJson,
         kAdminAuth, "{\"id\":\"app\"}", 2},
        {"UpdateApp", [](auto& a, auto&) { return a.UpdateApp(u"app/1", u"{\"v\":2}"); }, "PUT",
         me + "/app/app%2F1", kPlain, kJson, kAdminAuth, "{\"v\":2}", 2},
        {"DeleteApp", [](auto& a, auto&) { return a.DeleteApp(u"app1"); }, "DELETE", me + "/app/app1", kPlain,
         kAbsent, kAdminAuth, "", 3},
        {"AcceptAppInvitation", [](auto& a, auto&) { return a.AcceptAppInvitation(u"inv-tok", Device()); }, "POST",
         "/invite/accept/app", kJson, kJson, "QevAuth token=\"inv-tok\"", extended, -1},
        {"GetDevice",
         [](auto& a, auto&) {
             OrnWideString reply;
             return a.GetDevice(reply);
         },
         "GET", me, kJson, kAbsent, kAdminAuth, "", -1},
        {"CreateAppAction", [](auto& a, auto&) { return a.CreateAppAction(u"local", u"app1", u"{\"id\":\"x1\"}"); },
         "POST", act + "dev%201/app/app1?origin_id=dev%201", kPlain, kJson, kAdminAuth, "{\"id\":\"x1\"}", -1},
        {"CancelAppActions",
         [](auto& a, auto&) { return a.CancelAppActions(u"other", u"app1", u"[{\"id\":\"x1\"}]"); }, "POST",
         act + "other/app/app1/cancel", kPlain, kJson, kAdminAuth, "{\"actions\":[{\"id\":\"x1\"}]}", -1},
        {"RemoveAppActions", [](auto& a, auto&) { return a.RemoveAppActions(u"local", u"app1", u"[\"x1\"]"); },
         "POST", act + "dev%201/app/app1/remove", kPlain, kJson, kAdminAuth, "{\"actions\":[\"x1\"]}", -1},
        {"StartAppActions", [](auto& a, auto&) { return a.StartAppActions(u"app1", u"[1]", u"{\"v\":1}"); },
         "POST", act + "dev%201/app/app1/start", kPlain, kJson, kAdminAuth, "{\"actions\":[1],\"app\":{\"v\":1}}",
         -1},
        {"ReportAppActionResults",
         [](auto& a, auto&) { return a.ReportAppActionResults(u"app1", u"[2]", nullptr); }, "POST",
         act + "dev%201/app/app1/result", kPlain, kJson, kAdminAuth, "{\"results\":[2]}", -1},
    };
}

// Every route, checked by the test cloud's own route table: method, path
// with percent-encoded segments, media types, the Authorization form, and
// the body as Python's json reads it; and the observer flags of the route.
TEST_F(CloudApiTest, EveryRouteReachesTheTestCloudAsSpecified)
{
    for (const RouteCase& c : Routes()) {
        SCOPED_TRACE(c.name + (" " + c.path));
        // Linked anew for each row because routes change the record: CreateQev replaces the ids
        // and tokens, and Logout empties the bearer and the admin token. The expected paths and
        // headers are those of a fresh Link.
        Link();
        m_cloud.Clear();
        m_observer.calls.clear();
        m_observer.statusCalls.clear();
        ASSERT_EQ(c.call(*m_api, m_record), rc::Ok);
        const auto requests = m_cloud.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const CloudRequest& r = requests[0];
        EXPECT_EQ(r.route, c.name);
        // The test cloud's own objection to the request; empty means that it found none.
        EXPECT_EQ(r.problem, "");
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.accept, c.accept);
        EXPECT_EQ(r.contentType, c.contentType);
        EXPECT_EQ(r.authorization, c.authorization);
        EXPECT_EQ(r.json, c.json);
        // A length is expected exactly when there is a content type. A request with a type but an
        // empty body must still say "0".
        EXPECT_EQ(r.contentLength, c.contentType == kAbsent ? kAbsent : std::to_string(r.body.size()));
        // One exchange gives one report, also on the routes that map the status themselves and so
        // skip the second kind.
        ASSERT_EQ(m_observer.calls, std::vector<OrnCode>{rc::Ok});
        if (c.observed < 0) {
            EXPECT_TRUE(m_observer.statusCalls.empty());
        } else {
            ASSERT_EQ(m_observer.statusCalls.size(), 1u);
            EXPECT_EQ(m_observer.statusCalls[0].code, rc::Ok);
            EXPECT_EQ(m_observer.statusCalls[0].deviceLevel, (c.observed & 2) != 0);
            EXPECT_EQ(m_observer.statusCalls[0].otherTarget, (c.observed & 1) != 0);
        }
    }
    // Not one record of the whole run holds a token or the bearer credential.
    for (auto* logger : {&m_log, &m_trace}) {
        for (const auto& record : logger->Records()) {
            for (const auto& t : record.texts) {
                // The bearer is searched for together with its closing quote, as it stands in the
                // header, because the bare text is also the beginning of the word "bearer".
                for (const char16_t* secret : {u"adm-tok", u"usr-tok", u"inv-tok", u"bear\""}) {
                    EXPECT_EQ(t.find(secret), std::u16string::npos);
                }
            }
        }
    }
}

// With an empty base URL no route sends anything.
TEST_F(CloudApiTest, WithoutBaseUrlNothingIsSent)
{
    for (const RouteCase& c : Routes()) {
        Link();
        // Link has just filled the other fields, so BadData here comes from the missing URL.
        m_record.baseUrl.Destroy();
        EXPECT_EQ(c.call(*m_api, m_record), rc::BadData) << c.name;
    }
    EXPECT_TRUE(m_cloud.Requests().empty());
}

// The record is cleared before each call, so the ids and tokens checked afterwards can only come
// from the reply. The cloud stays reachable because Clear keeps the base URL.
TEST_F(CloudApiTest, RepliesTeachTheRecordIdsAndTokens)
{
    m_record.Clear();
    Set(m_record.bearer, u"bear");
    ASSERT_EQ(m_api->CreateQev(Device()), rc::Ok);
    EXPECT_EQ(Text(m_record.accountId), u"acct-1");
    EXPECT_EQ(Text(m_record.adminToken), u"admin-1");
    EXPECT_EQ(Text(m_record.deviceId), u"dev-1");
    EXPECT_EQ(Text(m_record.userToken), u"user-1");

    m_record.Clear();
    // No bearer is set for this call: the request is authorised by the invitation token passed in.
    ASSERT_EQ(m_api->AcceptInvitation(u"inv", Device()), rc::Ok);
    EXPECT_EQ(Text(m_record.accountId), u"acct-2");
    EXPECT_EQ(Text(m_record.deviceId), u"dev-2");
    EXPECT_EQ(Text(m_record.userToken), u"user-2");
    EXPECT_TRUE(m_record.adminToken.IsEmpty()); // joined by invitation: user only

    m_record.Clear();
    Set(m_record.bearer, u"bear");
    ASSERT_EQ(m_api->Authenticate(), rc::Ok);
    EXPECT_EQ(Text(m_record.accountId), u"acct-1");
    EXPECT_EQ(Text(m_record.adminToken), u"admin-1");

    m_record.Clear();
    // The third member makes the shape wrong, so even a 200 with well-formed JSON fails.
    m_cloud.Queue(200, "{\"id\":\"a\",\"token\":\"t\",\"x\":1}");
    Set(m_record.bearer, u"bear");
    EXPECT_EQ(m_api->Authenticate(), rc::BadData);
}

// The status map, over the test cloud and without it.
TEST_F(CloudApiTest, StatusMapOnlyTwoHundredSucceeds)
{
    // Twelve failure statuses have a code of their own and the others share 0xE001F62E. That
    // includes 201 and 204, which HTTP counts as successes, and values such as 0 and 999 that are
    // no real statuses.
    const struct {
        int status;
        std::uint32_t code;
    } table[] = {
        {200, 0},          {400, 0xE001F626}, {401, 0xE001F627}, {404, 0xE001F628}, {405, 0xE001F62F},
        {408, 0xE001F629}, {409, 0xE001F62A}, {410, 0xE001F634}, {412, 0xE001F642}, {415, 0xE001F631},
        {500, 0xE001F62B}, {501, 0xE001F62C}, {503, 0xE001F62D}, {201, 0xE001F62E}, {204, 0xE001F62E},
        {502, 0xE001F62E}, {302, 0xE001F62E}, {100, 0xE001F62E}, {0, 0xE001F62E},   {999, 0xE001F62E},
    };
    for (const auto& row : table) {
        EXPECT_EQ(CQCloudResultFromStatus(static_cast<std::uint16_t>(row.status)), OrnCodeFromHex(row.code))
            << row.status;
    }
    // GetDevice maps the status itself without asking the observer, so its result can be compared
    // with the map directly.
    for (int status : {200, 201, 204, 401, 404, 410, 500, 502}) {
        m_cloud.Queue(status, "{}");
        OrnWideString reply;
        EXPECT_EQ(m_api->GetDevice(reply), CQCloudResultFromStatus(static_cast<std::uint16_t>(status))) << status;
    }
    // No answer at all: the HTTP client's network failure reaches the
    // observer and is the route's result; no status is looked at.
    m_cloud.Queue(200, "-", 0, true);
    // The calls in the loop above have left reports behind; without clearing them the exact
    // comparison below would fail.
    m_observer.calls.clear();
    m_observer.statusCalls.clear();
    OrnWideString reply;
    EXPECT_EQ(m_api->SendAlive(reply), cloudrc::NetworkFailure);
    EXPECT_EQ(m_observer.calls, std::vector<OrnCode>{cloudrc::NetworkFailure});
    EXPECT_TRUE(m_observer.statusCalls.empty());
}

// A 404 of the account document leaves its text with the caller; the result
// is the observer's verdict on 0xE001F628, unless the caller asks for the
// mapped code directly.
TEST_F(CloudApiTest, GetQevHandsTheReplyOnWhateverTheStatus)
{
    // This code appears nowhere in the status map, so getting it back proves that the result is
    // the observer's.
    m_observer.answer = OrnCodeFromHex(0xE0010123);
    m_cloud.Queue(404, "{\"error\":\"gone\"}");
    OrnWideString reply;
    EXPECT_EQ(m_api->GetQev(reply, false), OrnCodeFromHex(0xE0010123));
    EXPECT_EQ(Text(reply), u"{\"error\":\"gone\"}");
    ASSERT_EQ(m_observer.statusCalls.size(), 1u);
    EXPECT_EQ(m_observer.statusCalls[0].code, cloudrc::NotFound);

    m_cloud.Queue(404, "x");
    // With true the observer is not asked about the status: its count stays at the one report from
    // the first call.
    EXPECT_EQ(m_api->GetQev(reply, true), cloudrc::NotFound);
    EXPECT_EQ(m_observer.statusCalls.size(), 1u);
}

// A failed status that the observer answers with success (a 410 answered
// by a fresh read of the account) leaves the caller of a route with a reply
// no text: the body is the 410's, not the route's answer.
TEST_F(CloudApiTest, AnsweredStatusLeavesNoReplyText)
{
    // Holds for the whole test, but it replaces only what the observer is asked about; the 200
    // further down would be Ok without it.
    m_observer.answer = rc::Ok;
    const struct {
        const char* route;
        std::function<OrnCode(OrnWideString&)> call;
    } routes[] = {
        {"GetQev", [&](OrnWideString& r) { return m_api->GetQev(r, false); }},
        {"SendAlive", [&](OrnWideString& r) { return m_api->SendAlive(r); }},
    };
    for (const auto& c : routes) {
        SCOPED_TRACE(c.route);
        m_cloud.Queue(410, "600");
        OrnWideString reply;
        EXPECT_EQ(c.call(reply), rc::Ok);
        EXPECT_EQ(Text(reply), u"");
        // A real 200 into the same string does deliver its body, so the empty text above is due to
        // the 410 and not to the route or the string.
        m_cloud.Queue(200, "24");
        EXPECT_EQ(c.call(reply), rc::Ok);
        EXPECT_EQ(Text(reply), u"24");
    }
}

// A device without a link retries its uploads every 15 s: the missing
// field is logged when it goes missing, not at every retry, and again once
// it went missing after being there.
TEST_F(CloudApiTest, MissingFieldIsLoggedOnceUntilItIsBack)
{
    // Counts the error records since the start of the test, so the expected numbers are running
    // totals and not the errors of one call.
    auto errors = [&] {
        int n = 0;
        for (const auto& r : m_log.Records()) {
            n += r.level == kOrnLogLevelError;
        }
        return n;
    };
    const OrnWideString device = Wide(u"{}");
    m_record.deviceId.Destroy();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_api->UpdateDevice(device), rc::BadData);
    }
    EXPECT_EQ(errors(), 1);
    // A call has to find the field present before its next loss is logged. The total is 1 after
    // three failed tries, still 1 after the upload that works, and 2 after the second loss
    // although that one is tried twice.
    Set(m_record.deviceId, u"dev 1");
    EXPECT_EQ(m_api->UpdateDevice(device), rc::Ok);
    EXPECT_EQ(errors(), 1);
    m_record.deviceId.Destroy();
    EXPECT_EQ(m_api->UpdateDevice(device), rc::BadData);
    EXPECT_EQ(m_api->UpdateDevice(device), rc::BadData);
    EXPECT_EQ(errors(), 2);
    EXPECT_EQ(m_cloud.Requests().size(), 1u) << "only the linked upload was sent";
}

// Checks that refuse before anything leaves.
TEST_F(CloudApiTest, GuardsRefuseBeforeSending)
{
    // One refusal: prepare damages the record that Link has just filled, then call must return
    // expected without a request reaching the cloud.
    struct Guarded {
        const char* what;
        std::function<void(CQCloudCredentials&)> prepare;
        std::function<OrnCode(CQCloudApiClient&)> call;
        // A missing admin or user token gives Unauthorized. A missing bearer, id or hardware id
        // and a malformed text give BadData. Naming this device by its own id where another target
        // is meant gives BadArgument.
        OrnCode expected;
    };
    // Credentials are written between quotes in a header, so a quote or line break inside one
    // could end the value or the line early. Action lists are placed inside a larger object:
    // [1],"x":2 would turn into {"actions":[1],"x":2}, which parses but has a member nobody asked
    // for, so the list has to be checked on its own.
    const Guarded cases[] = {
        {"A|U without tokens",
         [](auto& r) {
             // Both tokens must go, because this route accepts the user token when there is no
             // admin token.
             r.adminToken.Destroy();
             r.userToken.Destroy();
         },
         [](auto& a) {
             OrnWideString reply;
             return a.GetQev(reply, false);
         },
         cloudrc::Unauthorized},
        {"A without admin token", [](auto& r) { r.adminToken.Destroy(); },
         [](auto& a) { return a.RemoveDevice(u"x"); }, cloudrc::Unauthorized},
        {"U without user token", [](auto& r) { r.userToken.Destroy(); }, [](auto& a) { return a.UnlinkDevice(); },
         cloudrc::Unauthorized},
        {"B without bearer", [](auto& r) { r.bearer.Destroy(); }, [](auto& a) { return a.Authenticate(); },
         rc::BadData},
        {"remove own device", [](auto&) {}, [](auto& a) { return a.RemoveDevice(u"dev 1"); }, rc::BadArgument},
        {"delete own device by id", [](auto&) {}, [](auto& a) { return a.DeleteDevice(u"dev 1"); },
         rc::BadArgument},
        {"cancel own id", [](auto&) {}, [](auto& a) { return a.CancelInvitation(u"dev 1"); }, rc::BadArgument},
        {"resend own id", [](auto&) {}, [](auto& a) { return a.ResendInvitation(u"dev 1", u"x"); },
         rc::BadArgument},
        {"activate empty id", [](auto&) {}, [](auto& a) { return a.ActivateDevice(u"", u"n", u"t"); },
         rc::BadData},
        {"alive without device", [](auto& r) { r.deviceId.Destroy(); },
         [](auto& a) {
             OrnWideString reply;
             return a.SendAlive(reply);
         },
         rc::BadData},
        {"actions without account", [](auto& r) { r.accountId.Destroy(); },
         [](auto& a) { return a.CancelAppActions(u"local", u"a", u"[]"); }, rc::BadData},
        {"app invitation without hardware id", [](auto& r) { r.hardwareId.Destroy(); },
         [](auto& a) { return a.AcceptAppInvitation(u"t", Device()); }, rc::BadData},
        {"token with a quote", [](auto& r) { Set(r.adminToken, u"a\"b"); },
         [](auto& a) { return a.RemoveDevice(u"x"); }, rc::BadData},
        {"token with a line break", [](auto& r) { Set(r.userToken, u"a\r\nX: y"); },
         [](auto& a) { return a.UnlinkDevice(); }, rc::BadData},
        {"bearer with a control character", [](auto& r) { Set(r.bearer, u"a\x7f"); },
         [](auto& a) { return a.Authenticate(); }, rc::BadData},
        {"invitation token with a quote", [](auto&) {},
         [](auto& a) { return a.AcceptInvitation(u"t\"", Device()); }, rc::BadData},
        {"actions that are not JSON", [](auto&) {},
         [](auto& a) { return a.RemoveAppActions(u"local", u"a", u"[1],\"x\":2"); }, rc::BadData},
        {"start without app text", [](auto&) {},
         [](auto& a) { return a.StartAppActions(u"a", u"[1]", nullptr); }, rc::BadData},
        {"device object without members", [](auto& r) { r.accountId.Destroy(); },
         [](auto& a) { return a.CreateQev(Wide(u"{ }")); }, rc::BadData},
        {"device object that is an array", [](auto& r) { r.accountId.Destroy(); },
         [](auto& a) { return a.CreateQev(Wide(u"[1]")); }, rc::BadData},
    };
    for (const Guarded& c : cases) {
        Link();
        c.prepare(m_record);
        EXPECT_EQ(c.call(*m_api), c.expected) << c.what;
    }
    // Checked once for all rows: a single request from any of them would show here.
    EXPECT_TRUE(m_cloud.Requests().empty());
}

// GetQev takes either token and prefers the admin's, as the route table shows with both present.
// Only without that one does the user token go out.
TEST_F(CloudApiTest, AdminOrUserFallsBackToTheUserToken)
{
    m_record.adminToken.Destroy();
    OrnWideString reply;
    ASSERT_EQ(m_api->GetQev(reply, false), rc::Ok);
    const auto requests = m_cloud.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].authorization, kUserAuth);
}

// The bearer is removed as well, so a request could not be authorised. Success without one shows
// that the existing account id ends the call before the bearer is looked at.
TEST_F(CloudApiTest, CreateQevWithAnAccountSendsNothing)
{
    m_record.bearer.Destroy();
    EXPECT_EQ(m_api->CreateQev(Device()), rc::Ok);
    EXPECT_TRUE(m_cloud.Requests().empty());
    EXPECT_EQ(Text(m_record.accountId), u"acc/1");
}

// With a hardware id the call sends a JSON object that holds it. Without one it still goes out,
// and the body changes to plain text of length zero while the reply is read as usual.
TEST_F(CloudApiTest, AliveWithoutHardwareIdSendsAnEmptyPlainBody)
{
    m_record.hardwareId.Destroy();
    m_cloud.Queue(200, "12");
    OrnWideString reply;
    ASSERT_EQ(m_api->SendAlive(reply), rc::Ok);
    EXPECT_EQ(Text(reply), u"12");
    const auto requests = m_cloud.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].problem, "");
    EXPECT_EQ(requests[0].contentType, kPlain);
    EXPECT_EQ(requests[0].contentLength, "0");
}

// Walks through three outcomes: nothing to send, an exchange without an answer, and a status that
// the observer rejects. Only the second clears anything in the record.
TEST_F(CloudApiTest, LogoutClearsTheAccountCredentialsEvenOffline)
{
    // Without an admin token nothing is sent; the answer says whether the
    // user link is complete.
    m_record.adminToken.Destroy();
    EXPECT_EQ(m_api->Logout(), rc::Ok);
    m_record.userToken.Destroy();
    EXPECT_EQ(m_api->Logout(), cloudrc::Unauthorized);
    EXPECT_TRUE(m_cloud.Requests().empty());

    // An exchange that gets no answer counts as status 200.
    Link();
    m_cloud.Queue(200, "-", 0, true);
    m_observer.statusCalls.clear();
    EXPECT_EQ(m_api->Logout(), rc::Ok);
    // The bearer and the admin token go. The user token and both ids stay, so the routes that run
    // on the user token still have what they need.
    EXPECT_TRUE(m_record.bearer.IsEmpty());
    EXPECT_TRUE(m_record.adminToken.IsEmpty());
    EXPECT_EQ(Text(m_record.userToken), u"usr-tok");
    EXPECT_EQ(Text(m_record.accountId), u"acc/1");
    EXPECT_EQ(Text(m_record.deviceId), u"dev 1");
    ASSERT_EQ(m_observer.statusCalls.size(), 1u);
    // The observer is told of a success although no answer came, while the same lost exchange on
    // SendAlive is a network failure and gives no status report.
    EXPECT_EQ(m_observer.statusCalls[0].code, rc::Ok);

    // A status verdict that fails keeps everything.
    Link();
    // The credentials may be cleared only once the verdict is known. Since a failed log-out keeps
    // them, the caller can try again with the same tokens.
    m_cloud.Queue(401, "");
    m_observer.answer = cloudrc::Unauthorized;
    EXPECT_EQ(m_api->Logout(), cloudrc::Unauthorized);
    EXPECT_EQ(Text(m_record.adminToken), u"adm-tok");
    EXPECT_EQ(Text(m_record.bearer), u"bear");
}

// The HTTP client is null in both cases and the record only in the first. A construction that
// fails also leaves the record's base URL unset.
TEST(CloudApiConstruction, NeedsRecordHttpClientAndObserver)
{
    CQCloudCredentials record;
    RecordingObserver observer;
    EXPECT_EQ(CQCloudApiClient(nullptr, nullptr, &observer, nullptr).Status(), rc::BadArgument);
    EXPECT_EQ(CQCloudApiClient(&record, nullptr, &observer, nullptr).Status(), rc::BadArgument);
    EXPECT_TRUE(record.baseUrl.IsEmpty());
}

TEST(CloudApiConstruction, BaseUrlIsTheProductionOriginOrItsSetting)
{
    CloudMachine machine;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with the scheme.
    EXPECT_EQ(CQCloudApiClient::ProductionBaseUrl().rfind(u"https://", 0), 0u);
    // Paths are appended with a slash of their own, so one at the end of the origin would be
    // doubled.
    EXPECT_NE(CQCloudApiClient::ProductionBaseUrl().back(), u'/');
    OrnBasWinRegistryHandle settings(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(settings.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
    ASSERT_EQ(settings.SetStringValue(u"https://127.0.0.1:9", u"CloudProductionUrl", false), 0);
    // The function was already called above, before the setting existed. Seeing the new value now
    // shows that the setting is read at each call and not kept from the first.
    EXPECT_EQ(CQCloudApiClient::ProductionBaseUrl(), u"https://127.0.0.1:9");
}

// Segments against Python's urllib.parse.quote with nothing but the
// unreserved characters kept.
TEST(CloudUrlSegment, EncodesLikeUrllib)
{
    const std::u16string ids[] = {u"abc-._~XYZ09", u"a/b", u"a b?c#d%e", u"gr\u00fc\u00df\u20ac", u"a+b&c=d;e",
                                  u"a.b", u"@:!$'()*,"};
    // One id per line, all sent in a single Python run. The script splits at line breaks, so no id
    // in the list may contain one.
    std::string input;
    for (const auto& id : ids) {
        std::u16string url;
        ASSERT_EQ(CQAppendUrlSegment(url, id), rc::Ok);
        input += orn::utf::Utf16ToUtf8(id) + "\n";
        (void)url;
    }
    // The input ends in a line break, so the split leaves an empty last piece, which [:-1] drops.
    // The script adds the leading slash because the helper puts one before each segment.
    const ToolResult py = RunPython(
        "from urllib.parse import quote\n"
        "for line in data.decode('utf-8').split('\\n')[:-1]:\n"
        "    sys.stdout.write(('/' + quote(line, safe='') + '\\n').encode())\n",
        Bytes(input));
    ASSERT_EQ(py.exitCode, 0);
    std::string expected(py.out.begin(), py.out.end());
    for (const auto& id : ids) {
        std::u16string url;
        ASSERT_EQ(CQAppendUrlSegment(url, id), rc::Ok);
        // Each round compares the first line of Python's output and then cuts it off with its line
        // break, so the ids must be walked in the same order as when the input was built.
        const std::size_t end = expected.find('\n');
        EXPECT_EQ(std::string(url.begin(), url.end()), expected.substr(0, end));
        expected.erase(0, end + 1);
    }
    // A segment of dots alone cannot climb the path.
    for (const auto& [id, out] : {std::pair{u".", u"/%2E"}, std::pair{u"..", u"/%2E%2E"}}) {
        // These two are compared with literals because Python is no model here: quote keeps the
        // dot as unreserved and would return the segment unchanged. A dot next to other
        // characters, as in "a.b" above, does stay.
        std::u16string url;
        ASSERT_EQ(CQAppendUrlSegment(url, id), rc::Ok);
        EXPECT_EQ(url, out);
    }
}

struct ReplyCase {
    const char* what;
    // A plain function pointer, so one loop can run the three readers. They differ in strictness:
    // the account reader refuses a fourth member, while the accept reader ignores an extra one and
    // answers Absent, not BadData, when an id or token is missing.
    OrnCode (*reader)(std::u16string_view, CQCloudCredentials&);
    std::u16string text;
    OrnCode expected;
    std::u16string account, admin, device, user; // the record after the read
};

// A failed read is not rolled back: what was stored before the bad member stays. With the token
// missing the result is BadData, but the account id is already "a". A wrong number of members is
// noticed first, so a third member in an id-and-token reply leaves the record empty. With two
// devices the account's id and token are stored and neither device is.
TEST(CloudReplies, ShapesAreCheckedMemberByMember)
{
    const ReplyCase cases[] = {
        {"id and token", CQReadIdAndTokenReply, u"{\"id\":\"a\",\"token\":\"t\"}", rc::Ok, u"a", u"t", u"", u""},
        {"id and token, third member", CQReadIdAndTokenReply, u"{\"id\":\"a\",\"token\":\"t\",\"x\":1}",
         rc::BadData, u"", u"", u"", u""},
        {"id and token, id a number", CQReadIdAndTokenReply, u"{\"id\":1,\"token\":\"t\"}", rc::BadData, u"", u"",
         u"", u""},
        {"id and token, token missing", CQReadIdAndTokenReply, u"{\"id\":\"a\",\"tok\":\"t\"}", rc::BadData, u"a",
         u"", u"", u""},
        {"id and token, an array", CQReadIdAndTokenReply, u"[\"a\",\"t\"]", rc::BadData, u"", u"", u"", u""},
        {"account", CQReadAccountReply,
         u"{\"id\":\"a\",\"token\":\"t\",\"devices\":[{\"id\":\"d\",\"token\":\"u\",\"name\":\"n\"}]}", rc::Ok,
         u"a", u"t", u"d", u"u"},
        {"account, two devices", CQReadAccountReply,
         u"{\"id\":\"a\",\"token\":\"t\",\"devices\":[{\"id\":\"d\",\"token\":\"u\"},{\"id\":\"e\",\"token\":\"v\"}]}",
         rc::BadData, u"a", u"t", u"", u""},
        {"account, devices an object", CQReadAccountReply,
         u"{\"id\":\"a\",\"token\":\"t\",\"devices\":{\"id\":\"d\",\"token\":\"u\"}}", rc::BadData, u"a", u"t", u"",
         u""},
        {"account, four members", CQReadAccountReply,
         u"{\"id\":\"a\",\"token\":\"t\",\"devices\":[{\"id\":\"d\",\"token\":\"u\"}],\"x\":0}", rc::BadData, u"",
         u"", u"", u""},
        {"accept", CQReadAcceptReply, u"{\"id\":\"a\",\"x\":[],\"devices\":[{\"id\":\"d\",\"token\":\"u\"}]}",
         rc::Ok, u"a", u"", u"d", u"u"},
        {"accept without id", CQReadAcceptReply, u"{\"devices\":[{\"id\":\"d\",\"token\":\"u\"}]}", rc::Absent,
         u"", u"", u"", u""},
        {"accept, device without token", CQReadAcceptReply, u"{\"id\":\"a\",\"devices\":[{\"id\":\"d\"}]}",
         rc::Absent, u"a", u"", u"d", u""},
        {"accept, id a number", CQReadAcceptReply, u"{\"id\":5,\"devices\":[]}", rc::BadData, u"", u"", u"", u""},
        {"accept, not JSON", CQReadAcceptReply, u"{\"id\":", OrnCodeFromHex(0xE0010045), u"", u"", u"", u""},
    };
    for (const ReplyCase& c : cases) {
        // A new record for each row, since values stored by a failed read would otherwise show up
        // in the next one.
        CQCloudCredentials record;
        EXPECT_EQ(c.reader(c.text, record), c.expected) << c.what;
        EXPECT_EQ(Text(record.accountId), c.account) << c.what;
        EXPECT_EQ(Text(record.adminToken), c.admin) << c.what;
        EXPECT_EQ(Text(record.deviceId), c.device) << c.what;
        EXPECT_EQ(Text(record.userToken), c.user) << c.what;
    }
}

// The tests of the replies rely on this: they clear the record and go on calling the cloud, which
// needs the base URL, and CreateQev, which sends the hardware id.
TEST(CloudCredentials, ClearKeepsBaseUrlAndHardwareId)
{
    CQCloudCredentials record;
    for (OrnWideString* f : {&record.bearer, &record.adminToken, &record.userToken, &record.accountId,
                             &record.deviceId, &record.baseUrl, &record.hardwareId}) {
        Set(*f, u"value");
    }
    EXPECT_TRUE(record.HasAdminToken());
    record.Clear();
    for (OrnWideString* f : {&record.bearer, &record.adminToken, &record.userToken, &record.accountId,
                             &record.deviceId}) {
        EXPECT_TRUE(f->IsEmpty());
    }
    EXPECT_EQ(Text(record.baseUrl), u"value");
    EXPECT_EQ(Text(record.hardwareId), u"value");
    // A string holding only its terminator counts as empty.
    OrnWideString terminatorOnly;
    // The length is zero although the string has been given storage, so HasAdminToken must go by
    // the length and not by whether there is a buffer. Otherwise an empty token would count as a
    // link.
    ASSERT_EQ(terminatorOnly.SetLength(0), rc::Ok);
    record.adminToken = std::move(terminatorOnly);
    EXPECT_FALSE(record.HasAdminToken());
}

} // namespace
