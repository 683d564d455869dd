// The usage-reporting library of a normal install, loaded the way the
// reporter loads it: by path, then its five functions by name.
#include "platform/machine/MachineRoot.h"
#include "platform/reporting/OrnReportingLibrary.h"
#include "storage/CQHostMachineIdSource.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Loads the built library anew for each test and drives it through function pointers looked up by
// name, so the exported interface itself is exercised. Each test has its own scratch machine root,
// and the log file under that root is read back to see what was reported. Reports are accepted
// only between initialization and destroy, so a test that initializes also destroys before it
// ends. The other checks look at the library's symbol table and compare its machine id with the
// one the data storage derives.
constexpr char kLibrary[] = QEV_BINARY_DIR "/plugin/ornrepliba.dll";
// The cast keeps the bit pattern but makes the value negative, matching the signed 32-bit results
// it is compared with.
constexpr std::int32_t kNotInitialized = static_cast<std::int32_t>(0xE0010078u);
constexpr std::int32_t kBadArgument = static_cast<std::int32_t>(0xE0010002u);
constexpr std::int32_t kTooSmall = static_cast<std::int32_t>(0xE001000Bu);

class ReportingLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the library is loaded, so that its log lands under m_root, where ReportFile
        // looks.
        machine::SetMachineRootForTesting(m_root.Path());
        // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test;
        // RTLD_LOCAL keeps the library's symbols from serving objects loaded later.
        m_handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
        m_init = reinterpret_cast<OrnRLInitialization5Fn>(dlsym(m_handle, kOrnRLInitialization5));
        m_regular = reinterpret_cast<OrnRLRegularReport5Fn>(dlsym(m_handle, kOrnRLRegularReport5));
        m_event = reinterpret_cast<OrnRLEventReport5Fn>(dlsym(m_handle, kOrnRLEventReport5));
        m_destroy = reinterpret_cast<OrnRLDestroyFn>(dlsym(m_handle, kOrnRLDestroy));
        m_machineId = reinterpret_cast<OrnRLGetMachineId2Fn>(dlsym(m_handle, kOrnRLGetMachineId2));
        ASSERT_TRUE(m_init && m_regular && m_event && m_destroy && m_machineId);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when there may be no handle to close.
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
        machine::SetMachineRootForTesting("");
    }
    std::int32_t Init() { return m_init(u"C:\\cfg", u"70", u"1234", 0, 0, 0, 0, 0, 0, 1); }
    std::string ReportFile() const
    {
        return m_root.Path() + "/drive_c/ProgramData/Orn/log/reporting/usage-reports.log";
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        // A file that does not exist reads as no lines, which is what the test of a refused text
        // relies on.
        std::ifstream f(ReportFile());
        for (std::string line; std::getline(f, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    TempDir m_root;
    void* m_handle = nullptr;
    OrnRLInitialization5Fn m_init = nullptr;
    OrnRLRegularReport5Fn m_regular = nullptr;
    OrnRLEventReport5Fn m_event = nullptr;
    OrnRLDestroyFn m_destroy = nullptr;
    OrnRLGetMachineId2Fn m_machineId = nullptr;
};

TEST_F(ReportingLibrary, ExportsExactlyTheFiveFunctions)
{
    // The machine-id and platform code it is built with stays hidden.
    FILE* pipe = popen((std::string("nm -D --defined-only ") + kLibrary).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        const auto space = text.find_last_of(' ');
        // For "0000 T Foo\n" the last space is at 6 and the last character before the newline at
        // 9, so 3 characters from position 7 give "Foo".
        names.insert(text.substr(space + 1, text.find_last_not_of("\n") - space));
    }
    // Without this check, an nm that failed would look like a library with the wrong exports.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{kOrnRLInitialization5, kOrnRLRegularReport5, kOrnRLEventReport5,
                                            kOrnRLDestroy, kOrnRLGetMachineId2}));
}

TEST_F(ReportingLibrary, ReportsLandOneLineEachInAPrivateFileOnlyBetweenInitAndDestroy)
{
    EXPECT_EQ(m_regular(u"early"), kNotInitialized);
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(m_regular(u"state=on"), 0);
    // A raw newline would split the record in two. The check below expects it escaped as \x0a,
    // with the accented letter stored as its two UTF-8 bytes.
    EXPECT_EQ(m_event(42, u"two\nlines \u00e9"), 0);
    EXPECT_EQ(m_regular(nullptr), kBadArgument);
    ASSERT_EQ(m_destroy(), 0);
    EXPECT_EQ(m_regular(u"late"), kNotInitialized);
    EXPECT_EQ(m_destroy(), kNotInitialized);

    const std::vector<std::string> lines = Lines();
    // Five reports were attempted; the early, null and late ones must leave no trace.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" regular state=on"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" event 42 two\\x0alines \xc3\xa9"), std::string::npos) << lines[1];
    struct stat info{};
    ASSERT_EQ(stat(ReportFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ReportingLibrary, AnOverlongTextIsRefusedNotRead)
{
    ASSERT_EQ(Init(), 0);
    // 65,537 characters before the terminator.
    std::u16string huge(64 * 1024 + 1, u'a');
    EXPECT_EQ(m_regular(huge.c_str()), kBadArgument);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(m_destroy(), 0);
}

TEST_F(ReportingLibrary, MachineIdIsTheDataStoragesDerivedIdNeverTheRawOne)
{
    CQHostMachineIdSource source;
    if (OrnFailed(source.Initialize())) {
        GTEST_SKIP() << "no /etc/machine-id on this machine";
    }
    OrnWideString wide;
    ASSERT_TRUE(OrnSucceeded(source.GetMachineId(wide)));
    // Narrows character by character, which is exact for an ASCII id.
    const std::string expected(wide.Data(), wide.Data() + wide.Length());

    std::uint32_t needed = 0;
    // The capacity passed does not count the terminator: 7 for this array of 8. Even when the id
    // does not fit, needed reports its full length, again without the terminator.
    char small[8] = {};
    EXPECT_EQ(m_machineId(small, sizeof(small) - 1, &needed), kTooSmall);
    EXPECT_EQ(needed, expected.size());

    // One byte more than needed for the terminator, and filled with 'x' so that the terminator
    // must come from the library.
    std::vector<char> buffer(needed + 1, 'x');
    ASSERT_EQ(m_machineId(buffer.data(), needed, &needed), 0);
    EXPECT_EQ(std::string(buffer.data()), expected);

    std::ifstream raw("/etc/machine-id");
    std::string rawId;
    std::getline(raw, rawId);
    EXPECT_NE(std::string(buffer.data()), rawId);
}

} // namespace
