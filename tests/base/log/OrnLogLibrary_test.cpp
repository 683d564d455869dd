/*
 * Checks how a process binds to its log library, where it looks for the configuration and where
 * records end up. Binding tries a framework component first and then a library file; managers use
 * the bound library to load a configuration on demand and to hand out loggers. The configuration
 * is read from a folder that already exists, while records go to a folder that is created and
 * secured when a configuration is loaded. The library object, the log service and the folder
 * settings are process-wide, so the fixture resets them around each test. Later tests put other
 * modes, owners, links and a FIFO in the way of the records.
 */
#include "base/components/OrnFrameworkObject.h"
#include "base/log/OrnLog.h"
#include "base/log/OrnLogLibrary.h"
#include "base/log/OrnLogManager.h"
#include "base/components/OwnModuleFolder.h"
#include "platform/framework/log/LogService.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"
#include "tests/common/UmaskScope.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>

namespace {

// A file that cannot be opened yields an empty string, so a missing log shows up as a failed
// search and not as an error.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh log library object per test, folders in a scratch folder.
class LogBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(InitFrameworkObject(), rc::Ok);
        LogService::Instance().ResetForTesting();
        ResetLogLibraryForTesting();
        // From here on `C:\` paths land under drive_c in the scratch folder, as the path helpers
        // below spell out.
        machine::SetMachineRootForTesting(m_dir.Path());
        std::filesystem::create_directories(Module());
        std::filesystem::create_directories(Common());
        SetOwnModuleFolderForTesting(u"C:\\module");
        SetSpecialFolderForTesting(12, u"C:\\ProgramData");
        SetSpecialFolderForTesting(14, u"C:\\Shared");
        SetInstallationFolderForTesting(u"");
    }
    void TearDown() override
    {
        // A test that sets an environment passes the address of a local, which is gone by now, so
        // the pointer is cleared before the library is reset.
        OrnLogLibrary::SetEnvironmentForTesting(nullptr);
        ResetLogLibraryForTesting();
        LogService::Instance().ResetForTesting();
        SetOwnModuleFolderForTesting(u"");
        SetSpecialFolderForTesting(12, u"");
        SetSpecialFolderForTesting(14, u"");
        machine::SetMachineRootForTesting("");
    }
    std::string Module() const { return m_dir.Path() + "/drive_c/module"; }
    std::string Common() const { return m_dir.Path() + "/drive_c/ProgramData"; }
    std::string Existing() const { return Common() + "/Orn/log/qev1"; }
    std::string Created() const { return m_dir.Path() + "/drive_c/Shared/Orn/log/qev1"; }
    TempDir m_dir;
};

// With the environment left as it is, the component route answers, so no library file is loaded
// and version 3, the first one asked for, is bound.
TEST_F(LogBindingTest, FrameworkComponentRouteGivesVersion3)
{
    LogLibraryRef library = GetLogLibrary();
    ASSERT_NE(library.Get(), nullptr);
    EXPECT_EQ(library->EnsureLoaded(), rc::Ok);
    EXPECT_EQ(library->InterfaceVersion(), 3u);
    EXPECT_FALSE(library->LoadedFromFile());
}

