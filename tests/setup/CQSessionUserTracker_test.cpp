/*
 * Checks how the session user tracker finds the user of a session: it lists processes, picks the
 * desktop shell running in that session and takes that process's account. The fixture's fake layer
 * supplies the session, the process list and the pauses; Make builds the tracker, Start runs the
 * first search, and later searches come from OnSessionChange calls on the host's listener. The
 * tracker's own listener is told the user name and the remote flag. One test instead starts a real
 * process and lets the tracker find it through /proc.
 */
#include "setup/CQSessionUserTracker.h"

#include "platform/machine/MachineRoot.h"
#include "platform/machine/RegistryHive.h"
#include "platform/machine/Settings.h"
#include "tests/common/TempDir.h"
#include "tests/common/ToolRunner.h"
#include "tests/setup/SessionUserTrackerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; posix_spawn below uses it to give the child the
// test's environment.
extern char** environ;

namespace {

using namespace sessiontest;

TEST_F(SessionUserTrackerTest, SessionZeroOnVistaGivesUpAtOnce)
{
    layer.activeSession = 0;
    // A matching shell is present in session 0, so the empty result comes from the session number
    // and not from a failed search.
    layer.processes = {{10, u"C:\\Windows\\explorer.exe", 0, u"admin"}};
    Make();
    ASSERT_EQ(tracker->Start(), 0);
    EXPECT_EQ(layer.listings, 0);
    EXPECT_TRUE(layer.sleeps.empty());
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0], std::make_pair(std::u16string(), false));
    // Before Vista session 0 is searched like any other.
    layer.vista = false;
    host.sessions.listener->OnSessionChange(5, 0);
    EXPECT_EQ(User(), u"admin");
}

TEST_F(SessionUserTrackerTest, NoShellInSessionTriesThirtyTimesOneSecondApart)
{
    // Two near misses: the shell's name in session 2, and another program in session 1.
    layer.processes = {{10, u"C:\\Windows\\explorer.exe", 2, u"other"}, {11, u"C:\\x\\notepad.exe", 1, u"u"}};
    Make();
    ASSERT_EQ(tracker->Start(), 0);
    EXPECT_EQ(layer.listings, 30);
    // One pause per attempt, thirty and not twenty-nine, yet a single report to the listener.
    EXPECT_EQ(layer.sleeps, std::vector<std::uint32_t>(30, 1000));
    EXPECT_EQ(User(), u"");
    ASSERT_EQ(listener.calls.size(), 1u);
}

TEST_F(SessionUserTrackerTest, FirstOpenableShellOfTheSessionWins)
{
    // Process 0 and Explorer.EXE are passed over unopened, the latter because the name compare is
    // case-sensitive. Process 8 is tried but yields no user, so 9 wins and 12 is not reached: two
    // opened.
    layer.processes = {{0, u"explorer.exe", 1, u"idle"},
                       {7, u"C:\\Windows\\Explorer.EXE", 1, u"case"},
                       {8, u"C:\\Windows\\explorer.exe", 1, u""},
                       {9, u"C:\\Windows\\explorer.exe", 1, u"first"},
                       {12, u"C:\\Windows\\explorer.exe", 1, u"second"}};
    Make();
    ASSERT_EQ(tracker->Start(), 0);
    EXPECT_EQ(User(), u"first");
    EXPECT_EQ(layer.opened, 2);
    EXPECT_TRUE(layer.sleeps.empty());
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0], std::make_pair(std::u16string(u"first"), false));
}

TEST_F(SessionUserTrackerTest, SessionEventsTable)
{
    IQHostSessionListener* events = StartWithShellOf(u"alice");
    ASSERT_NE(events, nullptr);
    // The list names bob from here on, so a report that still says alice shows that no search ran.
    layer.processes = {{9, u"explorer.exe", 1, u"bob"}};
    for (std::uint32_t ignored : {2u, 4u, 6u, 7u}) {
        events->OnSessionChange(ignored, 1);
    }
    EXPECT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(User(), u"alice");

    events->OnSessionChange(3, 1); // remote connect: no search, flag set
    ASSERT_EQ(listener.calls.size(), 2u);
    EXPECT_EQ(listener.calls[1], std::make_pair(std::u16string(u"alice"), true));
    EXPECT_TRUE(tracker->IsRemoteSession());

    for (std::uint32_t searching : {1u, 5u, 8u}) {
        events->OnSessionChange(searching, 1);
        EXPECT_EQ(listener.calls.back(), std::make_pair(std::u16string(u"bob"), false)) << searching;
    }
    EXPECT_FALSE(tracker->IsRemoteSession());
    // One report from Start, one from the remote connect and three from the searches, although the
    // last two searches changed nothing.
    EXPECT_EQ(listener.calls.size(), 5u);
}

