// The built module as the host sees it: loaded by absolute path, used only
// through its four exports.
#include "tests/plugin/ServiceModuleFixture.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// An exception escaping a step of the initialisation (an allocation failing
// inside it) must come back from the export as 0xE0010001, never end the
// process. Set while the code is a failure, like the other injections.
void ThrowInTheEnvironmentStep(std::int32_t code)
{
    OrnEnvironment::SetEnvironmentInitThrowForTesting(code != 0);
}

TEST(ServiceModuleFile, ExportsExactlyTheFourEntryPoints)
{
    const std::string command = std::string("nm -D --defined-only '") + QEV_SERVICE_MODULE + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    ASSERT_EQ(pclose(pipe), 0) << output;

    // Lines are "<address> <type> <name>"; the name is the last field.
    std::set<std::string> names;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find_last_of(' ');
        names.insert(space == std::string::npos ? line : line.substr(space + 1));
    }
    const std::set<std::string> expected{"GetLockCount", "GetOrnObject", "OrnModuleFinish", "OrnModuleInit"};
    EXPECT_EQ(names, expected) << output;
}

TEST_F(ServiceModuleTest, CountedInitialisationSetsUpOnceAndTearsDownAtTheLastFinish)
{
    const std::uint32_t sysBefore = OrnSysDllInitCount();
    const std::uint32_t envBefore = OrnEnvironment::EnvironmentInitCount();

    EXPECT_EQ(init(), rc::Ok);
    EXPECT_EQ(init(), rc::Ok);
    EXPECT_EQ(OrnSysDllInitCount(), sysBefore + 1);
    EXPECT_EQ(OrnEnvironment::EnvironmentInitCount(), envBefore + 1);

    EXPECT_EQ(finish(), rc::Ok);
    EXPECT_EQ(OrnSysDllInitCount(), sysBefore + 1);
    EXPECT_EQ(finish(), rc::Ok);
    EXPECT_EQ(OrnSysDllInitCount(), sysBefore);
    EXPECT_EQ(OrnEnvironment::EnvironmentInitCount(), envBefore);

    // A second cycle in the same load works the same way.
    EXPECT_EQ(init(), rc::Ok);
    EXPECT_EQ(OrnSysDllInitCount(), sysBefore + 1);
    EXPECT_EQ(finish(), rc::Ok);
    EXPECT_TRUE(Unload()) << "the module stayed mapped after its last close";
}

TEST_F(ServiceModuleTest, FailingFirstInitialisationUndoesItsStepsAndIsRetried)
{
    const std::uint32_t sysBefore = OrnSysDllInitCount();
    const std::uint32_t envBefore = OrnEnvironment::EnvironmentInitCount();
    struct Case {
        const char* what;
        void (*inject)(std::int32_t);
        OrnCode code;
    };
    const Case cases[] = {
        {"system library", &SetOrnSysDllInitFailureForTesting, OrnCodeFromHex(0xE0010040)},
        {"environment", &OrnEnvironment::SetEnvironmentInitFailureForTesting, OrnCodeFromHex(0xE0010045)},
        {"environment throws", &ThrowInTheEnvironmentStep, OrnCodeFromHex(0xE0010001)},
    };
    for (const Case& c : cases) {
        c.inject(c.code);
        EXPECT_EQ(init(), c.code) << c.what;
        EXPECT_EQ(OrnSysDllInitCount(), sysBefore) << c.what;
        EXPECT_EQ(OrnEnvironment::EnvironmentInitCount(), envBefore) << c.what;
        EXPECT_EQ(lockCount(), 0u) << c.what;
        c.inject(0);
    }
    // The next initialisation runs every step again.
    EXPECT_EQ(init(), rc::Ok);
    EXPECT_EQ(OrnSysDllInitCount(), sysBefore + 1);
    EXPECT_EQ(OrnEnvironment::EnvironmentInitCount(), envBefore + 1);
    IQServicePlugin* plugin = NewPlugin();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(lockCount(), 1u);
    plugin->Release();
    EXPECT_EQ(finish(), rc::Ok);
    EXPECT_EQ(OrnSysDllInitCount(), sysBefore);
}