TEST_F(LogBindingTest, ManagerLoadsConfigurationOnceAndLoggersWriteRecords)
{
    OrnLogManagerRef manager;
    ASSERT_EQ(manager.Create(u"qtestlog.cfg"), rc::Ok);
    // No configuration file yet: the logger still comes, and the manager
    // stays unconfigured so that the next call tries again.
    OrnLogger* logger = reinterpret_cast<OrnLogger*>(1);
    EXPECT_EQ(manager.Get()->GetLogger(u"QEV.TEST.LOG", &logger), rc::Ok);
    ASSERT_NE(logger, nullptr);
    EXPECT_FALSE(manager.Get()->IsConfigured());
    // This is the largest signed 32-bit value, so a logger without a configuration holds back
    // records of any lower level.
    EXPECT_EQ(logger->Threshold(), 0x7FFFFFFF);

    // The configuration is read from the module folder (the special-folder
    // log folder does not exist yet).
    std::ofstream(Module() + "/qtestlog.cfg") << "[QEV.TEST.LOG]\nthreshold=200000\nfile=test.log\n";
    OrnLogger* again = nullptr;
    EXPECT_EQ(manager.Get()->GetLogger(u"QEV.TEST.LOG", &again), rc::Ok);
    EXPECT_TRUE(manager.Get()->IsConfigured());
    // The same name gives the same object, and the new threshold shows through the pointer
    // obtained before the file existed.
    EXPECT_EQ(again, logger);
    EXPECT_EQ(logger->Threshold(), 200000);

    // The log macros take this name from the enclosing scope: it is not passed to them, yet the id
    // appears in the record. The name must therefore stay as it is.
    static constexpr char16_t kOrnLogFileId[] = u"{11111111-2222-3333-4444-555555555555}";
    ORN_LOG_INFO(logger, OrnLogResult{rc::BadData}, u"name");
    ORN_LOG_VERBOSE(logger, u"below the threshold");
    // Records go to the created folder <special 14>\Orn\log\qev1.
    const std::string records = ReadText(Created() + "/test.log");
    // A level equal to the threshold is written: the info record carries 200000 against a
    // threshold of 200000, while the verbose one is dropped. Tabs separate the columns, and the
    // result code appears in hexadecimal before the text.
    EXPECT_NE(records.find("200000\t"), std::string::npos);
    EXPECT_NE(records.find("{11111111-2222-3333-4444-555555555555}"), std::string::npos);
    EXPECT_NE(records.find("\t0xE0010045\tname\n"), std::string::npos) << records;
    EXPECT_EQ(records.find("below"), std::string::npos);
}

TEST_F(LogBindingTest, ExistingFolderPrefersTheSpecialFolderWhenItExists)
{
    std::u16string folder;
    ASSERT_EQ(BuildLogDirectory(folder), rc::Ok);
    EXPECT_EQ(folder, u"C:\\module");
    std::filesystem::create_directories(Existing());
    ASSERT_EQ(BuildLogDirectory(folder), rc::Ok);
    EXPECT_EQ(folder, u"C:\\ProgramData\\Orn\\log\\qev1");
    // Without the special folder, the folder of the module holding this code.
    std::filesystem::remove_all(Common());
    SetOwnModuleFolderForTesting(u"");
    std::u16string own;
    ASSERT_EQ(OwnModuleFolder(own), rc::Ok);
    ASSERT_EQ(BuildLogDirectory(folder), rc::Ok);
    EXPECT_EQ(folder, own);
}

TEST_F(LogBindingTest, SecondaryLoggerWithEmptyNameLoadsNothing)
{
    OrnLogManagerRef manager;
    ASSERT_EQ(manager.Create(u"qtestlog.cfg"), rc::Ok);
    OrnLogger* logger = nullptr;
    EXPECT_EQ(manager.Get()->GetSecondaryLogger(u"QEV.TEST.SEC", &logger), rc::Ok);
    EXPECT_NE(logger, nullptr);
    // The manager still hands out a logger, so a non-null logger does not mean that the secondary
    // family is configured.
    EXPECT_FALSE(LogService::Instance().IsSecondaryConfigured());
    EXPECT_FALSE(std::filesystem::exists(Created())) << "no folder prepared for the secondary family";
}

TEST_F(LogBindingTest, ProcessWideManagersExistOnce)
{
    EXPECT_NE(GetHttpLogManager(), nullptr);
    EXPECT_EQ(GetHttpLogManager(), GetHttpLogManager());
    EXPECT_NE(GetPluginLogManager(), GetConfigLogManager());
    EXPECT_NE(GetValidatorLogManager(), nullptr);
}

// A library file whose "OrnGetLogObject" offers only the version-1 id.
class Version1Library : public IOrnLogInterface {
public:
    // Static because GetLogObject and ReleaseLogObject are handed out as plain function pointers
    // and get no object to record in. The values survive from one test to the next and must be
    // reset before use.
    static inline std::vector<OrnGuid> asked;
    static inline int released = 0;
    static Version1Library& Instance()
    {
        static Version1Library library;
        return library;
    }
    static FwCode GetLogObject(const OrnGuid* id, void** out)
    {
        asked.push_back(*id);
        if (!(*id == kIidOrnLogInterface1)) {
            return static_cast<FwCode>(0xE0010054);
        }
        *out = static_cast<IOrnLogInterface*>(&Instance());
        return 0;
    }
    static void ReleaseLogObject(const OrnGuid* id, void*)
    {
        // The release is asked for with an id of its own, not with the id under which the
        // interface was obtained.
        EXPECT_EQ(*id, kIidOrnLogRelease);
        ++released;
    }

