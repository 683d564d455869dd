/*
 * Checks how the machine layer shows a Linux host in Windows terms: users as SIDs, host and folder
 * names, environment strings, processes and modules. Where the answer depends on the host, the
 * expected value is read from it by another route, such as a shell command, getpid or /proc; the
 * rest is compared with fixed tables. The process tests start real children through /bin/sh and
 * check their exit codes and their removal.
 */
#include "platform/machine/MachineCodes.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/MachineUsers.h"
#include "platform/machine/OrnBasWinProcess.h"
#include "platform/machine/OrnEnvironment.h"
#include "platform/machine/OrnModule.h"
#include "platform/machine/ProcessTable.h"
#include "platform/sys/OrnUtfCodec.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace code = machine::code;

// Joins the pieces fgets returns, so a line longer than the buffer stays whole, and trims newlines
// and spaces from the end. If popen fails, the result is an empty string.
std::string Shell(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr) {
            out += buf;
        }
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

TEST(MachineUsers, SidsFollowTheUidRuleBothWays)
{
    EXPECT_EQ(machine::MachineUsers::SidOfUid(0), "S-1-5-18");
    EXPECT_EQ(machine::MachineUsers::SidOfUid(1000), "S-1-5-21-0-0-0-1000");
    struct Row {
        const char* sid;
        bool ok;
        uid_t uid;
    };
    // The mapping must be reversible, so a SID that SidOfUid would not produce is refused: uid 0
    // in the long form, leading zeros, trailing letters, a missing number, other middle parts, or
    // a number beyond 32 bits.
    const Row rows[] = {
        {"S-1-5-18", true, 0},
        {"S-1-5-21-0-0-0-1000", true, 1000},
        {"S-1-5-21-0-0-0-0", false, 0},      // uid 0 is LocalSystem only
        {"S-1-5-21-0-0-0-01000", false, 0},  // one spelling per uid
        {"S-1-5-21-0-0-0-12x", false, 0},
        {"S-1-5-21-0-0-0-", false, 0},
        {"S-1-5-21-1-2-3-1000", false, 0},
        {"S-1-5-21-0-0-0-99999999999", false, 0},
    };
    for (const Row& row : rows) {
        // A value that no row expects, so a call that reports success without writing the uid is
        // noticed.
        uid_t uid = 4242;
        EXPECT_EQ(machine::MachineUsers::UidOfSid(row.sid, uid), row.ok) << row.sid;
        if (row.ok) {
            EXPECT_EQ(uid, row.uid) << row.sid;
        }
    }
    EXPECT_EQ(machine::MachineUsers::ProfileFolderOfUid(0), u"C:\\Windows\\System32\\config\\systemprofile");
}

TEST(OrnEnvironmentTest, NamesComeFromTheHost)
{
    std::u16string host;
    ASSERT_EQ(OrnEnvironment::GetHostName(host), 0);
    EXPECT_EQ(orn::utf::Utf16ToUtf8(host), Shell("hostname"));
    std::u16string computer;
    ASSERT_EQ(OrnEnvironment::GetComputername(computer), 0);
    // 15 characters is the NetBIOS limit for a computer name. It also has no domain part and no
    // lower-case ASCII letters, unlike the host name above.
    EXPECT_LE(computer.size(), 15u);
    EXPECT_EQ(computer.find(u'.'), std::u16string::npos);
    for (char16_t c : computer) {
        EXPECT_FALSE(c >= u'a' && c <= u'z');
    }
    std::uint64_t upA = 0;
    std::uint64_t upB = 0;
    ASSERT_EQ(OrnEnvironment::GetSystemUpTime(upA), 0);
    ASSERT_EQ(OrnEnvironment::GetSystemUpTime(upB), 0);
    EXPECT_GT(upA, 0u);
    // Equality is allowed, since the clock may not advance between two calls.
    EXPECT_GE(upB, upA);
}

