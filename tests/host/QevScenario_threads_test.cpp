// The whole system across processes: qevhost with the real module and
// qevctl as the peers on the host channel; with the loopback test cloud as
// the cloud and the account server.
#include "platform/framework/base/OrnBaseAccountService.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "tests/cloud/TestCloud.h"
#include "tests/common/TempDir.h"
#include "tests/host/HostTestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef QEV_MODULE_PATH
namespace {

constexpr char kPassword[] = "s3cret-Passw0rd";
constexpr char kUser[] = "ann@example.org";

struct CtlRun {
    int exit = -1;
    std::string out;
};

CtlRun Ctl(const std::vector<std::string>& args, const std::vector<std::string>& env,
           const char* program = QEVCTL_PATH)
{
    HostTestProcess ctl;
    CtlRun run;
    if (ctl.Start(program, args, env)) {
        run.exit = ctl.Wait();
        run.out = ctl.Stdout() + ctl.Stderr();
    }
    return run;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    std::ostringstream text;
    text << f.rdbuf();
    return text.str();
}

// UTF-16LE hex of an ASCII text, as qevctl prints byte blocks.
std::string WideHex(const std::string& text)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += "00";
    }
    return out;
}

class QevScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every plug-in logger at trace level.
        const std::string logFolder = m_root.Path() + "/drive_c/ProgramData/Orn/log/qev1";
        std::filesystem::create_directories(logFolder);
        std::ofstream(logFolder + "/qsvcplglog.cfg") << "[QEV.QSVC.PLG]\nthreshold = 0\nfile = qsvcplg.log\n"
                                                        "[QEV.SVC.QMSGDISP]\nthreshold = 0\nfile = qsvcplg.log\n"
                                                        "[QEV.HTTP]\nthreshold = 0\nfile = qsvcplg.log\n";
        m_env = {"QEV_MACHINE_ROOT=" + m_root.Path()};
    }
    void StartHost(HostTestProcess& host)
    {
        ASSERT_TRUE(host.Start(QEVHOST_PATH, {}, m_env));
        ASSERT_TRUE(host.WaitForOutput("the plug-in is running")) << host.Stdout() << host.Stderr();
    }
    void StopHost(HostTestProcess& host)
    {
        ASSERT_TRUE(host.Signal(SIGTERM));
        EXPECT_EQ(host.Wait(), 0) << host.Stdout() << host.Stderr();
        EXPECT_NE(host.Stdout().find("stopped; the module is unloaded"), std::string::npos) << host.Stdout();
    }
    std::string Log() const
    {
        return ReadFile(m_root.Path() +
                        "/drive_c/Windows/System32/config/systemprofile/AppData/Local/Orn/log/qev1/qsvcplg.log");
    }

    // A peer of another user is refused by the broker itself: the folders
    // and the socket are opened to everyone so only its check stands.
    void ExpectStrangerRefused(const std::vector<std::string>& request)
    {
        if (::geteuid() != 0) {
            return;
        }
        for (const char* sub : {"", "/run", "/run/msgdisp"}) {
            ASSERT_EQ(::chmod((m_root.Path() + sub).c_str(), 0755), 0);
        }
        ASSERT_EQ(::chmod((m_root.Path() + "/run/msgdisp/broker.sock").c_str(), 0777), 0);
        std::vector<std::string> env = m_env;
        env.push_back("ASAN_OPTIONS=detect_leaks=0"); // the leak checker cannot trace a process of another user
        std::vector<std::string> args{"--reuid", "65534", "--regid", "65534", "--clear-groups", QEVCTL_PATH, "request"};
        args.insert(args.end(), request.begin(), request.end());
        const CtlRun stranger = Ctl(args, env, "/usr/bin/setpriv");
        EXPECT_EQ(stranger.exit, 1) << stranger.out;
        EXPECT_NE(stranger.out.find("0xE0070005"), std::string::npos) << stranger.out;
    }

    TempDir m_root;
    std::vector<std::string> m_env;
};

