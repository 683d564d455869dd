#include "tests/common/TestMachineRoot.h"

#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A test that sets no root works in a temporary folder of this process,
// never in the system's machine; an override set and cleared falls back to
// that folder again.
TEST(TestMachineRootTest, TheDefaultRootIsThisProcessOwnTemporaryFolder)
{
    const std::string root = testsupport::TestMachineRoot();
    ASSERT_FALSE(root.empty());
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::equivalent(fs::path(root).parent_path(), fs::temp_directory_path()));
    EXPECT_EQ(machine::MachineRoot(), root);
    EXPECT_NE(machine::MachineRoot(), "/var/lib/qev/machine");

    TempDir own;
    machine::SetMachineRootForTesting(own.Path());
    EXPECT_EQ(machine::MachineRoot(), own.Path());
    machine::SetMachineRootForTesting("");
    EXPECT_EQ(machine::MachineRoot(), root);
}

// Tests fork children that exit normally; their exit must not remove the
// folder the parent is still using.
TEST(TestMachineRootTest, AForkedChildThatExitsLeavesTheFolder)
{
    const std::string root = testsupport::TestMachineRoot();
    ASSERT_FALSE(root.empty());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        std::exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(fs::is_directory(root));
}

// Another test process makes a folder of its own (below its temporary
// folder, here one this test watches) and removes it when it ends.
TEST(TestMachineRootTest, AnotherTestProcessHasItsOwnRootAndRemovesIt)
{
    TempDir tmp;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const ToolResult run =
        RunTool("TMPDIR='" + tmp.Path() + "' '" + self +
                "' --gtest_filter=TestMachineRootTest.TheDefaultRootIsThisProcessOwnTemporaryFolder");
    EXPECT_EQ(run.exitCode, 0);
    // Only the runner's own files are left: the child's root is gone.
    for (const auto& entry : fs::directory_iterator(tmp.Path())) {
        EXPECT_NE(entry.path().filename().string().rfind("qevroot.", 0), 0u) << entry.path();
    }
}

} // namespace
