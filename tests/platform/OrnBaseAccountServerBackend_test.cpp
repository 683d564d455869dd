/*
 * Checks account sign-in from the reply parser up to the whole service. The first tests feed
 * ReadReply and the flat JSON reader with literal text. The fixture then runs the account service
 * against a loopback HTTPS server, whose address it passes through the registry settings, so a
 * login travels from service to back end to server and the granted secret ends up in the machine
 * hive. Requests recorded by the server show what was sent, and a simulated restart shows what was
 * kept. The server must be started before its address is written.
 */
#include "platform/framework/base/OrnBaseAccountRecord.h"
#include "platform/framework/base/OrnBaseAccountServerBackend.h"
#include "platform/framework/base/OrnBaseAccountService.h"
#include "platform/framework/base/OrnBaseCodes.h"
#include "platform/framework/base/OrnBaseFlatJson.h"
#include "platform/framework/netcli/IOrnNetClient.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "tests/cloud/TestCloud.h"
#include "tests/platform/FwTestTools.h"
#include "tests/platform/OrnBaseTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

using ornbasetest::TextOut;

// The server sends such codes as text, for example "0xE001F97E" in a "code" member, and ReadReply
// turns them into the matching FwCode.
constexpr FwCode kWrongPassword = fwrc::Hex(0xE001F97E);
constexpr FwCode kNameTaken = fwrc::Hex(0xE001F93D);
constexpr FwCode kUnknownToken = fwrc::Hex(0xE001F97D);

TEST(OrnBaseAccountServerBackendReply, ReadsGrantsAndRefusals)
{
    // 4096 characters is the longest secret accepted; the case with one more "c", 4097 in all,
    // must fail as BadData.
    const std::string secret4096(4096, 'c');
    struct Case {
        const char* what;
        std::uint16_t status;
        std::string body;
        FwCode code;
        std::u16string secret;
        bool invitation;
    } const cases[] = {
        {"a credential", 200, R"({"credential":"cred-1"})", fwrc::Ok, u"cred-1", false},
        {"an invitation", 200, R"( { "invitation" : "inv-\u00e9" } )", fwrc::Ok, u"inv-\u00e9", true},
        {"the longest secret", 200, "{\"credential\":\"" + secret4096 + "\"}", fwrc::Ok,
         std::u16string(4096, u'c'), false},
        {"a secret too long", 200, "{\"credential\":\"" + secret4096 + "c\"}", fwrc::BadData, u"", false},
        {"both", 200, R"({"credential":"a","invitation":"b"})", fwrc::BadData, u"", false},
        {"neither", 200, R"({"other":"a"})", fwrc::BadData, u"", false},
        {"an empty secret", 200, R"({"credential":""})", fwrc::BadData, u"", false},
        {"a number as secret", 200, R"({"credential":12})", fwrc::BadData, u"", false},
        {"a line break in the secret", 200, R"({"credential":"a\nb"})", fwrc::BadData, u"", false},
        {"no body", 200, "", fwrc::BadData, u"", false},
        {"not JSON", 200, "credential=a", fwrc::BadData, u"", false},
        {"the server's code", 401, R"({"code":"0xE001F97E"})", kWrongPassword, u"", false},
        {"a code outside the server's range", 401, R"({"code":"0xE0010002"})", fwrc::BadData, u"", false},
        {"a code as a number", 401, R"({"code":3758160254})", fwrc::BadData, u"", false},
        {"a refusal without a body", 500, "", fwrc::BadData, u"", false},
        {"a redirect", 302, R"({"credential":"cred-1"})", fwrc::BadData, u"", false},
    };
    for (const Case& c : cases) {
        // A new grant for each case, so an earlier secret cannot leak into a later check. Failing
        // cases must leave it empty and not marked as an invitation.
        OrnBaseAccountGrant grant;
        EXPECT_EQ(OrnBaseAccountServerBackend::ReadReply(c.status, c.body, &grant), c.code) << c.what;
        EXPECT_EQ(grant.secret, c.secret) << c.what;
        EXPECT_EQ(grant.invitation, c.invitation) << c.what;
    }
    // A sign-out expects no grant: any success is one, a refusal is not.
    EXPECT_EQ(OrnBaseAccountServerBackend::ReadReply(204, "", nullptr), fwrc::Ok);
    // With no grant to fill, the server's refusal code is still read from the body.
    EXPECT_EQ(OrnBaseAccountServerBackend::ReadReply(401, R"({"code":"0xE001F97D"})", nullptr), kUnknownToken);
}

