// qevhost as a child process on a fresh machine root. Under the sanitizer
// builds the child inherits their options, so a leak or a race in the host
// (or the module) fails its exit status.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "tests/common/TempDir.h"
#include "tests/host/HostTestProcess.h"

namespace {

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TEST(QevHost, RunsThePluginUntilASignalStopsIt)
{
    TempDir dir;
    const std::vector<std::string> env{"QEV_MACHINE_ROOT=" + dir.Path()};
    const std::string config = dir.Path() + "/drive_c/ProgramData/Orn/log/qev1/qsvcplglog.cfg";
    const struct {
        int signal;
        const char* name;
        bool firstRun;
    } cases[] = {{SIGTERM, "SIGTERM", true}, {SIGINT, "SIGINT", false}};
    for (const auto& c : cases) {
        HostTestProcess host;
        ASSERT_TRUE(host.Start(QEVHOST_PATH, {"--module", QEVHOST_TEST_PLUGIN_PATH}, env));
        // The second run starts with the state the first one left: off.
        ASSERT_TRUE(host.WaitForOutput(c.firstRun ? "test plugin: started, state on"
                                                  : "test plugin: started, state off"))
            << host.Stdout() << host.Stderr();
        ASSERT_TRUE(host.WaitForOutput("the plug-in is running"));

        // The state switched from outside reaches the plug-in's listener.
        HostTestProcess ctl;
        ASSERT_TRUE(ctl.Start(QEVCTL_PATH, {"state", c.firstRun ? "off" : "on"}, env));
        ASSERT_EQ(ctl.Wait(), 0) << ctl.Stderr();
        ASSERT_TRUE(host.WaitForOutput(c.firstRun ? "test plugin: state off" : "test plugin: state on"))
            << host.Stdout();

        ASSERT_TRUE(host.Signal(c.signal));
        EXPECT_EQ(host.Wait(), 0) << host.Stdout() << host.Stderr();
        EXPECT_NE(host.Stdout().find(std::string("stopping on ") + c.name), std::string::npos);
        EXPECT_NE(host.Stdout().find("test plugin: stopped"), std::string::npos);
        EXPECT_NE(host.Stdout().find("stopped; the module is unloaded"), std::string::npos);
        // The plug-in log configuration is written once, when absent.
        EXPECT_EQ(host.Stdout().find("wrote the default plug-in log configuration") != std::string::npos,
                  c.firstRun);
        EXPECT_TRUE(Exists(config));
    }
}

TEST(QevHost, ModulesThatDoNotLoadOrMisbehave)
{
    TempDir dir;
    const std::string root = "QEV_MACHINE_ROOT=" + dir.Path();
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int exit;
        const char* message;
        bool runs = false;            // started: ended by SIGTERM
        const char* said = nullptr;   // on the standard output as well
    } cases[] = {
        {{"--module", "libqevsvcplg.so"}, {}, 2, "the module path must be absolute"},
        {{"--frobnicate"}, {}, 2, "unknown argument: --frobnicate"},
        {{"--module", "/nonexistent/libqevsvcplg.so"}, {}, 1, "cannot load /nonexistent/libqevsvcplg.so"},
        // A library that loads but is not a plug-in module.
        {{"--module", ORNPLATFORM_PATH}, {}, 1, "lacks one of the exports OrnModuleInit"},
        {{"--module", QEVHOST_TEST_PLUGIN_PATH},
         {"QEV_TEST_PLUGIN_MODE=fail"},
         1,
         "the plug-in did not start: Start returned 0xE001003C"},
        // A plug-in object left alive keeps the module loaded (its leak is
        // the point here, so the leak checker stays out of it).
        {{"--module", QEVHOST_TEST_PLUGIN_PATH},
         {"QEV_TEST_PLUGIN_MODE=leak", "ASAN_OPTIONS=detect_leaks=0"},
         1,
         "the module still counts 1 live object(s); it stays loaded",
         true},
        // A plug-in that cannot go on serving asks the host to stop: the
        // host stops it, unloads it and fails, naming the reason.
        {{"--module", QEVHOST_TEST_PLUGIN_PATH},
         {"QEV_TEST_PLUGIN_MODE=ask-stop"},
         1,
         "the plug-in asked the host to stop: the test plugin's channel went (0xE001F955)",
         false,
         "stopped; the module is unloaded"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env = c.env;
        env.push_back(root);
        HostTestProcess host;
        ASSERT_TRUE(host.Start(QEVHOST_PATH, c.args, env));
        if (c.runs) {
            ASSERT_TRUE(host.WaitForOutput("the plug-in is running")) << host.Stderr();
            ASSERT_TRUE(host.Signal(SIGTERM));
        }
        EXPECT_EQ(host.Wait(), c.exit) << c.message << "\n" << host.Stdout() << host.Stderr();
        EXPECT_NE(host.Stderr().find(c.message), std::string::npos) << host.Stderr();
        if (c.said != nullptr) {
            EXPECT_NE(host.Stdout().find(c.said), std::string::npos) << host.Stdout();
        }
    }
}

// A second host on the same machine root leaves the running one its socket:
// it says why and ends with a failure, and the first stays reachable.
TEST(QevHost, ASecondHostOnTheSameMachineRootDoesNotStart)
{
    TempDir dir;
    const std::vector<std::string> env{"QEV_MACHINE_ROOT=" + dir.Path()};
    HostTestProcess first;
    ASSERT_TRUE(first.Start(QEVHOST_PATH, {"--module", QEVHOST_TEST_PLUGIN_PATH}, env));
    ASSERT_TRUE(first.WaitForOutput("the plug-in is running")) << first.Stderr();

    HostTestProcess second;
    ASSERT_TRUE(second.Start(QEVHOST_PATH, {"--module", QEVHOST_TEST_PLUGIN_PATH}, env));
    EXPECT_EQ(second.Wait(std::chrono::seconds(60)), 1) << second.Stdout() << second.Stderr();
    EXPECT_NE(second.Stderr().find("another qevhost is running on the machine root " + dir.Path()),
              std::string::npos)
        << second.Stderr();
    EXPECT_EQ(second.Stdout().find("the plug-in is running"), std::string::npos) << second.Stdout();

    HostTestProcess ctl;
    ASSERT_TRUE(ctl.Start(QEVCTL_PATH, {"state", "off"}, env));
    EXPECT_EQ(ctl.Wait(), 0) << ctl.Stderr();
    EXPECT_TRUE(first.WaitForOutput("test plugin: state off")) << first.Stdout();
    ASSERT_TRUE(first.Signal(SIGTERM));
    EXPECT_EQ(first.Wait(), 0) << first.Stdout() << first.Stderr();
}

#ifdef QEV_MODULE_PATH
// qevctl run once against the host; its exit status and what it printed.
struct CtlRun {
    int exit = -1;
    std::string out;
};

CtlRun Ctl(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    HostTestProcess ctl;
    CtlRun run;
    if (ctl.Start(QEVCTL_PATH, args, env)) {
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

// "offline" as UTF-16LE hex, the way qevctl prints the document block.
constexpr char kOfflineHex[] = "6f00660066006c0069006e006500";
constexpr char kOnlineHex[] = "6f006e006c0069006e006500";

// The document's internet state follows the host's on/off state; the change
// travels through the host, the module's state forwarder and the document,
// so the test asks again until it shows (bounded).
bool DocumentShows(const char* stateHex, const std::vector<std::string>& env)
{
    // The name "internet_state" as UTF-16LE hex; its value follows it.
    const std::string key = "69006e007400650072006e00650074005f00730074006100740065";
    for (int i = 0; i < 100; ++i) {
        const CtlRun doc = Ctl({"request", "12401"}, env);
        const auto keyAt = doc.out.find(key);
        const auto valueAt = keyAt == std::string::npos ? keyAt : doc.out.find(stateHex, keyAt);
        if (doc.exit == 0 && valueAt != std::string::npos && valueAt < keyAt + 200) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The real module with the usage-reporting library next to it: every
// component starts, host requests reach the module through the broker,
// the host's on/off state reaches its document, and with no cloud account
// the module runs offline and says so in its log. SIGTERM stops it,
// releases and unloads the module, exit 0.
TEST(QevHost, RealModuleStartsEveryComponentServesRequestsAndStopsCleanly)
{
    TempDir dir;
    const std::vector<std::string> env{"QEV_MACHINE_ROOT=" + dir.Path()};
    HostTestProcess host;
    ASSERT_TRUE(host.Start(QEVHOST_PATH, {}, env));
    ASSERT_TRUE(host.WaitForOutput("the plug-in is running")) << host.Stdout() << host.Stderr();

    // Requests of three components, answered by the module.
    const struct {
        std::vector<std::string> args;
        const char* answer;
    } requests[] = {
        {{"request", "12207"}, "result 0x00000000, text=\"none\""}, // management mode
        {{"request", "12426"}, "result 0x00000000, flag=false"},      // news check
        {{"request", "12423"}, "result 0x00000000, (empty)"},         // campaign evaluation
        {{"request", "12401"}, "result 0x00000000, block="},          // the document
    };
    for (const auto& r : requests) {
        const CtlRun run = Ctl(r.args, env);
        EXPECT_EQ(run.exit, 0) << run.out;
        EXPECT_NE(run.out.find(r.answer), std::string::npos) << r.args[1] << ": " << run.out;
    }

    EXPECT_EQ(Ctl({"state", "off"}, env).exit, 0);
    EXPECT_TRUE(DocumentShows(kOfflineHex, env));
    EXPECT_EQ(Ctl({"state", "on"}, env).exit, 0);
    EXPECT_TRUE(DocumentShows(kOnlineHex, env));

    ASSERT_TRUE(host.Signal(SIGTERM));
    EXPECT_EQ(host.Wait(), 0) << host.Stdout() << host.Stderr();
    EXPECT_NE(host.Stdout().find("stopped; the module is unloaded"), std::string::npos) << host.Stdout();
    const std::string err = host.Stderr();
    for (const char* complaint : {"did not start", "still counts", "Stop returned", "OrnModuleFinish returned"}) {
        EXPECT_EQ(err.find(complaint), std::string::npos) << complaint << "\n" << err;
    }
    const std::string log = ReadFile(dir.Path() +
                                     "/drive_c/Windows/System32/config/systemprofile/AppData/Local/Orn/log/"
                                     "qev1/qsvcplg.log");
    EXPECT_NE(log.find("no cloud account is linked: running offline"), std::string::npos) << log;
}
#endif

} // namespace