// Without an account server the framework refuses every log-in
// (0xE0010054); the log-in request still travels the whole way and its
// password must reach no log record.
TEST_F(QevScenario, ServesPeersFollowsCampaignsRunsAScriptedInstallAndRestartsOnTheSameDocument)
{
    HostTestProcess host;
    StartHost(host);

    // The local device id, kept in the document.
    const CtlRun id = Ctl({"request", "12404"}, m_env);
    ASSERT_EQ(id.exit, 0) << id.out;
    const auto idAt = id.out.find("text=\"");
    ASSERT_NE(idAt, std::string::npos) << id.out;
    const std::string deviceId = id.out.substr(idAt, id.out.find('"', idAt + 6) - idAt);

    ExpectStrangerRefused({"12207"});

    const CtlRun login = Ctl({"request", "12407", kUser, kPassword}, m_env);
    EXPECT_EQ(login.exit, 0) << login.out;
    EXPECT_NE(login.out.find("result 0xE0010054"), std::string::npos) << login.out;

    // A campaigns document delivered by the framework: peer 100 hears 11301.
    HostTestProcess listener;
    ASSERT_TRUE(listener.Start(QEVCTL_PATH, {"listen", "100"}, m_env));
    ASSERT_TRUE(listener.WaitForOutput("listening")) << listener.Stdout() << listener.Stderr();
    const std::string folder = m_root.Path() + "/framework/ravoredurer";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/campaigns.json.tmp")
        << R"({"version": "1", "campaigns": [{"id": "c1", "application": "qev", "target": {"name": "banner"},)"
           R"( "constraints": {}, "group": {"priority": 400, "targets": []}}]})";
    std::filesystem::rename(folder + "/campaigns.json.tmp", folder + "/campaigns.json");
    EXPECT_TRUE(listener.WaitForOutput("11301", std::chrono::seconds(20))) << listener.Stdout();
    listener.Signal(SIGTERM);
    listener.Wait();

    // A scripted install: the installer's script file drives the
    // framework's install runner; the installer registers its endpoint
    // (12204) and posts its text (12417), which starts the install, and the
    // runner's progress reaches the document as the installer's setup record.
    std::ofstream(folder + "/install-script.txt") << "started scripted-app run1\n"
                                                     "progress scripted-app run1 1 4\n"
                                                     "progress scripted-app run1 3 4\n"
                                                     "completed scripted-app run1 0\n";
    const CtlRun before = Ctl({"request", "12401"}, m_env);
    EXPECT_EQ(before.out.find(WideHex("scripted-app")), std::string::npos);
    const CtlRun endpoint = Ctl({"request", "12204", "installer"}, m_env);
    EXPECT_NE(endpoint.out.find("result 0x00000000"), std::string::npos) << endpoint.out;
    const CtlRun install = Ctl({"request", "12417", "local", "installer", "install"}, m_env);
    EXPECT_NE(install.out.find("result 0x00000000"), std::string::npos) << install.out;
    const CtlRun after = Ctl({"request", "12401"}, m_env);
    const auto app = after.out.find(WideHex("scripted-app"));
    ASSERT_NE(app, std::string::npos) << after.out.substr(0, 400);
    // The last progress (3 of 4) is the record's value: "75" shortly after
    // the name "progress" of the same record.
    const auto progress = after.out.find(WideHex("progress"), app);
    ASSERT_NE(progress, std::string::npos);
    const auto value = after.out.find(WideHex("75"), progress);
    EXPECT_LT(value - progress, 200u) << after.out.substr(progress, 200);

    EXPECT_EQ(Ctl({"state", "off"}, m_env).exit, 0);
    StopHost(host);

    // The restart finds the same document.
    HostTestProcess again;
    StartHost(again);
    const CtlRun kept = Ctl({"request", "12404"}, m_env);
    EXPECT_NE(kept.out.find(deviceId), std::string::npos) << deviceId << "\n" << kept.out;
    StopHost(again);

    // The whole run at trace level: no password in the log.
    const std::string log = Log();
    EXPECT_GT(log.size(), 0u);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find(WideHex(kPassword)), std::string::npos);
}