TEST(OrnEnvironmentTest, SpecialFoldersOfUsers)
{
    struct Row {
        std::uint32_t folder;
        const char16_t* user;
        const char16_t* expected;
    };
    // A user may be given as a SID or as an account name: root is uid 0, so it gets the same
    // folders as S-1-5-18.
    const Row rows[] = {
        {OrnEnvironment::CommonAppData, u"S-1-5-18", u"C:\\ProgramData"},
        {OrnEnvironment::LocalAppData, u"S-1-5-18", u"C:\\Windows\\System32\\config\\systemprofile\\AppData\\Local"},
        {OrnEnvironment::AppData, u"S-1-5-18", u"C:\\Windows\\System32\\config\\systemprofile\\AppData\\Roaming"},
        {OrnEnvironment::Windows, u"root", u"C:\\Windows"},
        {OrnEnvironment::LocalAppData, u"root", u"C:\\Windows\\System32\\config\\systemprofile\\AppData\\Local"},
    };
    for (const Row& row : rows) {
        std::u16string out;
        EXPECT_EQ(OrnEnvironment::GetSpecialFolderForUser(row.folder, out, row.user), 0);
        EXPECT_EQ(out, row.expected);
    }
    // The text shows that a failing call leaves the output alone. The errors are 1332, no mapping
    // for the account, and 87, invalid parameter.
    std::u16string out = u"untouched";
    EXPECT_EQ(OrnEnvironment::GetSpecialFolderForUser(2, out, u"S-1-5-21-9-9-9-9"), code::Win32(1332));
    EXPECT_EQ(OrnEnvironment::GetSpecialFolder(999, out), code::Win32(87));
    EXPECT_EQ(out, u"untouched");
    EXPECT_EQ(OrnEnvironment::GetSpecialFolderForUser(5, out, u"", u"", u"D:\\Profiles\\x"), 0);
    EXPECT_EQ(out, u"D:\\Profiles\\x");
}

TEST(OrnEnvironmentTest, ExpandStringTable)
{
    setenv("QEV_TEST_VAR", "v", 1);
    struct Row {
        const char16_t* in;
        const char16_t* out;
    };
    // Names match in either case, and unknown ones stay with their percent signs. In "50% of
    // %QEV_TEST_VAR%" the first two signs enclose " of ", which is no variable, so the second sign
    // must still be able to open the next name.
    const Row rows[] = {
        {u"%SystemRoot%\\system32", u"C:\\Windows\\system32"},
        {u"%systemroot%%SYSTEMDRIVE%", u"C:\\WindowsC:"},
        {u"%QEV_TEST_VAR%-x", u"v-x"},
        {u"%NoSuchVariable%", u"%NoSuchVariable%"},
        {u"50% of %QEV_TEST_VAR%", u"50% of v"},
        {u"a%", u"a%"},
        {u"%%", u"%%"},
        {u"", u""},
    };
    for (const Row& row : rows) {
        std::u16string out;
        EXPECT_EQ(OrnEnvironment::WinExpandString(row.in, out), 0);
        EXPECT_EQ(out, row.out) << orn::utf::Utf16ToUtf8(row.in);
    }
}

TEST(OrnEnvironmentTest, ProcessUserAndSession)
{
    std::u16string sid;
    ASSERT_EQ(OrnEnvironment::detail::GetWinUsernameSid(static_cast<std::uint32_t>(getpid()), sid), 0);
    EXPECT_EQ(orn::utf::Utf16ToUtf8(sid), machine::MachineUsers::SidOfUid(geteuid()));
    std::uint32_t session = 0;
    EXPECT_EQ(OrnEnvironment::GetSessionIdForProcess(session, static_cast<std::uint32_t>(getpid())), 0);
    // Far above the highest pid Linux gives out, so no such process can exist. Failure codes are
    // negative.
    EXPECT_LT(OrnEnvironment::GetSessionIdForProcess(session, 0xFFFFFFF0u), 0);
}