TEST_F(SessionUserTrackerTest, WithoutSessionServiceOneSearchAtStart)
{
    host.offerSessions = false;
    layer.processes = {{9, u"explorer.exe", 1, u"alice"}};
    Make();
    ASSERT_EQ(tracker->Start(), 0);
    EXPECT_EQ(User(), u"alice");
    EXPECT_EQ(host.sessions.listener, nullptr);
    EXPECT_EQ(tracker->Stop(), 0);
}

TEST(SessionUserTrackerCreateTest, NoHostContextIsRefused)
{
    auto* tracker = new CQSessionUserTracker(nullptr, nullptr);
    EXPECT_EQ(tracker->ConstructionStatus(), static_cast<OrnCode>(0xE0010002u));
    tracker->Release();
}

// Against the real /proc: a copy of /bin/sleep named as the configured
// desktop shell, in this process's session.
TEST(SessionUserTrackerProcTest, FindsShellStartedFromCopyOfSleep)
{
    // No audit session (4294967295) is session 0, as for every process.
    std::ifstream self("/proc/self/sessionid");
    unsigned long long session = 0;
    ASSERT_TRUE(self >> session);
    if (session >= 0xFFFFFFFFull) {
        session = 0;
    }
    TempDir root;
    machine::SetMachineRootForTesting(root.Path());
    {
        // The inner scope drops this hive reference before the tracker is built.
        std::shared_ptr<machine::RegistryHive> hive;
        ASSERT_EQ(machine::RegistryHive::Open(machine::Hive::LocalMachine, hive), 0);
        std::int64_t key = 0;
        ASSERT_EQ(hive->CreateKey(std::string(machine::Settings::kKeyPath), key), 0);
        ASSERT_EQ(hive->SetValue(key, "ActiveConsoleSession", machine::RegistryValue::Number(session)), 0);
        ASSERT_EQ(hive->SetValue(key, "DesktopShellProcess", machine::RegistryValue::String("qevshell-test.exe")), 0);
    }
    const std::string shell = root.Path() + "/qevshell-test.exe";
    std::filesystem::copy_file("/bin/sleep", shell);
    std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
    pid_t child = -1;
    // The sleep ends by itself after 30 s should the test die before the kill.
    const char* argv[] = {shell.c_str(), "30", nullptr};
    ASSERT_EQ(posix_spawn(&child, shell.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);

    FakeHost host;
    host.offerSessions = false;
    host.AddRef();
    auto* tracker = new CQSessionUserTracker(nullptr, &host);
    ASSERT_EQ(tracker->ConstructionStatus(), 0);
    EXPECT_EQ(tracker->GetActiveConsoleSessionId(), static_cast<std::uint32_t>(session));
    std::u16string account;
    // The child is visible in /proc as soon as posix_spawn returned; its
    // image switches to the copy at exec, which a few attempts cover.
    bool found = false;
    for (std::uint32_t attempt = 0; attempt < 200 && !found; ++attempt) {
        found = tracker->FindSessionUser(static_cast<std::uint32_t>(session), attempt, account);
    }
    // Cleanup comes before ASSERT_TRUE(found), which on failure would return from the test and
    // leave the child running and the machine root set.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    tracker->Release();
    machine::SetMachineRootForTesting("");
    ASSERT_TRUE(found);
    const ToolResult id = RunTool("id -un");
    std::string expected(id.out.begin(), id.out.end());
    // The output of id -un ends with a newline, which the account name does not have.
    while (!expected.empty() && expected.back() == '\n') {
        expected.pop_back();
    }
    EXPECT_EQ(std::string(account.begin(), account.end()), expected);
}

} // namespace
