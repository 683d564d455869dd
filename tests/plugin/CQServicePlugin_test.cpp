/*
 * Drives the plug-in object through construction, Start and Stop with no dispatcher to reach, so
 * each Start here fails at the connection, and the tests check what it leaves behind. The fixture
 * installs a static logger source before it creates the plug-in. Start then builds a component
 * loader whose search path is read back through its factory, while its failures land in a
 * capturing logger as records that carry result codes. TearDown releases the plug-in and expects
 * the module lock counter to be back at zero.
 */
#include "plugin/CQServicePlugin.h"

#include "base/machine/OrnInstallPath.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The plug-in's two loggers, captured; the dispatch logger can be refused.
struct Loggers {
    static inline CapturingLogger* plugin = nullptr;
    static inline CapturingLogger* dispatch = nullptr;
    static inline OrnCode dispatchResult = rc::Ok;
    static inline std::vector<std::u16string> asked;

    // Static because it is installed as a plain function pointer, so its state is shared by all
    // tests and SetUp must reset it. On a refusal, or for a name it doesn't know, it returns
    // dispatchResult and leaves *logger unwritten.
    static OrnCode Source(const char16_t* name, OrnLogger** logger)
    {
        asked.emplace_back(name);
        const std::u16string n(name);
        if (n == u"QEV.QSVC.PLG") {
            *logger = plugin;
            return rc::Ok;
        }
        if (n == u"QEV.SVC.QMSGDISP" && OrnSucceeded(dispatchResult)) {
            *logger = dispatch;
        }
        return dispatchResult;
    }
};

std::u16string SearchPathOf(CQComponentLoader* loader)
{
    return loader->GetFactory()->SearchPathForTesting();
}

class ServicePluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No broker runs below this root, so connecting to the dispatcher fails.
        machine::SetMachineRootForTesting(m_root.Path());
        Loggers::plugin = &m_pluginLog;
        Loggers::dispatch = &m_dispatchLog;
        Loggers::dispatchResult = rc::Ok;
        Loggers::asked.clear();
        CQServicePlugin::SetLoggerSourceForTesting(&Loggers::Source);
        // The source must be in place by now, because the constructor already asks it for the
        // plug-in logger.
        m_plugin = new CQServicePlugin(&m_counter);
    }
    void TearDown() override
    {
        // Release comes before the count check, since the plug-in gives its count back only when
        // it is destroyed.
        ReleaseInterfacePtr(m_plugin);
        EXPECT_EQ(m_counter.Count(), 0u);
        CQServicePlugin::SetLoggerSourceForTesting(nullptr);
        machine::SetMachineRootForTesting("");
    }

    // A failed ASSERT here leaves only this helper, and the calling test runs on.
    void StoreCommonFolder(const char16_t* folder)
    {
        OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(key.OpenOrCreateKey(u"Software\\Orn\\Qev"), 0);
        ASSERT_EQ(key.SetStringValue(folder, u"QevCommonDir", false), 0);
    }

    std::vector<CapturingLogger::Record> Errors()
    {
        std::vector<CapturingLogger::Record> errors;
        for (auto& r : m_pluginLog.Records()) {
            if (r.level == 400000) {
                errors.push_back(r);
            }
        }
        return errors;
    }

    // Returns the first logged argument if it is a result code, otherwise 0. The callers compare
    // with negative codes, so a record without a code can't match by accident.
    static OrnCode CodeOf(const CapturingLogger::Record& r)
    {
        return !r.types.empty() && r.types[0] == kOrnLogArgResult ? r.items[0].i32 : 0;
    }

    TempDir m_root;
    CapturingLogger m_pluginLog;
    CapturingLogger m_dispatchLog;
    CQModuleLockCounter m_counter;
    CQServicePlugin* m_plugin = nullptr;
};

