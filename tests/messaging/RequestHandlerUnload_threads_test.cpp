// A module that registered a request handler on a thread that lives on must
// still leave the process when it is unloaded: nothing it ran may leave a
// per-thread destructor behind that keeps it mapped.
#include "tests/messaging/BrokerTestBed.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Maps()
{
    std::ifstream maps("/proc/self/maps");
    return std::string(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>());
}

TEST(RequestHandlerUnload, ModuleThatServedARequestIdIsUnmappedAfterUnload)
{
    BrokerTestBed bed;
    ASSERT_EQ(bed.started, 0);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(QEV_REQUEST_PROBE, resolved), nullptr);
    const std::string path = resolved;
    ASSERT_EQ(Maps().find(path), std::string::npos);

    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto serve = reinterpret_cast<int (*)()>(dlsym(module, "ProbeServeAndStop"));
    ASSERT_NE(serve, nullptr);
    // On this thread, which outlives the module, as the host's thread does.
    EXPECT_EQ(serve(), 0);
    ASSERT_EQ(dlclose(module), 0);
    EXPECT_EQ(Maps().find(path), std::string::npos) << "the module stayed mapped after dlclose";
}

} // namespace
