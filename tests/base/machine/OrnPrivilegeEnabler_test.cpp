/*
 * Checks who may switch on a registry privilege and how long it stays on. The answer depends on
 * who owns the machine root and the registry hive in it, so one test changes ownership and then
 * tries as another user. That try runs in a forked child, which gives up its ids, makes one
 * enabler and sends code and state back through a pipe.
 */
#include "base/machine/OrnPrivilegeEnabler.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/sys/OrnSysErrors.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

constexpr uid_t kOtherUser = 65534;

const OrnCode kNotAllAssigned = OrnCreateErrorCodeFromWin32(OrnSeverityError, 1300);
const OrnCode kNoSuchPrivilege = OrnCreateErrorCodeFromWin32(OrnSeverityError, 1313);

class OrnPrivilegeEnablerTest : public ::testing::Test {
protected:
    void SetUp() override { machine::SetMachineRootForTesting(m_root.Path()); }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    // Runs an enabler as another user in a child process and returns what
    // EnablePrivilege answered there, with whether the privilege was then on.
    static bool EnableAsOtherUser(OrnCode& result, bool& enabled)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return false;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            struct {
                OrnCode code;
                bool on;
            } answer{-1, false};
            // The group ids go first, as a process that has given up root may no longer change
            // them freely. Setting real, effective and saved ids leaves none to return to.
            if (setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                setresuid(kOtherUser, kOtherUser, kOtherUser) == 0) {
                OrnPrivilegeEnabler enabler(OrnRegistryPrivilegeRestore);
                answer.code = enabler.EnablePrivilege();
                // Read while the enabler is alive, because the privilege goes off again when it is
                // destroyed.
                answer.on = OrnBasWinRegistryHandle::IsPrivilegeEnabled(OrnRegistryPrivilegeRestore);
            }
            const bool written = write(fds[1], &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
            // _exit skips the exit handlers and the unflushed output copied from the parent's test
            // run.
            _exit(written ? 0 : 1);
        }
        // With its own writing end open, the parent would wait forever in read if the child died
        // without answering.
        close(fds[1]);
        // Crosses the pipe as raw bytes, so it must match the child's struct member for member.
        struct {
            OrnCode code;
            bool on;
        } answer{};
        const bool read = ::read(fds[0], &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        result = answer.code;
        enabled = answer.on;
        return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    TempDir m_root;
};

TEST_F(OrnPrivilegeEnablerTest, ScopeSwitchesThePrivilegeOnAndOffForTheMachineOwner)
{
    // This process owns the machine root it just made.
    {
        OrnPrivilegeEnabler backup(OrnRegistryPrivilegeBackup);
        ASSERT_EQ(backup.EnablePrivilege(), rc::Ok);
        EXPECT_TRUE(OrnBasWinRegistryHandle::IsPrivilegeEnabled(OrnRegistryPrivilegeBackup));
        EXPECT_FALSE(OrnBasWinRegistryHandle::IsPrivilegeEnabled(OrnRegistryPrivilegeRestore));
    }
    EXPECT_FALSE(OrnBasWinRegistryHandle::IsPrivilegeEnabled(OrnRegistryPrivilegeBackup));
}

TEST_F(OrnPrivilegeEnablerTest, UnknownPrivilegeIsRefused)
{
    OrnPrivilegeEnabler enabler(7);
    EXPECT_EQ(enabler.EnablePrivilege(), kNoSuchPrivilege);
}

TEST_F(OrnPrivilegeEnablerTest, OnlyTheMachineOwnerGetsThePrivilege)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    struct Case {
        const char* what;
        bool rootOwnedByOther;
        bool hiveExists;
        OrnCode expected;
    };
    // The texts speak from the other user's side: own means the root was handed to kOtherUser. In
    // the last row that is not enough, since the hive still belongs to the user running the test.
    const Case cases[] = {
        {"machine root of another user", false, false, kNotAllAssigned},
        {"own machine root, no hive yet", true, false, rc::Ok},
        {"own machine root, hive of another user", true, true, kNotAllAssigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        machine::SetMachineRootForTesting(root.Path());
        // Opening the key creates the hive file, as stat confirms. It must happen before chown,
        // which changes only the directory itself, so the hive keeps its first owner.
        if (c.hiveExists) {
            OrnBasWinRegistryHandle handle(HKEY_LOCAL_MACHINE);
            ASSERT_EQ(handle.OpenOrCreateKey(u"Software"), 0);
            struct stat st {};
            ASSERT_EQ(stat((root.Path() + "/registry/machine.db").c_str(), &st), 0);
        }
        if (c.rootOwnedByOther) {
            ASSERT_EQ(chown(root.Path().c_str(), kOtherUser, kOtherUser), 0);
        }
        OrnCode result = 0;
        bool enabled = false;
        ASSERT_TRUE(EnableAsOtherUser(result, enabled));
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(enabled, c.expected == rc::Ok);
        ASSERT_EQ(chown(root.Path().c_str(), 0, 0), 0);
    }
}

} // namespace
