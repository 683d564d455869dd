// qevhost as a child process on a fresh machine root. Under the sanitizer
// builds the child inherits their options, so a leak or a race in the host
// (or the module) fails its exit status.
#include <gtest/gtest.h>

#include <csignal>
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
// The real module: loaded, initialised and started; it stops at the first
// component this build does not have yet, and the host names it from the
// module's own error records. Once every component exists the start
// succeeds and SIGTERM ends the run.
TEST(QevHost, RealModuleStartsAndStopsCleanly)
{
    TempDir dir;
    HostTestProcess host;
    ASSERT_TRUE(host.Start(QEVHOST_PATH, {}, {"QEV_MACHINE_ROOT=" + dir.Path()}));
    ASSERT_TRUE(host.WaitForOutput("host channel")) << host.Stderr();
    int exit = -1;
    if (host.WaitForOutput("the plug-in is running", std::chrono::seconds(60))) {
        ASSERT_TRUE(host.Signal(SIGTERM));
        exit = host.Wait();
        EXPECT_EQ(exit, 0) << host.Stdout() << host.Stderr();
        EXPECT_NE(host.Stdout().find("stopped; the module is unloaded"), std::string::npos);
        return;
    }
    exit = host.Wait();
    EXPECT_EQ(exit, 1) << host.Stdout() << host.Stderr();
    EXPECT_NE(host.Stderr().find("the plug-in did not start: Start returned 0x"), std::string::npos)
        << host.Stderr();
    EXPECT_NE(host.Stderr().find("the module's error records of this start"), std::string::npos)
        << host.Stderr();
    // The controller's record names the component it stopped at, with the code.
    EXPECT_NE(host.Stderr().find("\tCQ"), std::string::npos) << host.Stderr();
    EXPECT_EQ(host.Stderr().find("still counts"), std::string::npos) << host.Stderr();
}
#endif

} // namespace
