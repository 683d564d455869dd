// qevhost as a child process on a fresh machine root. Under the sanitizer
// builds the child inherits their options, so a leak or a race in the host
// (or the module) fails its exit status.
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>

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
        bool runs = false; // started: ended by SIGTERM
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
    }
}

#ifdef QEV_MODULE_PATH
// The real module: loaded, initialised and started. Without a usage-reporting
// library next to the module the start stops at the usage-reporting component
// (0xE001004C); the host names it from the module's own error records, then
// stops, releases and unloads the module without complaint.
TEST(QevHost, RealModuleStopsAtTheMissingReportingLibraryAndShutsDownCleanly)
{
    TempDir dir;
    HostTestProcess host;
    ASSERT_TRUE(host.Start(QEVHOST_PATH, {}, {"QEV_MACHINE_ROOT=" + dir.Path()}));
    ASSERT_TRUE(host.WaitForOutput("host channel")) << host.Stderr();
    EXPECT_EQ(host.Wait(), 1) << host.Stdout() << host.Stderr();
    const std::string err = host.Stderr();
    EXPECT_NE(err.find("the plug-in did not start: Start returned 0xE001004C\n"), std::string::npos) << err;
    EXPECT_NE(err.find("the module's error records of this start"), std::string::npos) << err;

    // The one record that names a component is the usage-reporting one.
    std::vector<std::string> named;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        const auto first = line.find('\t');
        const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second != std::string::npos) {
            named.push_back(line.substr(first + 1));
        }
    }
    EXPECT_EQ(named, std::vector<std::string>{"CQUsageReportingComponent\t0xE001004C"}) << err;

    // The shutdown after the failed start went through without complaint.
    EXPECT_EQ(host.Stdout().find("the plug-in is running"), std::string::npos) << host.Stdout();
    for (const char* complaint : {"still counts", "Stop returned", "OrnModuleFinish returned"}) {
        EXPECT_EQ(err.find(complaint), std::string::npos) << complaint << "\n" << err;
    }
}
#endif

} // namespace
