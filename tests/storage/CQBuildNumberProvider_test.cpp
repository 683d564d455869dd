/*
 * Tests where the build number comes from: a framework module in the own module folder is asked
 * first, and the BuildNo registry setting is read when that module is missing, offers no product
 * information or does not know the product. The module is a shared library compiled here with g++
 * and steered through an environment variable, while drive and registry live below a temporary
 * machine root. A counting factory shows how often the provider asks for a registry key or a
 * component loader. SetUp changes process-wide settings that TearDown has to take back.
 */
#include "base/components/CQVerifiedObjectFactory.h"
#include "base/components/OwnModuleFolder.h"
#include "base/log/OrnLog.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "storage/CQBuildNumberProvider.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A framework base module with product information, built once per
// process. QEV_TEST_FRAMEWORK_BUILD chooses its answer for "qev": unset a
// short build number, "long" 100 digits (more than a first buffer holds),
// "unknown" 0xE001F911, "broken" 0xE0010123; "noinfo" makes the module
// offer no product information.
const std::string& FrameworkModule()
{
    static TempDir dir;
    static std::string path;
    // path is set before the compiler runs, so a failed build is reported once and not tried again
    // by later calls.
    if (path.empty()) {
        path = dir.Path() + "/ravoredurer.so";
        const std::string source = dir.Path() + "/m.cpp";
        // The temporary stream closes at the end of this statement, so the source is on disk
        // before g++ reads it. In it, GetBuildNumber sets *length before it checks the capacity:
        // in "long" mode a call with room for fewer than 100 characters fails with 0xE0010044 but
        // still reports 100.
        std::ofstream(source) << R"(
#include "storage/IQFrameworkProductInfo.h"
#include <cstdlib>
#include <cstring>
#include <string>
template <class I> class Counted : public I {
public:
    std::uint32_t AddRef() override { return ++m_refs; }
    std::uint32_t Release() override { const std::uint32_t n = --m_refs; if (n == 0) delete this; return n; }
    virtual ~Counted() = default;
private:
    std::uint32_t m_refs = 1;
};
class Info final : public Counted<IQFrameworkProductInfo> {
public:
    FwCode GetBuildNumber(const char16_t* product, char16_t* buffer, std::uint32_t capacity,
                          std::uint32_t* length) override {
        const char* mode = std::getenv("QEV_TEST_FRAMEWORK_BUILD");
        const std::string m = mode ? mode : "";
        if (std::u16string(product) != u"qev" || m == "unknown") return static_cast<FwCode>(0xE001F911u);
        if (m == "broken") return static_cast<FwCode>(0xE0010123u);
        std::u16string text = u"4711.0815";
        if (m == "long") text = std::u16string(100, u'7');
        *length = static_cast<std::uint32_t>(text.size());
        if (capacity < text.size()) return static_cast<FwCode>(0xE0010044u);
        std::memcpy(buffer, text.data(), text.size() * 2);
        return 0;
    }
};
class Module final : public Counted<IQFrameworkProductModule> {
public:
    FwCode GetProductInfo(IQFrameworkProductInfo** info) override {
        const char* mode = std::getenv("QEV_TEST_FRAMEWORK_BUILD");
        if (mode && std::string(mode) == "noinfo") return static_cast<FwCode>(0xE0010054u);
        *info = new Info();
        return 0;
    }
};
extern "C" __attribute__((visibility("default"))) FwCode OrnCreateComponent(const OrnGuid*, void** object) {
    *object = static_cast<IQFrameworkProductModule*>(new Module());
    return 0;
}
)";
        const std::string command = "g++ -std=c++20 -shared -fPIC -I'" QEV_SOURCE_DIR "' -o '" + path + "' '" +
                                    source + "' 2>'" + dir.Path() + "/cc.log'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return path;
}

// Passes every module file unchecked (as with verification switched off):
// this test is about the framework's answer, not about signatures.
class PassingVerifier final : public IQModuleFileVerifier {
public:
    // Success with a null file: there is nothing for ReleaseModuleFile to free.
    FwCode VerifyModuleFile(const char16_t*, IQVerifiedModuleFile** file) override
    {
        *file = nullptr;
        return 0;
    }
    void ReleaseModuleFile(IQVerifiedModuleFile*) override {}
};

// Counts the requests and passes them on to the base factory, so the provider still gets working
// objects.
class CountingFactory final : public CQBuildNumberProviderFactory {
public:
    OrnCode CreateRegistryKey(std::unique_ptr<IOrnRegistryKey>& out) override
    {
        ++keys;
        return CQBuildNumberProviderFactory::CreateRegistryKey(out);
    }
    OrnCode CreateComponentLoader(CQComponentLoader** out) override
    {
        ++loaders;
        return CQBuildNumberProviderFactory::CreateComponentLoader(out);
    }
    int keys = 0;
    int loaders = 0;
};

class BuildNumberProviderTest : public ::testing::Test {
protected:
    // The machine root comes first because the module folder and the registry lie inside it: C:\fw
    // is drive_c/fw below m_root. The variable is cleared so that a value inherited from the
    // environment cannot steer the module.
    void SetUp() override
    {
        machine::SetMachineRootForTesting(m_root.Path());
        std::filesystem::create_directories(m_root.Path() + "/drive_c/fw");
        SetOwnModuleFolderForTesting(u"C:\\fw");
        InstallModuleFileVerifier(&m_verifier);
        ASSERT_EQ(m_factoryRef.CreateInstance(), rc::Ok);
        unsetenv("QEV_TEST_FRAMEWORK_BUILD");
    }
    // The verifier is a member of the fixture, so it must be taken out before the fixture is
    // destroyed; the folder, root and variable would otherwise carry over into the next test.
    void TearDown() override
    {
        unsetenv("QEV_TEST_FRAMEWORK_BUILD");
        InstallModuleFileVerifier(nullptr);
        SetOwnModuleFolderForTesting(u"");
        machine::SetMachineRootForTesting("");
    }

