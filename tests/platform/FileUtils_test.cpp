/*
 * Checks a file helper that takes Windows-style paths, and a matcher for file names with
 * wildcards. The fixture points the machine root at a temporary folder, so a drive path such as
 * C:\Orn\log becomes a real folder below drive_c there, and the helper's return codes can be held
 * against the real file system. The matcher's test needs no fixture.
 */
#include "platform/framework/cmla/FileUtils.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"
#include "tests/platform/FwTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class FileUtilsTest : public ::testing::Test {
protected:
    // The root is set through a free function, not through m_files, so it must be in place before
    // a test uses a drive path and would outlast the fixture without TearDown.
    void SetUp() override { machine::SetMachineRootForTesting(m_root.Path()); }
    void TearDown() override { machine::SetMachineRootForTesting(""); }
    TempDir m_root;
    FileUtils m_files;
};

TEST_F(FileUtilsTest, DrivePathsLiveBelowTheMachineRoot)
{
    EXPECT_EQ(m_files.DirectoryExists(u"C:\\Orn\\log"), fwrc::FileNotFound);
    EXPECT_EQ(m_files.CreateDirectory(u"C:\\Orn\\log", 0, 0), fwrc::FileNotFound)
        << "no parents without option 1";
    ASSERT_EQ(m_files.CreateDirectory(u"C:\\Orn\\log", 1, 0), fwrc::Ok);
    EXPECT_TRUE(std::filesystem::is_directory(m_root.Path() + "/drive_c/Orn/log"));
    EXPECT_EQ(m_files.DirectoryExists(u"c:\\Orn\\log"), fwrc::Ok);
    EXPECT_EQ(m_files.CreateDirectory(u"C:\\Orn\\log", 1, 0), fwrc::AlreadyExists);

    // Written by its real path, so FileExists has to find a file the helper did not create.
    fwtest::WriteFile(m_root.Path() + "/drive_c/Orn/log/a.txt", "x");
    EXPECT_EQ(m_files.FileExists(u"C:\\Orn\\log\\a.txt"), fwrc::Ok);
    EXPECT_EQ(m_files.FileExists(u"C:\\Orn\\log"), fwrc::FileNotFound) << "a folder is no file";
    EXPECT_EQ(m_files.CopyFile(u"C:\\Orn\\log\\a.txt", u"C:\\Orn\\b.txt"), fwrc::Ok);
    EXPECT_EQ(m_files.MoveFile(u"C:\\Orn\\b.txt", u"C:\\Orn\\c.txt"), fwrc::Ok);
    EXPECT_EQ(m_files.FileExists(u"C:\\Orn\\c.txt"), fwrc::Ok);
    EXPECT_EQ(m_files.DeleteFile(u"C:\\Orn\\c.txt", nullptr), fwrc::Ok);
    EXPECT_EQ(m_files.DeleteFile(u"C:\\Orn\\c.txt", nullptr), fwrc::FileNotFound);
    // Bit 1 of the options turns a missing file into success; a null pointer asks for the strict
    // answer.
    const std::uint32_t missingOk = 1;
    EXPECT_EQ(m_files.DeleteFile(u"C:\\Orn\\c.txt", &missingOk), fwrc::Ok);
    EXPECT_EQ(m_files.RemoveDirectory(u"C:\\Orn\\log", 0), fwrc::IoFailed) << "not empty";
}

TEST_F(FileUtilsTest, RelativePathsAreRefused)
{
    // C:log names a drive but no root, so it counts as relative too. CreateDirectory gets option 1
    // here, so the refusal cannot come from missing parents.
    for (const char16_t* p : {u"log", u".\\log", u"C:log", u"", u"..\\x"}) {
        EXPECT_EQ(m_files.DirectoryExists(p), fwrc::BadArgument);
        EXPECT_EQ(m_files.CreateDirectory(p, 1, 0), fwrc::BadArgument);
    }
}

TEST_F(FileUtilsTest, PathFinalForm)
{
    // Doubled separators collapse, slashes turn into backslashes and a trailing separator goes,
    // except where it is the root itself, as in C:\.
    struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"C:\\a\\\\b\\", u"C:\\a\\b"}, {u"C:/a/b", u"C:\\a\\b"}, {u"C:\\", u"C:\\"}, {u"\\", u"\\"}};
    for (const auto& c : cases) {
        std::u16string out;
        EXPECT_EQ(m_files.PathFinalForm(&out, c.in), fwrc::Ok);
        EXPECT_EQ(out, c.out);
    }
}

} // namespace

TEST(FileNameMatchTest, WildcardsAndCase)
{
    // The pattern must cover the whole name, so *.qsd refuses a.qsd.bak. A star may stand for
    // nothing, a question mark takes exactly one character, and case is ignored for the ASCII
    // letters but not between the two umlauts.
    const struct {
        const char16_t* pattern;
        const char16_t* name;
        bool matches;
    } cases[] = {
        {u"*.qsd", u"a.qsd", true},     {u"*.qsd", u"A.QSD", true},    {u"*.qsd", u".qsd", true},
        {u"*.qsd", u"a.qsd.bak", false}, {u"*.qsd", u"a.qs", false},    {u"?.qsd", u"ab.qsd", false},
        {u"a*b*c", u"aXbYbZc", true},   {u"a*b*c", u"aXbYbZ", false},  {u"*", u"", true},
        {u"**x", u"x", true},           {u"x?", u"x", false},          {u"\u00c4*", u"\u00e4b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrnFileNameMatches(c.pattern, c.name), c.matches)
            << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern)) << " ~ "
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    }
}