TEST_F(ServicePluginTest, ConstructionHoldsOneCountAndAsksForThePluginLogger)
{
    EXPECT_EQ(m_counter.Count(), 1u);
    // Comparing the whole vector also proves that the dispatch logger is not requested during
    // construction.
    EXPECT_EQ(Loggers::asked, std::vector<std::u16string>{u"QEV.QSVC.PLG"});
    auto* second = new CQServicePlugin(&m_counter);
    EXPECT_EQ(m_counter.Count(), 2u);
    second->Release();
    EXPECT_EQ(m_counter.Count(), 1u);
    // Without a counter the object holds none.
    auto* uncounted = new CQServicePlugin(nullptr);
    uncounted->Release();
    EXPECT_EQ(m_counter.Count(), 1u);
}

TEST_F(ServicePluginTest, StopBeforeAnyStartDoesNothing)
{
    EXPECT_EQ(m_plugin->Stop(), rc::Ok);
    EXPECT_EQ(m_plugin->LoaderForTesting(), nullptr);
    EXPECT_EQ(m_plugin->ControllerForTesting(), nullptr);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ServicePluginTest, CommonFolderBecomesTheLoaderSearchPath)
{
    StoreCommonFolder(u"C:\\Program Files\\Orn\\Qev");
    const OrnCode code = m_plugin->Start(nullptr);
    ASSERT_LT(code, 0); // no dispatcher to connect to
    ASSERT_NE(m_plugin->LoaderForTesting(), nullptr);
    EXPECT_EQ(SearchPathOf(m_plugin->LoaderForTesting()), u"C:\\Program Files\\Orn\\Qev");
    // Only the failed connection is reported, with its code.
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(CodeOf(errors[0]), code);
    EXPECT_EQ(m_plugin->ControllerForTesting(), nullptr);
}

TEST_F(ServicePluginTest, MissingCommonFolderFallsBackToTheHostExecutableFolder)
{
    OrnWideString unused;
    // Asks for the same missing path directly to learn the failure code that Start should log,
    // instead of fixing its value here.
    const OrnCode pathCode = GetInstallPath(8, unused, OrnWideStringRef{}, OrnWideStringRef{});
    ASSERT_LT(pathCode, 0);

    const OrnCode code = m_plugin->Start(nullptr);
    ASSERT_LT(code, 0);
    ASSERT_NE(m_plugin->LoaderForTesting(), nullptr);
    // The test runner is the host here, and on Linux this link names its executable.
    const std::u16string executableFolder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().u16string();
    EXPECT_EQ(SearchPathOf(m_plugin->LoaderForTesting()), executableFolder);

    // One record for the missing path, one for the connection.
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(CodeOf(errors[0]), pathCode);
    EXPECT_EQ(CodeOf(errors[1]), code);
}

TEST_F(ServicePluginTest, FailedConnectionLeavesNoControllerAndASecondStartReusesTheLoader)
{
    StoreCommonFolder(u"C:\\Qev");
    const OrnCode first = m_plugin->Start(nullptr);
    ASSERT_LT(first, 0);
    CQComponentLoader* loader = m_plugin->LoaderForTesting();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(m_plugin->ControllerForTesting(), nullptr);

    // The folder changes, but the loader and its search path stay.
    StoreCommonFolder(u"C:\\Elsewhere");
    EXPECT_EQ(m_plugin->Start(nullptr), first);
    EXPECT_EQ(m_plugin->LoaderForTesting(), loader);
    EXPECT_EQ(SearchPathOf(loader), u"C:\\Qev");
    // The folder is stored, so no missing-path record adds to these: two starts give 1 + 1 = 2.
    EXPECT_EQ(Errors().size(), 2u); // one failed connection per start
    EXPECT_EQ(m_plugin->Stop(), rc::Ok);
    EXPECT_EQ(m_plugin->LoaderForTesting(), loader);
}

TEST_F(ServicePluginTest, RefusedDispatchLoggerIsReportedAndStartGoesOn)
{
    StoreCommonFolder(u"C:\\Qev");
    // Set after SetUp, so the plug-in logger is already held and can record this refusal.
    Loggers::dispatchResult = rc::BadData;
    const OrnCode code = m_plugin->Start(nullptr);
    ASSERT_LT(code, 0);
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(CodeOf(errors[0]), rc::BadData);
    EXPECT_EQ(CodeOf(errors[1]), code); // it went on to connect
}

} // namespace
