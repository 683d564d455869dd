// Linked as an object into every test executable (see cmake/Qev.cmake): a
// static library member that nothing references would be dropped, and with it
// the registration.
#include "tests/common/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace testsupport {
namespace {

std::string g_root;
pid_t g_owner = 0;

// Runs at exit, after the objects the tests created lazily are gone (they
// may still write below the root while they go). A forked child that exits
// normally leaves its parent's folder alone.
void RemoveRoot()
{
    if (g_root.empty() || ::getpid() != g_owner)
        return;
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

class MachineRootEnvironment : public ::testing::Environment {
public:
    // Set up before the first test, not at static start-up, so that listing
    // the tests creates nothing. Repeated runs (--gtest_repeat) keep the one
    // folder.
    void SetUp() override
    {
        if (!g_root.empty())
            return;
        std::error_code ec;
        std::string tmpl = (std::filesystem::temp_directory_path(ec) / "qevroot.XXXXXX").string();
        if (ec || ::mkdtemp(tmpl.data()) == nullptr) {
            // No test may fall back to the system's machine: stop here.
            std::fprintf(stderr, "cannot create the test machine root below the temporary folder\n");
            std::_Exit(2);
        }
        g_root = tmpl;
        g_owner = ::getpid();
        ::setenv("QEV_MACHINE_ROOT", g_root.c_str(), 1);
        std::atexit(RemoveRoot);
    }
};

// Owned by GoogleTest once added.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MachineRootEnvironment());

} // namespace

const std::string& TestMachineRoot()
{
    return g_root;
}

} // namespace testsupport