// The machine's settings point the cloud and the account server at the
// loopback test cloud, whose account server knows the user.
class QevCloudScenario : public QevScenario {
protected:
    void SetUp() override
    {
        QevScenario::SetUp();
        ASSERT_TRUE(m_cloud.Start());
        m_cloud.AddUser(kUser, kPassword);
        machine::SetMachineRootForTesting(m_root.Path());
        {
            OrnBasWinRegistryHandle settings(HKEY_LOCAL_MACHINE);
            const std::string ca = TestCloudCertificates::Get().Cert("trusted");
            ASSERT_EQ(settings.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
            ASSERT_EQ(settings.SetStringValue(std::u16string(ca.begin(), ca.end()), u"HttpsCaFile", false), 0);
            ASSERT_EQ(settings.SetStringValue(m_cloud.BaseUrl(), u"CloudProductionUrl", false), 0);
            ASSERT_EQ(settings.SetStringValue(m_cloud.BaseUrl(), u"AccountServerUrl", false), 0);
        }
        machine::SetMachineRootForTesting("");
    }
    void TearDown() override { m_cloud.Stop(); }

    // The routes the cloud saw, in order.
    std::vector<std::string> Routes()
    {
        std::vector<std::string> out;
        for (const auto& r : m_cloud.Requests()) {
            out.push_back(r.route + (r.problem.empty() ? "" : "!" + r.problem));
        }
        return out;
    }
    // The log-in the framework's account service keeps on this machine, as
    // a new process of the service finds it.
    std::pair<std::uint32_t, std::u16string> SavedAccount()
    {
        machine::SetMachineRootForTesting(m_root.Path());
        std::pair<std::uint32_t, std::u16string> out{99, u""};
        IOrnBaseAccountService* account = nullptr;
        if (OrnBaseAccountService::Create(&account) == fwrc::Ok) {
            account->GetLoginState(&out.first);
            struct Text final : IOrnString {
                void DoNothing() override {}
                const char16_t* GetData() override { return text.c_str(); }
                std::uint64_t GetLength() override { return text.size(); }
                std::int32_t Assign(const char16_t* data, std::uint64_t n) override
                {
                    text.assign(data, n);
                    return 0;
                }
                std::u16string text;
            } credential;
            if (account->GetCredential(&credential) == fwrc::Ok) {
                out.second = credential.text;
            }
            account->Release();
        }
        OrnBaseAccountService::ForgetForTesting();
        machine::SetMachineRootForTesting("");
        return out;
    }
    static bool Has(const std::vector<std::string>& routes, const std::string& route)
    {
        return std::find(routes.begin(), routes.end(), route) != routes.end();
    }

    TestCloud m_cloud;
};

TEST_F(QevCloudScenario, LogsInLinksActsAtTheCloudAndIsStillLinkedAfterARestart)
{
    HostTestProcess host;
    StartHost(host);
    ExpectStrangerRefused({"12407", kUser, "guessed-password"});
    const CtlRun id = Ctl({"request", "12404"}, m_env);
    const auto idAt = id.out.find("text=\"");
    ASSERT_NE(idAt, std::string::npos) << id.out;
    const std::string deviceId = id.out.substr(idAt, id.out.find('"', idAt + 6) - idAt);

    // Log-in: the account server grants a credential, the module links the
    // device with it (POST /qev) and fetches the account (GET /qev/<id>).
    const CtlRun login = Ctl({"request", "12407", kUser, kPassword}, m_env);
    EXPECT_EQ(login.exit, 0) << login.out;
    EXPECT_NE(login.out.find("result 0x00000000"), std::string::npos) << login.out;
    std::vector<CloudRequest> requests = m_cloud.Requests();
    std::vector<std::string> routes = Routes();
    ASSERT_GE(routes.size(), 3u) << ::testing::PrintToString(routes);
    EXPECT_EQ(routes[0], "SignIn");
    EXPECT_EQ(requests[0].json, std::string(R"({"name":")") + kUser + R"(","password":")" + kPassword + R"("})");
    EXPECT_EQ(routes[1], "CreateQev") << "linked with the granted credential";
    EXPECT_EQ(requests[1].authorization, "QevAuth bearer=\"cred-1\"");
    EXPECT_TRUE(Has(routes, "GetQev")) << ::testing::PrintToString(routes);
    // The fetched account is in the document: the other device's shared name.
    const CtlRun document = Ctl({"request", "12401"}, m_env);
    EXPECT_EQ(document.exit, 0) << document.out;
    EXPECT_NE(document.out.find(WideHex("other-1")), std::string::npos) << document.out.substr(0, 400);

    // An application action for the account's other device, from the
    // peer's request to the cloud's route and back with the cloud's result.
    m_cloud.Clear();
    const CtlRun action = Ctl({"request", "12418", "other-1", "app1", R"([{"id":"a1","contentId":"c1"}])"}, m_env);
    EXPECT_EQ(action.exit, 0) << action.out;
    EXPECT_NE(action.out.find("result 0x00000000"), std::string::npos) << action.out;
    // (Uploads and alive notices of the freshly linked device may come
    // between; the action is found by its route.)
    requests = m_cloud.Requests();
    const auto created = std::find_if(requests.begin(), requests.end(),
                                      [](const CloudRequest& r) { return r.route == "CreateAppAction"; });
    ASSERT_NE(created, requests.end()) << ::testing::PrintToString(Routes());
    EXPECT_EQ(created->problem, "");
    EXPECT_NE(created->path.find("/qev/acct-1/device/other-1/app/app1"), std::string::npos) << created->path;
    EXPECT_NE(created->json.find("\"a1\""), std::string::npos) << created->json;
    StopHost(host);
    EXPECT_EQ(SavedAccount(), std::make_pair(ornbase::kLoginStateLoggedIn, std::u16string(u"cred-1")));

    // The restart is still logged in and linked on the same document: an
    // action reaches the cloud with the saved token, and the account server
    // is not asked again.
    m_cloud.Clear();
    HostTestProcess again;
    StartHost(again);
    EXPECT_NE(Ctl({"request", "12404"}, m_env).out.find(deviceId), std::string::npos) << deviceId;
    const CtlRun second = Ctl({"request", "12418", "other-1", "app1", R"([{"id":"a2","contentId":"c2"}])"}, m_env);
    EXPECT_NE(second.out.find("result 0x00000000"), std::string::npos) << second.out;
    routes = Routes();
    EXPECT_TRUE(Has(routes, "CreateAppAction")) << ::testing::PrintToString(routes);
    EXPECT_FALSE(Has(routes, "SignIn") || Has(routes, "Redeem") || Has(routes, "CreateQev"))
        << ::testing::PrintToString(routes);
    ExpectStrangerRefused({"12418", "other-1", "app1", "[]"});
    StopHost(again);
    EXPECT_EQ(SavedAccount(), std::make_pair(ornbase::kLoginStateLoggedIn, std::u16string(u"cred-1")));

    // The whole run at trace level: no password, credential or token.
    const std::string log = Log();
    EXPECT_GT(log.size(), 0u);
    for (const char* secret : {kPassword, "cred-1", "admin-1", "user-1"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(log.find(WideHex(secret)), std::string::npos) << secret;
    }
}

// SIGTERM while a cloud call waits for a reply that would come after 30 s:
// the host cancels it, stops within a second and exits. Sanitizers slow the
// host's own stop down (about half a second of it under AddressSanitizer on
// a busy machine, idle or not), so there the bound is wider; waiting for the
// reply still fails it.
TEST_F(QevCloudScenario, StopsWithinASecondWithACloudCallInFlight)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::chrono::milliseconds kStopBound{5000};
#else
    constexpr std::chrono::milliseconds kStopBound{1000};
#endif
    HostTestProcess host;
    StartHost(host);
    const CtlRun login = Ctl({"request", "12407", kUser, kPassword}, m_env);
    ASSERT_NE(login.out.find("result 0x00000000"), std::string::npos) << login.out;
    m_cloud.Clear();
    m_cloud.Queue(200, "-", 30000);
    HostTestProcess peer;
    ASSERT_TRUE(peer.Start(
        QEVCTL_PATH, {"request", "12418", "other-1", "app1", R"([{"id":"a1","contentId":"c1"}])"}, m_env));
    // (An upload or alive notice of the freshly linked device may be the
    // call that gets the late reply; any call in flight will do.)
    m_cloud.WaitForRequests(1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_TRUE(host.WaitForOutput("stopped; the module is unloaded", std::chrono::seconds(60)))
        << host.Stdout();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took, kStopBound) << took.count() << " ms";
    EXPECT_EQ(host.Wait(std::chrono::seconds(60)), 0) << host.Stdout() << host.Stderr();
    const int exit = peer.Wait(std::chrono::seconds(60));
    EXPECT_TRUE(exit == 0 || exit == 1) << exit << "\n" << peer.Stdout() << peer.Stderr();
}

// 64 peers send while the host stops: every request is answered or fails
// with a code, no peer hangs, and the host still stops cleanly.
TEST_F(QevScenario, SixtyFourPeersSendingWhileTheHostStops)
{
    HostTestProcess host;
    StartHost(host);
    constexpr int kPeers = 64;
    std::vector<std::unique_ptr<HostTestProcess>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<HostTestProcess>());
        const char* id = i % 2 == 0 ? "12426" : "12207";
        ASSERT_TRUE(peers.back()->Start(QEVCTL_PATH, {"request", id}, m_env));
        if (i == kPeers / 2) {
            ASSERT_TRUE(host.Signal(SIGTERM));
        }
    }
    int answered = 0;
    for (auto& peer : peers) {
        const int exit = peer->Wait(std::chrono::seconds(60));
        const std::string out = peer->Stdout() + peer->Stderr();
        // 0: answered (with the module's result); 1: failed, naming the code.
        EXPECT_TRUE(exit == 0 || exit == 1) << exit << "\n" << out;
        EXPECT_NE(out.find("0x"), std::string::npos) << out;
        answered += exit == 0 ? 1 : 0;
    }
    EXPECT_EQ(host.Wait(), 0) << host.Stdout() << host.Stderr();
    EXPECT_NE(host.Stdout().find("stopped; the module is unloaded"), std::string::npos) << host.Stdout();
    RecordProperty("answered", answered);
}

} // namespace
#endif