// GetOrnObject works before and after a failed first initialisation; the
// objects it makes then hold no count, so neither the failure nor the next
// successful initialisation frees a counter that one of them would release
// later (the sanitizer sees such a release), and the count the host reads
// stays that of the objects made after the successful initialisation.
TEST_F(ServiceModuleTest, PluginObjectsMadeAroundAFailedFirstInitialisationHoldNoCount)
{
    struct Case {
        const char* what;
        void (*inject)(std::int32_t);
        OrnCode code;
    };
    const Case cases[] = {
        {"system library", &SetOrnSysDllInitFailureForTesting, OrnCodeFromHex(0xE0010040)},
        {"environment", &OrnEnvironment::SetEnvironmentInitFailureForTesting, OrnCodeFromHex(0xE0010045)},
        {"environment throws", &ThrowInTheEnvironmentStep, OrnCodeFromHex(0xE0010001)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.inject(c.code);
        IQServicePlugin* madeBefore = NewPlugin();
        ASSERT_NE(madeBefore, nullptr);
        EXPECT_EQ(lockCount(), 0u);
        EXPECT_EQ(init(), c.code);
        IQServicePlugin* releasedBetweenFailures = NewPlugin();
        IQServicePlugin* releasedAfterSuccess = NewPlugin();
        ASSERT_NE(releasedBetweenFailures, nullptr);
        ASSERT_NE(releasedAfterSuccess, nullptr);
        EXPECT_EQ(lockCount(), 0u);
        EXPECT_EQ(init(), c.code);
        EXPECT_EQ(releasedBetweenFailures->Release(), 0u);
        EXPECT_EQ(lockCount(), 0u);

        c.inject(0);
        ASSERT_EQ(init(), rc::Ok);
        EXPECT_EQ(lockCount(), 0u);
        IQServicePlugin* counted = NewPlugin();
        ASSERT_NE(counted, nullptr);
        EXPECT_EQ(lockCount(), 1u);
        EXPECT_EQ(releasedAfterSuccess->Release(), 0u);
        EXPECT_EQ(madeBefore->Release(), 0u);
        EXPECT_EQ(lockCount(), 1u);
        EXPECT_EQ(counted->Release(), 0u);
        EXPECT_EQ(lockCount(), 0u);
        EXPECT_EQ(finish(), rc::Ok);
        EXPECT_EQ(init(), rc::Ok) << "a new cycle after the finalisation";
        EXPECT_EQ(lockCount(), 0u);
        EXPECT_EQ(finish(), rc::Ok);
    }
    EXPECT_TRUE(Unload()) << "the module stayed mapped after its last close";
}

TEST_F(ServiceModuleTest, LockCountFollowsTheLivePluginObjects)
{
    EXPECT_EQ(lockCount(), 0u);
    ASSERT_EQ(init(), rc::Ok);
    EXPECT_EQ(lockCount(), 0u);
    IQServicePlugin* first = NewPlugin();
    IQServicePlugin* second = NewPlugin();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(lockCount(), 2u);

    // An extra reference keeps the object, and its count, alive.
    EXPECT_EQ(first->AddRef(), 2u);
    EXPECT_EQ(first->Release(), 1u);
    EXPECT_EQ(lockCount(), 2u);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(lockCount(), 1u);
    // Stop on an object that never started does nothing and succeeds.
    EXPECT_EQ(second->Stop(), rc::Ok);
    second->Release();
    EXPECT_EQ(lockCount(), 0u);
    EXPECT_EQ(finish(), rc::Ok);
    EXPECT_EQ(lockCount(), 0u);
}

TEST_F(ServiceModuleTest, OnlyThePluginInterfaceIdIsAnswered)
{
    ASSERT_EQ(init(), rc::Ok);
    OrnGuid lastByte = kIidQServicePlugin;
    lastByte.Data4[7] ^= 1;
    OrnGuid firstByte = kIidQServicePlugin;
    firstByte.Data1 ^= 0x01000000;
    const OrnGuid zero{};
    const OrnGuid* ids[] = {&lastByte, &firstByte, &zero, nullptr};
    for (const OrnGuid* id : ids) {
        void* object = this;
        EXPECT_EQ(getObject(id, &object), OrnCodeFromHex(0xE0010002));
        EXPECT_EQ(object, this) << "the out pointer was touched";
    }
    EXPECT_EQ(lockCount(), 0u);
    EXPECT_EQ(finish(), rc::Ok);
}

} // namespace