TEST(OrnBasWinProcessTest, CommandLinesSplitByTheWindowsRules)
{
    struct Row {
        const char16_t* line;
        std::vector<std::string> args;
    };
    // Backslashes are plain unless a quote follows. Then two of them stand for one and the quote
    // still counts, so "x\\" ends as x\, while a single one makes the quote literal. A doubled
    // quote inside quotes gives one quote. Blank input gives no argument, but an empty pair of
    // quotes gives one empty argument.
    const Row rows[] = {
        {u"a b\tc", {"a", "b", "c"}},
        {u"\"a b\" c", {"a b", "c"}},
        {u"a\\\\b \"c\\\"d\"", {"a\\\\b", "c\"d"}},
        {u"\"x\\\\\" y", {"x\\", "y"}},
        {u"\"a \"\"q\"\" b\"", {"a \"q\" b"}},
        {u"  ", {}},
        {u"\"\"", {""}},
        {u"a;rm -rf /", {"a;rm", "-rf", "/"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(OrnBasWinProcess::SplitCommandLine(row.line), row.args) << orn::utf::Utf16ToUtf8(row.line);
    }
}

TEST(OrnBasWinProcessTest, ExitCodesArgumentsAndFailures)
{
    OrnBasWinProcess p;
    // The argument reaches the program as one word: no shell splits it.
    ASSERT_EQ(p.Create(u"/bin/sh", u"sh -c \"exit $0\" 7", nullptr, nullptr, 0, u""), 0);
    ASSERT_EQ(p.WaitForProcessToStop(-1), 0);
    std::int32_t exitCode = -1;
    ASSERT_EQ(p.GetProcessExitCode(exitCode), 0);
    // sh takes the word after the -c script as $0, so "exit $0" ends with 7. Had the script been
    // split at its space, sh would run a bare exit and return 0.
    EXPECT_EQ(exitCode, 7);

    OrnBasWinProcess missing;
    // Win32 error 2 is file not found and 123 is invalid name: a relative program path is refused
    // for its form and not searched for.
    EXPECT_EQ(missing.Create(u"C:\\No\\Such.exe", u"", nullptr, nullptr, 0, u""), code::Win32(2));
    EXPECT_EQ(missing.Create(u"relative.exe", u"", nullptr, nullptr, 0, u""), code::Win32(123));
    EXPECT_EQ(missing.Create(u"/no/such/program", u"", nullptr, nullptr, 0, u""), code::Win32(2));
    EXPECT_LT(missing.WaitForProcessToStop(0), 0);
}

TEST(OrnBasWinProcessTest, TimedOutChildLeavesNoZombie)
{
    pid_t pid = -1;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // If the child inherited the write end, its own copy would keep the pipe open and its read
    // would not end when the test closes fds[1].
    ASSERT_EQ(fcntl(fds[1], F_SETFD, FD_CLOEXEC), 0); // only the read end reaches the child
    {
        // Destroyed at the end of this block, while the child is still blocked in read, so the
        // object itself cannot have collected it.
        OrnBasWinProcess p;
        // The child ends once the pipe's write end is closed: when we say so.
        const std::u16string cmd = u"sh -c \"read x <&" + orn::utf::Utf8ToUtf16(std::to_string(fds[0])) + u"\"";
        ASSERT_EQ(p.Create(u"/bin/sh", cmd, nullptr, nullptr, 0, u""), 0);
        pid = p.ProcessId();
        EXPECT_EQ(p.WaitForProcessToStop(50), code::FromHex(0xA0010004));
        std::int32_t exitCode = 0;
        EXPECT_EQ(p.GetProcessExitCode(exitCode), 0);
        // 259 is STILL_ACTIVE, the exit code Windows reports for a process that has not ended.
        EXPECT_EQ(exitCode, 259);
    }
    close(fds[0]);
    close(fds[1]);
    // The child ends now; the background reaper must collect it. Poll /proc
    // for a bounded time: the state leaves "Z" and the pid disappears.
    bool gone = false;
    // At most 500 rounds of 10 ms, about five seconds. A zombie keeps its /proc entry until its
    // parent waits for it, so the entry vanishes only after the child is reaped.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !machine::ProcessTable::Exists(static_cast<std::uint32_t>(pid));
        if (!gone) {
            usleep(10000);
        }
    }
    EXPECT_TRUE(gone) << "pid " << pid << " still in /proc";
}

TEST(ProcessTableTest, OwnImageAndModules)
{
    std::u16string image;
    ASSERT_EQ(machine::ProcessTable::ImagePath(static_cast<std::uint32_t>(getpid()), image), 0);
    // readlink adds no terminating zero, so the buffer starts zeroed and its last byte is held
    // back.
    char buf[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", buf, sizeof buf - 1), 0);
    EXPECT_EQ(orn::utf::Utf16ToUtf8(image), buf);
    EXPECT_EQ(machine::ProcessTable::ImagePath(0xFFFFFFF0u, image), nt::STATUS_INVALID_PARAMETER);

    std::vector<machine::ModuleEntry> modules;
    ASSERT_EQ(machine::ProcessTable::Modules(static_cast<std::uint32_t>(getpid()), modules), 0);
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ(modules[0].path, image);
    std::u16string self;
    // The address of a function inside the platform library stands for that library, and the path
    // found for it must match an entry of the module list.
    ASSERT_EQ(OrnBasGetStackFrameModulePath(reinterpret_cast<const void*>(&machine::ProcessTable::Modules), self), 0);
    bool found = false;
    for (const auto& m : modules) {
        found = found || m.path == self;
        EXPECT_GT(m.size, 0u);
    }
    EXPECT_TRUE(found) << "the platform library is among the modules";
    std::u16string dir;
    ASSERT_EQ(OrnModule::GetModuleDirectory(reinterpret_cast<const void*>(&machine::ProcessTable::Modules), dir), 0);
    // The folder comes back without a trailing slash, and module paths are host paths with forward
    // slashes.
    EXPECT_EQ(dir + u"/libornplatform.so", self);
}

} // namespace