    // Within the table test the first of the six framework rows copies the file and the other five
    // find it in place.
    void InstallFramework()
    {
        // Never rewritten in place: the process may have it mapped.
        std::filesystem::copy_file(FrameworkModule(), m_root.Path() + "/drive_c/fw/ravoredurer.so",
                                   std::filesystem::copy_options::skip_existing);
    }

    void SetBuildNo(const char16_t* text)
    {
        OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(key.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev"), 0);
        ASSERT_EQ(key.SetStringValue(text, u"BuildNo", false), 0);
    }

    static std::u16string Text(const OrnWideString& s) { return std::u16string(s.Data(), s.Length()); }

    TempDir m_root;
    PassingVerifier m_verifier;
    CQFactoryRef<CountingFactory> m_factoryRef;
};

TEST_F(BuildNumberProviderTest, FrameworkAnswersFirstAndTheSettingOnlyWhenItHasNone)
{
    // A null mode leaves the variable unset and a null setting leaves BuildNo unwritten.
    // registryReads counts the registry keys requested from the factory: the broken row expects 0
    // although 2.3.4 is set, because 0xE0010123 is handed on instead of falling back, whereas the
    // unknown row falls back and expects 1.
    const struct {
        const char* name;
        bool framework;
        const char* mode;
        const char16_t* setting;
        OrnCode code;
        std::u16string number;
        int registryReads;
    } cases[] = {
        {"framework knows the product", true, nullptr, u"1.1", rc::Ok, u"4711.0815", 0},
        {"long build number", true, "long", u"1.1", rc::Ok, std::u16string(100, u'7'), 0},
        {"framework does not know it", true, "unknown", u"2.3.4", rc::Ok, u"2.3.4", 1},
        {"nobody knows it", true, "unknown", nullptr, rc::Absent, u"", 1},
        {"framework fails otherwise", true, "broken", u"2.3.4", OrnCodeFromHex(0xE0010123), u"", 0},
        {"module offers no product information", true, "noinfo", u"5.6", rc::Ok, u"5.6", 1},
        {"no framework module (this host)", false, nullptr, u"7.8", rc::Ok, u"7.8", 1},
        {"no framework module, no setting", false, nullptr, nullptr, rc::Absent, u"", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the BuildNo of an earlier row would answer for a later one: the third row
        // writes 2.3.4 and the fourth expects none.
        std::filesystem::remove_all(m_root.Path() + "/registry");
        if (c.framework) {
            InstallFramework();
        }
        // A module once loaded stays loaded under its path: the cases
        // without one look in a folder that never held one.
        SetOwnModuleFolderForTesting(c.framework ? u"C:\\fw" : u"C:\\nofw");
        if (c.mode != nullptr) {
            setenv("QEV_TEST_FRAMEWORK_BUILD", c.mode, 1);
        } else {
            unsetenv("QEV_TEST_FRAMEWORK_BUILD");
        }
        if (c.setting != nullptr) {
            SetBuildNo(c.setting);
        }
        CountingFactory& factory = *m_factoryRef.Get();
        // The factory is shared by the rows, so its count starts over here; the provider is new in
        // each row.
        factory.keys = 0;
        CapturingLogger logger(kOrnLogLevelTrace);
        CQBuildNumberProvider provider(&logger, &factory);
        OrnWideString number;
        EXPECT_EQ(provider.GetBuildNumber(number), c.code);
        EXPECT_EQ(Text(number), c.number);
        EXPECT_EQ(factory.keys, c.registryReads);
        bool error = false;
        for (const auto& r : logger.Records()) {
            error = error || r.level == kOrnLogLevelError;
        }
        // Of the eight rows just the broken one has a failing code other than Absent, so it alone
        // must log an error.
        EXPECT_EQ(error, OrnFailed(c.code) && c.code != rc::Absent) << "an absent build number is no error";
    }
}

TEST_F(BuildNumberProviderTest, LoaderIsMadeOnceAndKept)
{
    InstallFramework();
    CountingFactory& factory = *m_factoryRef.Get();
    CQBuildNumberProvider provider(nullptr, &factory);
    OrnWideString number;
    ASSERT_EQ(provider.GetBuildNumber(number), rc::Ok);
    // The second call must reuse the loader of the first; even with the two direct requests below,
    // the factory's count stays at 1.
    ASSERT_EQ(provider.GetBuildNumber(number), rc::Ok);
    EXPECT_EQ(Text(number), u"4711.0815");
    CQComponentLoader* first = nullptr;
    CQComponentLoader* again = nullptr;
    ASSERT_EQ(provider.GetModuleLoader(&first), rc::Ok);
    ASSERT_EQ(provider.GetModuleLoader(&again), rc::Ok);
    EXPECT_EQ(first, again);
    EXPECT_EQ(factory.loaders, 1);
}

TEST_F(BuildNumberProviderTest, SettingOfAnotherTypeIsAFailure)
{
    OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(key.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev"), 0);
    ASSERT_EQ(key.SetDWordValue(1234, u"BuildNo", false), 0);
    CQBuildNumberProvider provider(nullptr, m_factoryRef.Get());
    OrnWideString number;
    // Asks the registry step directly, past the framework. A DWORD under BuildNo counts as a
    // failure and not as an absent setting, and the output stays empty.
    const OrnCode code = provider.GetBuildNoFromRegistry(number);
    EXPECT_TRUE(OrnFailed(code));
    EXPECT_NE(code, rc::Absent);
    EXPECT_EQ(number.Length(), 0u);
}

} // namespace