    void GetLogger(OrnLogger** logger, const char16_t*) override { *logger = nullptr; }
    bool IsConfigured() override { return false; }
    void GetSecondaryLogger(OrnLogger** logger, const char16_t*) override { *logger = nullptr; }
    bool IsSecondaryConfigured() override { return false; }
    FwCode LoadConfiguration(const char16_t*) override { return 0; }
    FwCode LoadSecondaryConfiguration(const char16_t*) override { return 0; }
    // Reports success, so the IncompatibleBuffer that the test sees cannot come from here: the
    // library object decides it from the bound version.
    FwCode SetLogFolders(const char16_t*, const char16_t*) override { return 0; }
    FwCode SetSecondaryLogFolders(const char16_t*, const char16_t*) override { return 0; }
};

// Starts from a copy of the current environment and replaces two steps: component creation fails,
// which forces the file route, and library loading notes the path and offers the Version1Library
// functions. The loads vector is captured by pointer and must outlive the use of the returned
// environment.
LogLibraryEnvironment FileRouteEnvironment(std::vector<std::u16string>* loads)
{
    LogLibraryEnvironment env = OrnLogLibrary::Environment();
    env.createComponent = [](const ComponentDescriptor&, void**) { return rc::FileNotFound; };
    env.loadLibrary = [loads](const std::u16string& path, std::function<void*(const char*)>& getExport,
                              std::function<void()>& unload) {
        loads->push_back(path);
        getExport = [](const char* name) -> void* {
            if (std::string(name) == "OrnGetLogObject") {
                return reinterpret_cast<void*>(&Version1Library::GetLogObject);
            }
            if (std::string(name) == "OrnReleaseLogObject") {
                return reinterpret_cast<void*>(&Version1Library::ReleaseLogObject);
            }
            return nullptr;
        };
        unload = [] {};
        return rc::Ok;
    };
    return env;
}

TEST_F(LogBindingTest, FileRouteBindsTheVersionThatAnswers)
{
    std::vector<std::u16string> loads;
    const LogLibraryEnvironment env = FileRouteEnvironment(&loads);
    OrnLogLibrary::SetEnvironmentForTesting(&env);
    SetInstallationFolderForTesting(u"C:\\Program Files\\Orn");
    Version1Library::asked.clear();
    Version1Library::released = 0;
    {
        // The inner block ends this reference before ResetLogLibraryForTesting, so that the reset
        // can destroy the object and the release can be counted.
        LogLibraryRef library = GetLogLibrary();
        ASSERT_EQ(library->EnsureLoaded(), rc::Ok);
        EXPECT_EQ(library->InterfaceVersion(), 1u);
        EXPECT_TRUE(library->LoadedFromFile());
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_EQ(loads[0], u"C:\\Program Files\\Orn\\ornloga.dll");
        // Versions are tried from newest to oldest, and the first two refusals do not end the
        // search.
        EXPECT_EQ(Version1Library::asked,
                  (std::vector<OrnGuid>{kIidOrnLogInterface3, kIidOrnLogInterface2, kIidOrnLogInterface1}));
        // Version 1 has no folder operations, so no configuration is loaded.
        EXPECT_EQ(library->SetLogFolders(u"C:\\a", u"C:\\b", false), rc::IncompatibleBuffer);
    }
    EXPECT_EQ(LoadLogConfiguration(u"qtestlog.cfg"), rc::IncompatibleBuffer);
    ResetLogLibraryForTesting();
    EXPECT_EQ(Version1Library::released, 1) << "the file route releases its interface on destruction";
}

TEST_F(LogBindingTest, NoInstallationFolderMeansNoLoadAndNoRetry)
{
    std::vector<std::u16string> loads;
    const LogLibraryEnvironment env = FileRouteEnvironment(&loads);
    OrnLogLibrary::SetEnvironmentForTesting(&env);
    LogLibraryRef library = GetLogLibrary();
    const OrnCode first = library->EnsureLoaded();
    EXPECT_LT(first, 0);
    EXPECT_TRUE(loads.empty()) << "never a load from \".\" or any relative folder";
    SetInstallationFolderForTesting(u"C:\\Program Files\\Orn");
    // The first code is remembered and returned again, although the folder has been set in the
    // meantime.
    EXPECT_EQ(library->EnsureLoaded(), first) << "a failed load is not retried";
    EXPECT_TRUE(loads.empty());
    OrnLogManagerRef manager;
    ASSERT_EQ(manager.Create(u"qtestlog.cfg"), rc::Ok);
    // Starts non-null so that the null below proves that the call wrote it. GetLogger returns Ok
    // even though no library was loaded, so callers must test the pointer and not the code.
    OrnLogger* logger = reinterpret_cast<OrnLogger*>(1);
    EXPECT_EQ(manager.Get()->GetLogger(u"QEV.TEST", &logger), rc::Ok);
    EXPECT_EQ(logger, nullptr);
}