TEST(OrnBaseFlatJson, ReadsFlatObjectsAndRefusesTheRest)
{
    std::map<std::string, ornbase::FlatJsonValue> m;
    ASSERT_EQ(ornbase::FlatJsonParse(R"({"a":"x\"\\\/\t","b":true,"c":-12,"d":"\ud83d\ude00"})", m), fwrc::Ok);
    EXPECT_EQ(m["a"].text, "x\"\\/\t");
    EXPECT_TRUE(m["b"].kind == ornbase::FlatJsonValue::Boolean && m["b"].flag);
    EXPECT_EQ(m["c"].text, "-12");
    EXPECT_EQ(m["d"].text, "\xF0\x9F\x98\x80");
    ASSERT_EQ(ornbase::FlatJsonParse(" {} ", m), fwrc::Ok);
    // The map held four members from the parse before, so a parse replaces its content and does
    // not add to it.
    EXPECT_TRUE(m.empty());

    // Covers nesting, a repeated name, text after the object, half a surrogate pair, a raw control
    // character, cut-off UTF-8, a leading zero, a fraction and a trailing comma, among others.
    // Each must be refused as a whole, not read in part.
    const char* bad[] = {
        "",                      "{",
        R"({"a":{"b":"c"}})",    R"({"a":["b"]})",
        R"({"a":"1","a":"2"})",  R"({"a":"1"} x)",
        R"({"a":"\ud83d"})",     "{\"a\":\"\x01\"}",
        "{\"a\":\"\xC3\"}",      R"({"a":01})",
        R"({"a":1.5})",          R"({"a":"1",})",
        R"({"a":nul})",          R"({"a":"\x"})",
        R"({"a":"\u12"})",       R"(["a"])",
    };
    for (const char* text : bad) {
        // Plants a member so that the emptiness check proves the failing parse cleared the map.
        m["kept"] = {};
        EXPECT_EQ(ornbase::FlatJsonParse(text, m), fwrc::BadData) << text;
        EXPECT_TRUE(m.empty()) << text;
    }
    // The value alone is as long as the limit, and the wrapping {"a":" and "} adds 8 bytes, so the
    // whole text is over it.
    EXPECT_EQ(ornbase::FlatJsonParse("{\"a\":\"" + std::string(ornbase::kFlatJsonMaxBytes, 'x') + "\"}", m),
              fwrc::BadData);
    std::string many = "{";
    // The <= gives one member more than the limit. The names k0, k1 and so on differ, so the
    // refusal cannot come from a repeated name.
    for (std::size_t i = 0; i <= ornbase::kFlatJsonMaxMembers; ++i) {
        many += (i != 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    }
    EXPECT_EQ(ornbase::FlatJsonParse(many + "}", m), fwrc::BadData);

    // What the writer quotes, the reader reads back unchanged.
    const std::string tricky = "q\"b\\s/\x01\x1f\x7f \xC3\xA9\xF0\x9F\x98\x80";
    std::string quoted = "{\"k\":";
    // FlatJsonQuote appends to its output: the {"k": already in the string stays and only the
    // closing brace is added later.
    ASSERT_TRUE(ornbase::FlatJsonQuote(tricky, quoted));
    ASSERT_EQ(ornbase::FlatJsonParse(quoted + "}", m), fwrc::Ok) << quoted;
    EXPECT_EQ(m["k"].text, tricky);
    std::string ignored;
    // A lone lead byte is not valid UTF-8, so the writer refuses it, just as the reader does
    // above.
    EXPECT_FALSE(ornbase::FlatJsonQuote("\xC3", ignored));
}

// The account service with its built-in back end against the loopback
// account server of the test cloud.
class OrnBaseAccountServer : public ::testing::Test {
protected:
    // The order counts: the server runs before its address is asked for, and the address is stored
    // before a test logs in. The slash added to the address sets up the later check that base and
    // route are joined by a single one.
    void SetUp() override
    {
        ASSERT_TRUE(m_cloud.Start());
        m_cloud.AddUser("ann", "pw-Ann");
        SetUrl(m_cloud.BaseUrl() + u"/");
        OrnBaseAccountService::SetBackend(nullptr);
        ASSERT_EQ(OrnBaseAccountService::Create(m_account.Out()), fwrc::Ok);
    }
    void TearDown() override
    {
        // Drops the service's state, so the next test does not start with this one's login.
        OrnBaseAccountService::ForgetForTesting();
        m_cloud.Stop();
    }
    // Some tests call this again after the service was created and expect the next login to use
    // the new address, so the service must not hold on to the one it started with.
    static void SetUrl(const std::u16string& url)
    {
        OrnBasWinRegistryHandle settings(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(settings.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
        ASSERT_EQ(settings.SetStringValue(url, u"AccountServerUrl", false), 0);
    }
    std::uint32_t State()
    {
        std::uint32_t state = 9;
        EXPECT_EQ(m_account->GetLoginState(&state), fwrc::Ok);
        return state;
    }
    std::u16string Credential()
    {
        TextOut text;
        return m_account->GetCredential(&text) == fwrc::Ok ? text.text : u"<none>";
    }
    // A new process of the service on the same machine.
    void Restart()
    {
        // The state in memory is forgotten before the new service is created, so whatever it
        // reports afterwards has to come from the hive.
        OrnBaseAccountService::ForgetForTesting();
        m_account.Reset();
        ASSERT_EQ(OrnBaseAccountService::Create(m_account.Out()), fwrc::Ok);
    }

    // Members are destroyed in reverse order: the service goes first, then the server, and the
    // machine with its hive last.
    CloudMachine m_machine;
    TestCloud m_cloud;
    ornbasetest::Ref<IOrnBaseAccountService> m_account;
};

TEST_F(OrnBaseAccountServer, LogsInAndOutWithTheServerAndSendsSecretsOnlyInBodies)
{
    ASSERT_EQ(m_account->Login(u"ann", u"pw-Ann", 30000), fwrc::Ok);
    EXPECT_EQ(State(), ornbase::kLoginStateLoggedIn);
    EXPECT_EQ(Credential(), u"cred-1");
    ASSERT_EQ(m_account->Logout(), fwrc::Ok);
    EXPECT_EQ(State(), ornbase::kLoginStateLoggedOut);

    const auto requests = m_cloud.Requests();
    // One request for the login and one for the log-out; reading the state and the credential in
    // between sends nothing.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].route, "SignIn");
    // An empty problem means that the test server found nothing wrong with the request.
    EXPECT_EQ(requests[0].problem, "");
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/account/signin") << "one slash between the base and the route";
    EXPECT_EQ(requests[0].accept, "application/json");
    EXPECT_EQ(requests[0].contentType, "application/json; charset=utf-8");
    // Neither the password nor the credential may travel in a header.
    EXPECT_EQ(requests[0].authorization, TestCloud::kAbsent);
    EXPECT_EQ(requests[0].json, R"({"name":"ann","password":"pw-Ann"})");
    EXPECT_EQ(requests[1].route, "SignOut");
    // The log-out names the credential that the login was granted, so the server knows which one
    // to drop.
    EXPECT_EQ(requests[1].json, R"({"credential":"cred-1"})");
}

// The test cloud's /auth, asked with curl (a client nobody here wrote):
// the status it answers a bearer credential.
int AuthStatus(TestCloud& cloud, const std::string& bearer)
{
    const std::u16string base = cloud.BaseUrl();
    const std::string url(base.begin(), base.end());
    std::string out;
    // The body goes to /dev/null and only the status is printed. The certificate given to --cacert
    // lets curl accept the test server without turning its checks off.
    fwtest::Run("curl -s -o /dev/null -w '%{http_code}' --cacert " +
                    fwtest::Quote(TestCloudCertificates::Get().Cert("trusted")) +
                    " -H 'Accept: application/vnd.orn.qev-v1.3+json; charset=utf-8'"
                    " -H 'Content-Type: text/vnd.orn.qev-v1.3+plain; charset=utf-8'"
                    " -H 'Authorization: QevAuth bearer=\"" + bearer + "\"' -d x " + url + "/auth",
                &out);
    // With no reply curl prints 000, which becomes 0 and matches none of the expected statuses.
    return std::atoi(out.c_str());
}

TEST_F(OrnBaseAccountServer, TheTestCloudAcceptsTheCredentialsItsAccountServerHolds)
{
    EXPECT_EQ(AuthStatus(m_cloud, "bear"), 200) << "before any grant every bearer passes";
    ASSERT_EQ(m_account->Login(u"ann", u"pw-Ann", 30000), fwrc::Ok);
    EXPECT_EQ(AuthStatus(m_cloud, "cred-1"), 200);
    // The same bearer passed before the login: from the first grant on, the server checks bearers
    // against the credentials it holds.
    EXPECT_EQ(AuthStatus(m_cloud, "bear"), 401);
    ASSERT_EQ(m_account->Logout(), fwrc::Ok);
    EXPECT_EQ(AuthStatus(m_cloud, "cred-1"), 401) << "signed out";
    const auto requests = m_cloud.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().problem, "credential");
}

TEST_F(OrnBaseAccountServer, PassesTheServersRefusalsOnAndStaysLoggedOut)
{
    // A wrong password and an unknown name give the same code, so the reply does not tell whether
    // a name exists.
    EXPECT_EQ(m_account->Login(u"ann", u"wrong", 30000), kWrongPassword);
    EXPECT_EQ(m_account->Login(u"bob", u"pw-Ann", 30000), kWrongPassword);
    EXPECT_EQ(m_account->Register(u"ann", u"other", u"", 30000), kNameTaken);
    EXPECT_EQ(m_account->LoginWithToken(u"never-issued", 30000), kUnknownToken);
    EXPECT_EQ(State(), ornbase::kLoginStateLoggedOut);

    // Text that needs escaping arrives as it was typed.
    ASSERT_EQ(m_account->Register(u"b\"o\\b \u00e9", u"p\nw", u"t", 30000), fwrc::Ok);
    EXPECT_EQ(State(), ornbase::kLoginStateRegistered);
    EXPECT_EQ(m_cloud.Requests().back().json, "{\"name\":\"b\\\"o\\\\b \xC3\xA9\",\"password\":\"p\\nw\",\"third\":\"t\"}");
    // Goes from registered straight to invited, with no log-out in between.
    ASSERT_EQ(m_account->LoginWithToken(u"inv-7", 30000), fwrc::Ok);
    EXPECT_EQ(State(), ornbase::kLoginStateInvited);
    TextOut token;
    ASSERT_EQ(m_account->GetInvitationToken(&token), fwrc::Ok);
    EXPECT_EQ(token.text, u"inv-7");
}

TEST_F(OrnBaseAccountServer, RefusesWhatTheNetworkRulesRefuse)
{
    // A reply of the wrong kind, cut short, or above the protocol's size.
    m_cloud.Queue(302, R"({"credential":"cred-x"})");
    // The redirect carries a well-formed credential, and it must still not be taken.
    EXPECT_EQ(m_account->Login(u"ann", u"pw-Ann", 30000), fwrc::BadData);
    m_cloud.QueueLarge(200, 100000);
    EXPECT_EQ(m_account->Login(u"ann", u"pw-Ann", 30000), fwrc::BadData);
    m_cloud.Queue(200, "-", 0, true);
    // The server drops the connection here, and that is reported as a network error and not as bad
    // data.
    EXPECT_EQ(m_account->Login(u"ann", u"pw-Ann", 30000), netrc::ConnectionClosed);
    m_cloud.Queue(200, "-", 1000);
    // The reply is held back for 1000 ms while the login allows 200 ms, so the time limit must
    // win.
    EXPECT_EQ(m_account->Login(u"ann", u"pw-Ann", 200), netrc::TimedOut);
    EXPECT_EQ(State(), ornbase::kLoginStateLoggedOut);

    // Never in the clear.
    const std::size_t before = m_cloud.Requests().size();
    std::u16string plain = m_cloud.BaseUrl();
    // Replaces the five letters of "https" with "http" and keeps the rest, so the server, port and
    // path stay the same and only the scheme can cause the refusal.
    plain.replace(0, 5, u"http");
    SetUrl(plain);
    EXPECT_EQ(m_account->Login(u"ann", u"pw-Ann", 30000), netrc::UrlRefused);
    // The unchanged count proves that the login was refused before anything was sent.
    EXPECT_EQ(m_cloud.Requests().size(), before);

    // A server whose certificate the machine does not trust.
    TestCloud stranger;
    ASSERT_TRUE(stranger.Start(true));
    // The account exists on this server too, so the login could only fail because of the
    // certificate.
    stranger.AddUser("ann", "pw-Ann");
    SetUrl(stranger.BaseUrl());
    const FwCode rc = m_account->Login(u"ann", u"pw-Ann", 30000);
    // Either code will do, since a rejected certificate may be reported as such or as a failed
    // handshake.
    EXPECT_TRUE(rc == netrc::CertificateInvalid || rc == netrc::TlsFailed) << std::hex << rc;
    EXPECT_EQ(State(), ornbase::kLoginStateLoggedOut);
    stranger.Stop();
}

TEST_F(OrnBaseAccountServer, ALogInOutlivesARestartInTheMachineHiveOnly)
{
    ASSERT_EQ(m_account->Login(u"ann", u"pw-Ann", 30000), fwrc::Ok);
    Restart();
    EXPECT_EQ(State(), ornbase::kLoginStateLoggedIn);
    EXPECT_EQ(Credential(), u"cred-1");

    // The secret is in the machine hive, whose file only its owner reads;
    // no other file of the machine holds it, and none holds the password.
    const std::string hive = m_machine.Root() + "/registry/machine.db";
    struct stat st {};
    ASSERT_EQ(::stat(hive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> holders;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_machine.Root())) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const auto bytes = fwtest::ReadFile(entry.path().string());
        const std::string text(bytes.begin(), bytes.end());
        // The secret as UTF-16, low byte first: 6 characters make 12 bytes. The length is passed
        // because the text contains zeros, and the literal is split because \01 would be read as a
        // single octal escape.
        const std::string wide("c\0r\0e\0d\0-\0" "1\0", 12);
        EXPECT_EQ(text.find("pw-Ann"), std::string::npos) << entry.path();
        if (text.find(wide) != std::string::npos || text.find("cred-1") != std::string::npos) {
            holders.push_back(entry.path().filename().string());
        }
    }
    for (const auto& name : holders) {
        // Matching the start of the name also lets through the side files SQLite keeps next to a
        // database, such as machine.db-wal.
        EXPECT_EQ(name.rfind("machine.db", 0), 0u) << name;
    }
    // Without this check the loop above would pass even if the search had found the secret
    // nowhere.
    EXPECT_FALSE(holders.empty());

    // A log-out is kept as well.
    ASSERT_EQ(m_account->Logout(), fwrc::Ok);
    Restart();
    EXPECT_EQ(State(), ornbase::kLoginStateLoggedOut);
    EXPECT_EQ(Credential(), u"<none>");
}

TEST_F(OrnBaseAccountServer, AMalformedRecordLoadsAsLoggedOut)
{
    ASSERT_EQ(m_account->Login(u"ann", u"pw-Ann", 30000), fwrc::Ok);
    OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
    // The login has just saved a record, so the key must exist. The handle stays open and is used
    // to spoil the record in each case.
    ASSERT_EQ(key.OpenKeyIfExists(OrnBaseAccountRecord::kKeyPath), 0);
    const std::u16string name = OrnBaseAccountRecord::kValueName;
    // Writes a raw record. The cases use four bytes of state, low byte first, followed by the
    // secret in two-byte units. "\1\0\0\0a\0b" is 7 bytes, which leaves 3 for the secret, an odd
    // number; 2 * 4097 bytes are 4097 units, one above the limit.
    auto bytes = [&](std::string b) { EXPECT_EQ(key.SetBinaryValue(b.data(), b.size(), name), 0); };
    struct Case {
        const char* what;
        std::function<void()> spoil;
    } const cases[] = {
        {"no value", [&] { EXPECT_EQ(key.DeleteValue(name), 0); }},
        {"a state without a secret", [&] { bytes(std::string("\1\0\0\0", 4)); }},
        {"an odd secret", [&] { bytes(std::string("\1\0\0\0a\0b", 7)); }},
        {"an unknown state", [&] { bytes(std::string("\7\0\0\0a\0", 6)); }},
        {"the logged-out state", [&] { bytes(std::string("\3\0\0\0a\0", 6)); }},
        {"a secret too long", [&] { bytes(std::string("\1\0\0\0", 4) + std::string(2 * 4097, 'a')); }},
        {"a number", [&] { EXPECT_EQ(key.SetDWordValue(1, name, false), 0); }},
    };
    for (const Case& c : cases) {
        // Starts each case from a valid record, so that only its own damage can cause the
        // logged-out state.
        ASSERT_EQ(OrnBaseAccountRecord::Save(ornbase::kLoginStateLoggedIn, u"cred-1"), fwrc::Ok);
        c.spoil();
        // The damage happens behind the service's back, so a restart is needed to make it load the
        // record.
        Restart();
        EXPECT_EQ(State(), ornbase::kLoginStateLoggedOut) << c.what;
        EXPECT_EQ(Credential(), u"<none>") << c.what;
    }
    // The longest secret and every state that holds one load as saved.
    for (const std::uint32_t state : {ornbase::kLoginStateRegistered, ornbase::kLoginStateInvited}) {
        // Exactly at the limit of 4096, the counterpart of the 4097 units refused above.
        const std::u16string secret(4096, u's');
        ASSERT_EQ(OrnBaseAccountRecord::Save(state, secret), fwrc::Ok);
        Restart();
        EXPECT_EQ(State(), state);
        TextOut text;
        // The state decides which call returns the secret: GetInvitationToken when invited,
        // GetCredential when registered.
        EXPECT_EQ(state == ornbase::kLoginStateInvited ? m_account->GetInvitationToken(&text)
                                                       : m_account->GetCredential(&text),
                  fwrc::Ok);
        EXPECT_EQ(text.text, secret);
    }
}

} // namespace
