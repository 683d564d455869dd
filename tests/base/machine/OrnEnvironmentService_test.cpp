/*
 * Compares the environment service with facts the live process can confirm, such as host name,
 * user and executable path, and with version records or registry data that a test plants first.
 * The planted record and the machine root are process-wide settings, so a test sets them before
 * its queries and resets them at its end. The process test starts real children.
 */
#include "base/machine/OrnEnvironmentService.h"
#include "base/strings/OrnWideStringOutput.h"
#include "base/strings/StringBufferTraits.h"
#include "platform/machine/MachineCodes.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/MachineUsers.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/machine/OrnEnvironment.h"
#include "platform/machine/ProcessTable.h"
#include "platform/sys/OrnUtfCodec.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::string Narrow(const OrnWideString& s) { return orn::utf::Utf16ToUtf8({s.Data(), s.Length()}); }
OrnWideStringRef Ref(const char16_t* t) { return OrnWideStringRef::FromCString(t); }

// Trailing newlines are cut so the output can be compared with a bare name. A command that cannot
// be started gives an empty string.
std::string Shell(const char* cmd)
{
    std::string out;
    if (FILE* p = popen(cmd, "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) {
            out += buf;
        }
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

TEST(EnvironmentService, NamesAndProcessFacts)
{
    OrnEnvironmentService env;
    OrnWideString host;
    OrnWideStringOutput hostOut(host);
    ASSERT_EQ(env.GetHostName(hostOut), rc::Ok);
    EXPECT_EQ(Narrow(host), Shell("hostname"));

    OrnWideString name;
    OrnMutableStringRefBase2 nameRef = MakeMutableStringRef(name);
    ASSERT_EQ(env.GetFileNameOfPath(nameRef, Ref(u"C:\\Windows\\explorer.exe")), rc::Ok);
    EXPECT_EQ(Narrow(name), "explorer.exe");
    // A path with no separator is itself the file name. The output is used a second time, so the
    // call must replace the earlier text, not append to it.
    ASSERT_EQ(env.GetFileNameOfPath(nameRef, Ref(u"noseparator")), rc::Ok);
    EXPECT_EQ(Narrow(name), "noseparator");

    OrnWideString sid;
    OrnMutableStringRefBase2 sidRef = MakeMutableStringRef(sid);
    ASSERT_EQ(env.GetUserSidOfProcess(static_cast<std::uint32_t>(getpid()), sidRef), rc::Ok);
    EXPECT_EQ(Narrow(sid), machine::MachineUsers::SidOfUid(geteuid()));

    OrnWideString own;
    OrnMutableStringRefBase2 ownRef = MakeMutableStringRef(own);
    ASSERT_EQ(env.GetOwnModulePath(ownRef), rc::Ok);
    char exe[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(Narrow(own), exe);
}

TEST(EnvironmentService, Windows10TestsFollowTheRecord)
{
    OrnEnvironmentService env;
    // The machine's own record: a Windows 10 workstation.
    EXPECT_TRUE(env.IsWindows10());
    EXPECT_FALSE(env.IsWindows10Server());
    OrnOsVersionRecord v;
    ASSERT_EQ(env.GetOsVersion(v), rc::Ok);
    EXPECT_EQ(v.major, 10u);
    EXPECT_EQ(v.minor, 0u);
    EXPECT_EQ(v.server, 0);

    struct Row {
        std::uint32_t kind, major, minor, productType;
        bool win10, win10Server, win7, server2012;
    };
    // Kind, version and product type must all agree: 10.0 with product type 3 is the server and
    // not the workstation, and with kind 2 none of the four answers is true.
    const Row rows[] = {
        {1, 10, 0, 3, false, true, false, false}, // a server with 10.0
        {2, 10, 0, 1, false, false, false, false}, // another kind value
        {1, 6, 1, 1, false, false, true, false},
        {1, 6, 3, 3, false, false, false, true},
    };
    for (const Row& row : rows) {
        OrnEnvironment::OsInfoRecord r {};
        r[0] = row.kind;
        r[1] = row.major;
        r[2] = row.minor;
        r[3] = 1234;
        r[137] = row.productType;
        // env was made before this call, so the service has to look at the record on each query
        // and not keep an earlier answer.
        OrnEnvironment::OsInfo::SetRecordForTesting(&r);
        EXPECT_EQ(env.IsWindows10(), row.win10) << row.major << "." << row.minor;
        EXPECT_EQ(env.IsWindows10Server(), row.win10Server);
        EXPECT_EQ(env.IsWindows7(), row.win7);
        EXPECT_EQ(env.IsWindowsServer2012(), row.server2012);
        ASSERT_EQ(env.GetOsVersion(v), rc::Ok);
        EXPECT_EQ(v.build, 1234u);
        EXPECT_EQ(v.value137, row.productType);
        EXPECT_EQ(v.server, row.productType == 3 ? 1 : 0);
    }
    OrnEnvironment::OsInfo::SetRecordForTesting(nullptr);
}

TEST(EnvironmentService, RunProcessResults)
{
    OrnEnvironmentService env;
    std::int32_t exitCode = -1;
    // The quotes must keep exit 3 together as one argument. Split in two, sh would run a plain
    // exit and return 0.
    EXPECT_EQ(env.RunProcess(exitCode, Ref(u"/bin/sh"), Ref(u"sh -c \"exit 3\""), -1), rc::Ok);
    EXPECT_EQ(exitCode, 3);

    exitCode = -1;
    EXPECT_EQ(env.RunProcess(exitCode, Ref(u"/no/such/program"), Ref(u""), 1000),
              machine::code::Win32(machine::code::kErrorFileNotFound));
    EXPECT_EQ(exitCode, 0);

    // Time runs out: the warning code, exit code 0, and the child (which ends
    // once its pipe closes) does not stay a zombie.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Without this flag the child would inherit a writing end too, and its read would never see
    // the end of the pipe after the parent closes its own.
    ASSERT_EQ(fcntl(fds[1], F_SETFD, FD_CLOEXEC), 0);
    const std::u16string cmd = u"sh -c \"read x <&" + orn::utf::Utf8ToUtf16(std::to_string(fds[0])) + u"; exit 5\"";
    exitCode = -1;
    EXPECT_EQ(env.RunProcess(exitCode, Ref(u"/bin/sh"), OrnWideStringRef{cmd.data(), cmd.size()}, 30), rc::TimeOut);
    EXPECT_EQ(exitCode, 0);
    close(fds[0]);
    // Find the child: the newest sh whose parent is us.
    std::string children = Shell(("ps -o pid= --ppid " + std::to_string(getpid())).c_str());
    // Closed only after the listing, because the child must still be blocked in its read to be
    // found there. Closing ends the read and lets the shell exit.
    close(fds[1]);
    std::uint32_t child = static_cast<std::uint32_t>(std::strtoul(children.c_str(), nullptr, 10));
    ASSERT_NE(child, 0u);
    bool gone = false;
    // Waits at most 500 times 10 ms, about 5 seconds. An exited child keeps its process id until
    // it is reaped, so the id goes away only after both steps.
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !machine::ProcessTable::Exists(child);
        if (!gone) {
            usleep(10000);
        }
    }
    EXPECT_TRUE(gone);
}

TEST(EnvironmentService, FoldersAndProfiles)
{
    TempDir root;
    machine::SetMachineRootForTesting(root.Path());
    OrnEnvironmentService env;
    OrnWideString folder;
    ASSERT_EQ(env.GetSpecialFolder(OrnEnvironment::CommonAppData, folder), rc::Ok);
    EXPECT_EQ(Narrow(folder), "C:\\ProgramData");
    ASSERT_EQ(env.GetSpecialFolderForUser(OrnEnvironment::LocalAppData, folder, Ref(u"S-1-5-18")), rc::Ok);
    EXPECT_EQ(Narrow(folder), "C:\\Windows\\System32\\config\\systemprofile\\AppData\\Local");

    OrnBasWinRegistryHandle h(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(h.OpenOrCreateKey(u"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-18"), 0);
    // The stored variable has to come back expanded: %SystemRoot%\system32 becomes
    // C:\Windows\system32. The lower-case system32 also tells this path from the one found above
    // before the key existed.
    ASSERT_EQ(h.SetStringValue(u"%SystemRoot%\\system32\\config\\systemprofile", u"ProfileImagePath", true), 0);
    std::unique_ptr<IOrnStringPairEnumerator> profiles;
    ASSERT_EQ(env.CreateProfileEnumerator(profiles), rc::Ok);
    StringPair p;
    // The enumerator stands on its first entry as soon as it is created.
    ASSERT_EQ(profiles->Current(p), rc::Ok);
    EXPECT_EQ(Narrow(p.first), "S-1-5-18");
    EXPECT_EQ(Narrow(p.second), "C:\\Windows\\system32\\config\\systemprofile");
    machine::SetMachineRootForTesting("");
}

} // namespace