// lstat looks at a link itself and not at its target. The mask 07777 keeps the set-id and sticky
// bits, so a comparison with 0750 also requires those to be clear. On failure the result is -1,
// which no masked mode can equal.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(-1);
}

uid_t OwnerOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The created log folder is the service's with mode 0750 whatever it was
// before (made under an empty umask it would be 0777) when flag 1 asks for the
// group's access entry, 0700 with only the label of flag 2; without either it
// is only created.
TEST_F(LogBindingTest, CreatedLogFolderIsTheServicesWithMode0750)
{
    const UmaskScope noMask(0);
    struct Row {
        const char* what;
        int before; // -1: no folder yet
        std::uint32_t flags;
        mode_t after;
    };
    // The value 11 is 8 + 2 + 1, so it asks for both the access entry (1) and the label (2), while
    // 8 alone leaves the mode as it was. The third row shows that the mode is set and not merely
    // narrowed: 0700 becomes 0750.
    const Row rows[] = {
        {"made by the call", -1, 11, 0750},
        {"there already, open to all", 0777, 11, 0750},
        {"there already, owner only", 0700, 11, 0750},
        {"only the access entry asked for", 0777, 1, 0750},
        {"only the label asked for (no group entry)", 0777, 2, 0700},
        {"no security asked for", 0777, 8, 0777},
    };
    for (const Row& row : rows) {
        std::filesystem::remove_all(m_dir.Path() + "/drive_c/Shared");
        if (row.before >= 0) {
            std::filesystem::create_directories(Created());
            ASSERT_EQ(::chmod(Created().c_str(), static_cast<mode_t>(row.before)), 0);
        }
        std::u16string folder;
        EXPECT_EQ(CreateLogDirectory(row.flags, u"log", folder), rc::Ok) << row.what;
        EXPECT_EQ(folder, u"C:\\Shared\\Orn\\log\\qev1") << row.what;
        EXPECT_EQ(ModeOf(Created()), row.after) << row.what;
        EXPECT_EQ(OwnerOf(Created()), ::geteuid()) << row.what;
    }
}

TEST_F(LogBindingTest, CreatedLogFolderOfAnotherOwnerBecomesTheServices)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can hand the folder to another owner first";
    }
    std::filesystem::create_directories(Created());
    ASSERT_EQ(::chown(Created().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(Created().c_str(), 0777), 0);
    std::u16string folder;
    EXPECT_EQ(CreateLogDirectory(11, u"log", folder), rc::Ok);
    // The mode alone would not be enough: an owner can change it back at any time, so the owner is
    // checked too.
    EXPECT_EQ(OwnerOf(Created()), 0u);
    EXPECT_EQ(ModeOf(Created()), 0750u);
}

// A link in place of the created log folder would send the records, and the
// folder's new mode, wherever it points: the folder is refused, the target
// keeps its mode, the configuration is not loaded and no record lands there.
TEST_F(LogBindingTest, LinkInPlaceOfTheCreatedLogFolderIsRefused)
{
    const std::string target = m_dir.Path() + "/elsewhere";
    struct Row {
        const char* what;
        std::string pointsTo;
    };
    const Row rows[] = {
        {"link to a folder", target},
        {"dangling link", m_dir.Path() + "/nothing"},
    };
    std::ofstream(Module() + "/qtestlog.cfg") << "[QEV.TEST.LOG]\nthreshold=200000\nfile=test.log\n";
    for (const Row& row : rows) {
        LogService::Instance().ResetForTesting();
        std::filesystem::remove_all(m_dir.Path() + "/drive_c/Shared");
        // remove_all deletes a link itself without following it, so the target needs a removal of
        // its own.
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
        ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
        std::filesystem::create_directories(std::filesystem::path(Created()).parent_path());
        ASSERT_EQ(::symlink(row.pointsTo.c_str(), Created().c_str()), 0) << row.what;

        std::u16string folder = u"unchanged";
        EXPECT_LT(CreateLogDirectory(11, u"log", folder), 0) << row.what;
        EXPECT_EQ(folder, u"unchanged") << row.what;
        // 0777 differs from 0750, the mode that flags 11 would set, so a change made through the
        // link would show here.
        EXPECT_EQ(ModeOf(target), 0777u) << row.what;

        // The same configuration text loads in other tests, so the failure here comes from the
        // folder.
        EXPECT_LT(LoadLogConfiguration(u"qtestlog.cfg"), 0) << row.what;
        EXPECT_FALSE(LogService::Instance().IsConfigured()) << row.what;
        OrnLogger* logger = nullptr;
        LogService::Instance().GetLogger(&logger, u"QEV.TEST.LOG");
        ASSERT_NE(logger, nullptr);
        static constexpr char16_t kOrnLogFileId[] = u"{11111111-2222-3333-4444-555555555555}";
        ORN_LOG_ERROR(logger, u"through the link");
        EXPECT_TRUE(std::filesystem::is_empty(target)) << row.what;
        EXPECT_FALSE(std::filesystem::exists(row.pointsTo + "/test.log")) << row.what;
    }
}

