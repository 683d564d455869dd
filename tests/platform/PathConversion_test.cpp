/*
 * Checks the mapping between Windows paths and POSIX paths below a machine root, where each drive
 * letter has a folder such as drive_c. The fixture points the root at a temporary folder before
 * each test, so the folders a test creates there decide how existing names are matched. Accepted
 * paths come out normalized, refused ones leave the output string alone, and the last test goes
 * from POSIX back to Windows.
 */
#include "platform/machine/MachineRoot.h"
#include "platform/nt/PathConversion.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class PathConversionTest : public ::testing::Test {
protected:
    void SetUp() override { machine::SetMachineRootForTesting(m_root.Path()); }
    // Runs before the members are destroyed, so the root is switched away while the TempDir object
    // still exists.
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    std::string Root() const { return m_root.Path(); }

    TempDir m_root;
};

TEST_F(PathConversionTest, AcceptedFormsMapBelowTheDriveFolder)
{
    struct Row {
        std::u16string in;
        std::string expected; // below the root
    };
    // A ".." at the top of the drive stays there, so no path climbs out of its drive folder. In
    // C:\a\b\..\..\..\c the first two steps remove b and a, the third has nothing left to remove,
    // and the result is /drive_c/c.
    const Row rows[] = {
        {u"C:\\a\\b.txt", "/drive_c/a/b.txt"},
        {u"C:/a/b.txt", "/drive_c/a/b.txt"},
        {u"\\??\\C:\\a", "/drive_c/a"},
        {u"\\\\?\\C:\\a", "/drive_c/a"},
        {u"\\\\.\\C:\\a", "/drive_c/a"},
        {u"d:\\x", "/drive_d/x"},
        {u"C:\\", "/drive_c"},
        {u"C:", "/drive_c"},
        {u"C:\\a\\\\b\\", "/drive_c/a/b"},
        {u"C:\\a\\.\\b", "/drive_c/a/b"},
        {u"C:\\a\\..\\b", "/drive_c/b"},
        {u"C:\\..\\..\\etc\\passwd", "/drive_c/etc/passwd"},
        {u"C:\\a\\b\\..\\..\\..\\c", "/drive_c/c"},
        {u"C:\\Gr\u00fc\u00dfe", "/drive_c/Gr\xc3\xbc\xc3\x9f"
                                 "e"},
    };
    for (const Row& row : rows) {
        std::string out = "unchanged";
        EXPECT_EQ(WindowsPathToPosix(row.in, out), nt::STATUS_SUCCESS);
        EXPECT_EQ(out, Root() + row.expected);
    }
}

TEST_F(PathConversionTest, RefusedFormsLeaveTheOutputAlone)
{
    // The length 6 covers C, :, \, a, NUL and b; without it the text would end at the NUL and be
    // an accepted path. The literals with \x01 and \xD800 are split so that the b is not read as
    // another hex digit.
    const std::u16string rows[] = {
        u"",
        u"a\\b",
        u"\\a\\b",
        u"\\\\server\\share\\a",
        u"\\\\?\\UNC\\server\\share",
        u"C:a",
        u"1:\\a",
        u"C:\\a<b",
        u"C:\\a>b",
        u"C:\\a:b",
        u"C:\\a\"b",
        u"C:\\a|b",
        u"C:\\a?b",
        u"C:\\a*b",
        u"C:\\a\x01"
        u"b",
        std::u16string(u"C:\\a\0b", 6),
        u"C:\\a\xD800"
        u"b", // unpaired surrogate
    };
    for (const std::u16string& in : rows) {
        std::string out = "unchanged";
        EXPECT_EQ(WindowsPathToPosix(in, out), nt::STATUS_OBJECT_NAME_INVALID) << out;
        EXPECT_EQ(out, "unchanged");
    }
}

TEST_F(PathConversionTest, ExistingComponentsMatchWithoutCaseNewOnesKeepTheirs)
{
    // The folders on disk decide the spelling of the first two components. The last two do not
    // exist, so they keep the caller's spelling and the conversion still succeeds.
    std::filesystem::create_directories(Root() + "/drive_c/program files/Orn");
    std::string out;
    ASSERT_EQ(WindowsPathToPosix(u"C:\\Program Files\\ORN\\New Folder\\File.TXT", out), nt::STATUS_SUCCESS);
    EXPECT_EQ(out, Root() + "/drive_c/program files/Orn/New Folder/File.TXT");

    // An exact spelling wins over another case variant.
    std::filesystem::create_directories(Root() + "/drive_c/Program Files");
    ASSERT_EQ(WindowsPathToPosix(u"C:\\Program Files", out), nt::STATUS_SUCCESS);
    EXPECT_EQ(out, Root() + "/drive_c/Program Files");
    // Now both "program files" and "Program Files" match and neither is exact. 'P' (0x50) sorts
    // before 'p' (0x70), so the second one is chosen each time. This needs a file system that
    // keeps the two names apart.
    ASSERT_EQ(WindowsPathToPosix(u"C:\\PROGRAM FILES", out), nt::STATUS_SUCCESS);
    EXPECT_EQ(out, Root() + "/drive_c/Program Files"); // smallest of the matches

    // Matching without case goes beyond ASCII: U+00C4 in the request finds U+00E4 on disk.
    std::filesystem::create_directories(Root() + "/drive_c/\xc3\xa4pfel"); // "äpfel"
    ASSERT_EQ(WindowsPathToPosix(u"C:\\\u00c4PFEL", out), nt::STATUS_SUCCESS);
    EXPECT_EQ(out, Root() + "/drive_c/\xc3\xa4pfel");
}

TEST_F(PathConversionTest, PosixPathsBelowADriveConvertBack)
{
    std::u16string out;
    ASSERT_EQ(PosixPathToWindows(Root() + "/drive_c/a/b", out), nt::STATUS_SUCCESS);
    EXPECT_EQ(out, u"C:\\a\\b");
    // The bare drive folder becomes the root of the drive, with its backslash and an upper-case
    // letter.
    ASSERT_EQ(PosixPathToWindows(Root() + "/drive_d", out), nt::STATUS_SUCCESS);
    EXPECT_EQ(out, u"D:\\");
    EXPECT_EQ(PosixPathToWindows("/etc/passwd", out), nt::STATUS_OBJECT_PATH_NOT_FOUND);
    // "drive_c" is a prefix of this folder's name, but the whole component has to be a drive
    // folder.
    EXPECT_EQ(PosixPathToWindows(Root() + "/drive_cx/a", out), nt::STATUS_OBJECT_PATH_NOT_FOUND);
}

} // namespace
