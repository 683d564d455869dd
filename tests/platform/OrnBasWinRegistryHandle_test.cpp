/*
 * Exercises the registry handle on hives kept as files under a temporary machine root, the machine
 * hive being a SQLite database. The fixture redirects the root before a test and resets it
 * afterwards, so the handles, the sqlite3 tool and Settings all work on the same files within one
 * test. Data goes in through a handle or the tool and comes back through the same handle, a fresh
 * one or Settings. A return of 0 means success throughout.
 */
#include "platform/machine/MachineCodes.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/machine/Settings.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

namespace code = machine::code;

// The root has to be redirected before the first handle opens a key. m_root is a member, so its
// folder outlives TearDown, which points the machine away from it.
class RegistryHandleTest : public ::testing::Test {
protected:
    void SetUp() override { machine::SetMachineRootForTesting(m_root.Path()); }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    // Runs the sqlite3 tool on the machine hive.
    void Sql(const std::string& sql)
    {
        // The tool waits out the monitor's polling reads instead of failing with
        // "database is locked".
        const std::string cmd = "sqlite3 -cmd '.timeout 10000' '" +
                                machine::RegistryHive::FilePath(machine::Hive::LocalMachine) + "' \"" + sql +
                                "\"";
        // The statement sits in double quotes for the shell, so its SQL literals must use single
        // quotes and it must not contain a double quote, a dollar sign or a backtick. A failed
        // ASSERT only leaves this helper; the calling test goes on.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    TempDir m_root;
};

TEST_F(RegistryHandleTest, HiveFileIsPrivateToItsOwner)
{
    OrnBasWinRegistryHandle h(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(h.OpenOrCreateKey(u"Software\\Orn"), 0);
    struct stat st {};
    ASSERT_EQ(stat((m_root.Path() + "/registry/machine.db").c_str(), &st), 0);
    // Exactly read and write for the owner. The folder check below is looser: it leaves the
    // owner's bits open and only demands none for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((m_root.Path() + "/registry").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(RegistryHandleTest, KeysAndValueNamesIgnoreCaseAndStraySeparators)
{
    OrnBasWinRegistryHandle writer(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(writer.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\"), 0);
    // The last argument selects the expandable string type; false stores a plain string.
    ASSERT_EQ(writer.SetStringValue(u"C:\\Qev", u"QevCommonDir", false), 0);

    const char16_t* spellings[] = {u"Software\\Orn\\Qev", u"software\\ORN\\qev", u"\\Software\\\\Orn\\Qev\\"};
    for (const char16_t* path : spellings) {
        // A new handle for each spelling, so that no key left open by an earlier pass can answer.
        OrnBasWinRegistryHandle reader(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(reader.OpenKeyIfExists(path), 0);
        std::u16string value;
        EXPECT_EQ(reader.GetStringValue(value, u"qevcommondir"), 0);
        EXPECT_EQ(value, u"C:\\Qev");
    }
    // The spelling of the first creation is what enumeration shows.
    OrnBasWinRegistryHandle parent(HKEY_LOCAL_MACHINE);
    // Opening with "software" must not change the stored spelling, and neither must the "ORN" used
    // by a reader above.
    ASSERT_EQ(parent.OpenKeyIfExists(u"software"), 0);
    std::vector<std::u16string> subkeys;
    ASSERT_EQ(parent.EnumSubkeys(subkeys), 0);
    EXPECT_EQ(subkeys, std::vector<std::u16string>{u"Orn"});
    // Setting under another spelling replaces the value, it does not add one.
    ASSERT_EQ(writer.SetStringValue(u"D:\\Other", u"QEVCOMMONDIR", false), 0);
    std::vector<std::u16string> names;
    ASSERT_EQ(writer.EnumValues(names), 0);
    // The name keeps its first spelling even though the last write used capitals.
    EXPECT_EQ(names, std::vector<std::u16string>{u"QevCommonDir"});
}

TEST_F(RegistryHandleTest, ValuesKeepTheirTypes)
{
    OrnBasWinRegistryHandle h(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(h.OpenOrCreateKey(u"Software\\Orn\\Qev"), 0);
    // Holds a zero byte and 0xFF, so a value cut at the first zero or changed as text would show.
    const std::uint8_t blob[] = {0, 1, 2, 0xFF};
    ASSERT_EQ(h.SetDWordValue(0xFFFFFFFF, u"Dword", false), 0);
    ASSERT_EQ(h.SetQWordValue(0x123456789ull, u"Qword"), 0);
    ASSERT_EQ(h.SetStringValue(u"%SystemRoot%\\x \u00e9\u4e2d", u"Expand", true), 0);
    ASSERT_EQ(h.SetBinaryValue(blob, sizeof blob, u"Blob"), 0);
    // Null with size 0 stores a value that exists and is empty, which the read below tells apart
    // from a missing one.
    ASSERT_EQ(h.SetBinaryValue(nullptr, 0, u"Empty"), 0);

    std::uint32_t type = 0;
    std::uint32_t dw = 0;
    std::uint64_t qw = 0;
    std::u16string text;
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(h.GetDWordValue(dw, u"Dword"), 0);
    EXPECT_EQ(dw, 0xFFFFFFFFu);
    EXPECT_EQ(h.GetQWordValue(qw, u"Qword"), 0);
    EXPECT_EQ(qw, 0x123456789ull);
    EXPECT_EQ(h.GetValueType(type, u"Expand"), 0);
    EXPECT_EQ(type, machine::REG_EXPAND_SZ);
    EXPECT_EQ(h.GetStringValue(text, u"Expand"), 0);
    // The read returns the text as stored: %SystemRoot% is not expanded, even though the type is
    // REG_EXPAND_SZ.
    EXPECT_EQ(text, u"%SystemRoot%\\x \u00e9\u4e2d");
    EXPECT_EQ(h.GetBinaryValue(bytes, u"Blob"), 0);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(blob, blob + sizeof blob));
    EXPECT_EQ(h.GetBinaryValue(bytes, u"Empty"), 0);
    EXPECT_TRUE(bytes.empty());
    // Raw bytes of a DWORD are little-endian.
    EXPECT_EQ(h.GetBinaryValue(bytes, u"Dword"), 0);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));

    // A value read as another type is refused, not reinterpreted.
    EXPECT_EQ(h.GetDWordValue(dw, u"Blob"), code::Win32(code::kErrorUnsupportedType));
    EXPECT_EQ(h.GetStringValue(text, u"Dword"), code::Win32(code::kErrorUnsupportedType));
    // A QWORD is refused as well, instead of being cut down to its low 32 bits.
    EXPECT_EQ(h.GetDWordValue(dw, u"Qword"), code::Win32(code::kErrorUnsupportedType));
}

TEST_F(RegistryHandleTest, MissingThingsAndDeletion)
{
    OrnBasWinRegistryHandle h(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(h.OpenKeyIfExists(u"Software\\Nothing"), code::Win32(code::kErrorFileNotFound));
    EXPECT_FALSE(h.IsOpened());
    std::uint32_t dw = 0;
    // Only the sign is checked, so the exact failure code is left open here.
    EXPECT_LT(h.GetDWordValue(dw, u"x"), 0); // no key open

    ASSERT_EQ(h.OpenOrCreateKey(u"A\\B\\C"), 0);
    EXPECT_TRUE(h.IsOpened());
    // With a key open, a missing value has its own code, different from the one for a missing key
    // above.
    EXPECT_EQ(h.GetDWordValue(dw, u"x"), code::ValueNotFound);
    EXPECT_EQ(h.DeleteValue(u"x"), code::ValueNotFound);
    ASSERT_EQ(h.SetDWordValue(1, u"x", false), 0);
    EXPECT_TRUE(h.ValueExists(u"X"));
    EXPECT_EQ(h.DeleteValue(u"X"), 0);
    EXPECT_FALSE(h.ValueExists(u"x"));
    // Written again so that the re-created key at the end has an old value it could wrongly bring
    // back.
    ASSERT_EQ(h.SetDWordValue(1, u"x", false), 0);

    // DeleteKey and KeyExists take paths from the hive root, not from the open key: the handle is
    // on A\B\C and still reaches A\B.
    EXPECT_EQ(h.DeleteKey(u"A\\B", false), code::Win32(code::kErrorAccessDenied)); // has a subkey
    EXPECT_TRUE(h.KeyExists(u"a\\b\\c"));
    EXPECT_EQ(h.DeleteKey(u"A\\B", true), 0);
    EXPECT_FALSE(h.KeyExists(u"A\\B\\C"));
    EXPECT_FALSE(h.KeyExists(u"A\\B"));
    // Recursive deletion goes downwards only, so the parent stays.
    EXPECT_TRUE(h.KeyExists(u"A"));
    // The handle's key is gone: reads and writes say so.
    EXPECT_EQ(h.GetDWordValue(dw, u"x"), code::Win32(code::kErrorKeyDeleted));
    EXPECT_EQ(h.SetDWordValue(2, u"x", false), code::Win32(code::kErrorKeyDeleted));
    // Re-created, the key has no values of its old life.
    ASSERT_EQ(h.OpenOrCreateKey(u"A\\B\\C"), 0);
    EXPECT_FALSE(h.ValueExists(u"x"));
}

TEST_F(RegistryHandleTest, HivesAreSeparate)
{
    OrnBasWinRegistryHandle lm(HKEY_LOCAL_MACHINE);
    OrnBasWinRegistryHandle cu(HKEY_CURRENT_USER);
    ASSERT_EQ(lm.OpenOrCreateKey(u"Software\\Orn\\Qev"), 0);
    EXPECT_FALSE(cu.KeyExists(u"Software\\Orn\\Qev"));
    // A root other than the two used above is refused when a key is opened, not in the
    // constructor.
    OrnBasWinRegistryHandle other(0x80000003);
    EXPECT_LT(other.OpenOrCreateKey(u"x"), 0);
}

TEST_F(RegistryHandleTest, ValuesWrittenWithTheSqliteToolReadBack)
{
    OrnBasWinRegistryHandle h(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(h.OpenOrCreateKey(u"Software\\Orn\\Qev"), 0);
    // The two WHERE clauses spell the path differently and both must find the key, so the path
    // column has to compare without case. A SELECT that finds no key inserts nothing and still
    // exits with 0; the reads below are what would notice it. The literal types 1 and 4 are read
    // back as a string and a DWORD.
    Sql("INSERT OR REPLACE INTO vals(key, name, type, data) SELECT id, 'NewsID', 1, 'n-42' FROM keys "
        "WHERE path = 'SOFTWARE\\Orn\\Qev'; "
        "INSERT OR REPLACE INTO vals(key, name, type, data) SELECT id, 'BuildNo', 4, 1234 FROM keys "
        "WHERE path = 'Software\\Orn\\Qev';");
    std::u16string news;
    std::uint32_t build = 0;
    EXPECT_EQ(h.GetStringValue(news, u"NEWSID"), 0);
    EXPECT_EQ(news, u"n-42");
    EXPECT_EQ(h.GetDWordValue(build, u"buildno"), 0);
    EXPECT_EQ(build, 1234u);
}

TEST_F(RegistryHandleTest, SettingsFallBackToTheirDefaults)
{
    // The settings key does not exist yet, so this is the default for a missing key; the "dflt"
    // case further down is the default for a value of the wrong type.
    EXPECT_EQ(machine::Settings::GetString("ApiBaseUrl", "https://default"), "https://default");
    EXPECT_FALSE(machine::Settings::GetNumber("Period").has_value());

    OrnBasWinRegistryHandle h(HKEY_LOCAL_MACHINE);
    // Settings finds the values although the key was created in capitals.
    ASSERT_EQ(h.OpenOrCreateKey(u"SOFTWARE\\ORN\\QEV\\SETTINGS"), 0);
    const std::uint8_t key[] = {9, 8, 7};
    ASSERT_EQ(h.SetStringValue(u"https://test", u"ApiBaseUrl", false), 0);
    ASSERT_EQ(h.SetBinaryValue(key, sizeof key, u"ScrambleKey"), 0);
    ASSERT_EQ(h.SetDWordValue(300, u"Period", false), 0);

    EXPECT_EQ(machine::Settings::GetString("apibaseurl", "https://default"), "https://test");
    EXPECT_EQ(machine::Settings::GetBytes("ScrambleKey", {}), (std::vector<std::uint8_t>{9, 8, 7}));
    // The default of 1 must lose to the stored 300.
    EXPECT_EQ(machine::Settings::GetNumber("Period", 1), 300u);
    // A string value serves as bytes (a PEM text); a number does not serve as text.
    EXPECT_EQ(machine::Settings::GetBytes("ApiBaseUrl"),
              (std::vector<std::uint8_t>{'h', 't', 't', 'p', 's', ':', '/', '/', 't', 'e', 's', 't'}));
    EXPECT_EQ(machine::Settings::GetString("Period", "dflt"), "dflt");
    // Three bytes of binary data are not read as a number; the default is returned.
    EXPECT_EQ(machine::Settings::GetNumber("ScrambleKey", 5), 5u);
}

} // namespace