// Each configuration makes the folder the service's again, so a mode changed
// between two configurations does not last: also for a later configuration
// of the same process, when the log library is configured already.
TEST_F(LogBindingTest, EveryConfigurationAppliesTheFolderSecurityAgain)
{
    std::ofstream(Module() + "/qtestlog.cfg") << "[QEV.TEST.LOG]\nthreshold=200000\nfile=test.log\n";
    ASSERT_EQ(LoadLogConfiguration(u"qtestlog.cfg"), rc::Ok);
    EXPECT_EQ(ModeOf(Created()), 0750u);
    // Makes sure that the second load meets a service that is already configured, the case in
    // which the folder step could be skipped.
    ASSERT_TRUE(LogService::Instance().IsConfigured());
    ASSERT_EQ(::chmod(Created().c_str(), 0777), 0);
    ASSERT_EQ(LoadLogConfiguration(u"qtestlog.cfg"), rc::Ok);
    EXPECT_EQ(ModeOf(Created()), 0750u);
}

// A FIFO planted under a log file's name: without a reader an open for
// writing would wait for one forever, with a reader the records would go to
// whoever reads. Logging neither blocks nor writes there, and it works again
// once a regular file takes the name's place.
TEST_F(LogBindingTest, PlantedFifoNeitherBlocksLoggingNorReceivesRecords)
{
    std::ofstream(Module() + "/qtestlog.cfg") << "[QEV.TEST.LOG]\nthreshold=200000\nfile=test.log\n";
    ASSERT_EQ(LoadLogConfiguration(u"qtestlog.cfg"), rc::Ok);
    OrnLogger* logger = nullptr;
    LogService::Instance().GetLogger(&logger, u"QEV.TEST.LOG");
    ASSERT_NE(logger, nullptr);
    ASSERT_EQ(logger->Threshold(), 200000);
    const std::string fifo = Created() + "/test.log";
    // mkfifo fails on an existing name, so its success also shows that loading the configuration
    // has not created the log file yet.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    static constexpr char16_t kOrnLogFileId[] = u"{11111111-2222-3333-4444-555555555555}";

    for (const bool readerWaiting : {false, true}) {
        SCOPED_TRACE(readerWaiting ? "a reader waiting" : "no reader");
        int reader = readerWaiting ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        ASSERT_EQ(reader >= 0, readerWaiting);
        // Runs on another thread so that a blocked open can be timed. The future from std::async
        // waits in its destructor, so a stuck write has to be released before the loop can go on.
        auto write = std::async(std::launch::async, [&] { ORN_LOG_ERROR(logger, u"into the fifo"); });
        if (write.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let the blocked open go on so that the test can end.
            if (reader < 0) {
                reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            }
            write.wait();
            ADD_FAILURE() << "logging blocked on the FIFO";
        }
        if (reader >= 0) {
            char buffer[256];
            // With no writer left, read gives 0; with a writer that holds the FIFO open but has
            // sent nothing, it gives -1. A positive count means that record bytes arrived.
            EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "a record went into the FIFO";
            ::close(reader);
        }
    }
    ASSERT_EQ(::unlink(fifo.c_str()), 0);
    // The same logger is used again without a new configuration, so the earlier refusals must not
    // have disabled it for good.
    ORN_LOG_ERROR(logger, u"into a file");
    EXPECT_NE(ReadText(fifo).find("into a file"), std::string::npos);
}

} // namespace
