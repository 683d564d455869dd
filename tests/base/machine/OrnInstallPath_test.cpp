/*
 * Checks how an install path is put together from a kind number, an optional sub path and an
 * optional user. Some kinds read a folder from HKEY_LOCAL_MACHINE, others start at a user's
 * profile folder. Tests write registry values through Store into a temporary machine root, then
 * compare the whole resulting text. Return code and output are checked together, since failures
 * differ in whether they empty the output or leave it alone.
 */
#include "base/machine/OrnInstallPath.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/MachineUsers.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/sys/OrnUtfCodec.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

OrnWideStringRef Ref(const char16_t* text) { return OrnWideStringRef::FromCString(text); }
std::u16string Text(const OrnWideString& s) { return std::u16string(s.Data(), static_cast<std::size_t>(s.Length())); }

// Each test gets a machine root of its own. TearDown runs before m_root is destroyed, so the
// process-wide setting is already reset when the directory object goes.
class InstallPathTest : public ::testing::Test {
protected:
    void SetUp() override { machine::SetMachineRootForTesting(m_root.Path()); }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    // Written with spellings that differ from the ones the lookups use.
    void Store(const char16_t* key, const char16_t* value, const char16_t* data)
    {
        OrnBasWinRegistryHandle h(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(h.OpenOrCreateKey(key), 0);
        ASSERT_EQ(h.SetStringValue(data, value, false), 0);
    }
    void StoreAll()
    {
        Store(u"Software\\ORN\\orn1", u"ORNDIR", u"C:\\Program Files\\Orn\\Orn1");
        // Kind 1 is expected without this trailing backslash, and kind 7 as Orn1\pyx with a single
        // one, so the lookup has to trim it.
        Store(u"software\\orn\\Orn1", u"OrnAllUsersDir", u"C:\\ProgramData\\Orn\\Orn1\\");
        Store(u"Software\\Orn\\OrnAdmin1", u"AdminCommonDir", u"C:\\Admin\\Common");
        Store(u"Software\\Orn\\OrnAdmin1", u"AdminAllUsersDir", u"C:\\Admin\\All");
        Store(u"Software\\Orn\\OrnAdmin1", u"AdminServerInstDir", u"C:\\Admin\\Server");
        Store(u"Software\\Orn\\Qev", u"QevCommonDir", u"C:\\Program Files\\Orn\\Qev");
        Store(u"Software\\Orn\\Framework\\1", u"Dir", u"C:\\Framework");
        Store(u"Software\\Orn\\Setup", u"Dir", u"C:\\Setup");
        Store(u"Software\\Orn\\Setup", u"install_base_path", u"C:\\Base");
    }

    TempDir m_root;
};

// An empty user means the one running the test, so the expected path is taken from the effective
// user id and not written out.
std::u16string Profile() { return machine::MachineUsers::ProfileFolderOfUid(geteuid()); }

TEST_F(InstallPathTest, EveryKindWithAndWithoutSubPath)
{
    StoreAll();
    struct Row {
        OrnInstallPathKind kind;
        std::u16string plain;
    };
    // Kinds 5 and 6 use no stored value; they hang below the user's profile. Kind 7 is kind 1 with
    // pyx added.
    const Row rows[] = {
        {0, u"C:\\Program Files\\Orn\\Orn1"},
        {1, u"C:\\ProgramData\\Orn\\Orn1"},
        {2, u"C:\\Admin\\Common"},
        {3, u"C:\\Admin\\All"},
        {4, u"C:\\Admin\\Server"},
        {5, Profile() + u"\\AppData\\Roaming\\Orn\\qev1"},
        {6, Profile() + u"\\AppData\\Local\\Orn\\qev1"},
        {7, u"C:\\ProgramData\\Orn\\Orn1\\pyx"},
        {8, u"C:\\Program Files\\Orn\\Qev"},
        {9, u"C:\\Framework"},
        {10, u"C:\\Setup"},
        {11, u"C:\\Base"},
    };
    for (const Row& row : rows) {
        OrnWideString out;
        EXPECT_EQ(GetInstallPath(row.kind, out, OrnWideStringRef{}, OrnWideStringRef{}), rc::Ok) << row.kind;
        EXPECT_EQ(Text(out), row.plain) << row.kind;
        EXPECT_EQ(GetInstallPath(row.kind, out, Ref(u"sub\\x.dll"), OrnWideStringRef{}), rc::Ok) << row.kind;
        EXPECT_EQ(Text(out), row.plain + u"\\sub\\x.dll") << row.kind;
    }
    // 12 and 13 are valid for GetInstallPathFromSpecialFolder but not here: the two functions
    // number their kinds apart.
    for (OrnInstallPathKind kind : {12, 13, -1, 0x7FFFFFFF}) {
        OrnWideString out;
        EXPECT_EQ(GetInstallPath(kind, out, OrnWideStringRef{}, OrnWideStringRef{}), rc::NotImplemented) << kind;
        EXPECT_TRUE(out.IsEmpty());
    }
}

TEST_F(InstallPathTest, MissingValuesFailAndLeaveNoPath)
{
    OrnWideString out;
    ASSERT_EQ(out.AssignRange(u"stale", u"stale" + 5), rc::Ok);
    // out starts with old text, so the next check proves that a failed lookup empties it and a
    // caller cannot go on with an earlier path.
    EXPECT_LT(GetInstallPath(8, out, OrnWideStringRef{}, OrnWideStringRef{}), 0);
    EXPECT_TRUE(out.IsEmpty());
    // The key without the value fails the same way; kind 7 follows kind 1.
    Store(u"SOFTWARE\\Orn\\Orn1", u"Other", u"x");
    EXPECT_EQ(GetInstallPath(1, out, OrnWideStringRef{}, OrnWideStringRef{}), OrnCodeFromHex(0xE001003D));
    EXPECT_EQ(GetInstallPath(7, out, OrnWideStringRef{}, OrnWideStringRef{}), OrnCodeFromHex(0xE001003D));
    // A value in the user's hive does not count: code is loaded from there.
    OrnBasWinRegistryHandle user(HKEY_CURRENT_USER);
    // Same key and value name as kind 8 reads, but in the other hive; the lookup must still fail.
    ASSERT_EQ(user.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev"), 0);
    ASSERT_EQ(user.SetStringValue(u"C:\\Users\\x\\evil", u"QevCommonDir", false), 0);
    EXPECT_LT(GetInstallPath(8, out, OrnWideStringRef{}, OrnWideStringRef{}), 0);
}

TEST_F(InstallPathTest, BothSpellingsOfTheProductKeyReachTheSameKey)
{
    Store(u"SOFTWARE\\Orn\\Qev", u"QevCommonDir", u"C:\\Q");
    OrnWideString a;
    OrnWideString b;
    // Key and value names match without regard to case. The two reads also differ in their last
    // argument, and both must return the stored text.
    EXPECT_EQ(ReadHklmStringValue(u"SOFTWARE\\Orn\\Qev", u"QevCommonDir", a, false), rc::Ok);
    EXPECT_EQ(ReadHklmStringValue(u"Software\\Orn\\Qev", u"qevcommondir", b, true), rc::Ok);
    EXPECT_EQ(Text(a), u"C:\\Q");
    EXPECT_EQ(Text(b), u"C:\\Q");
    EXPECT_LT(ReadHklmStringValue(nullptr, u"QevCommonDir", a, true), 0); // the root has no such value
}

TEST_F(InstallPathTest, SpecialFolderKinds)
{
    const std::u16string system = u"C:\\Windows\\System32\\config\\systemprofile";
    struct Row {
        std::uint32_t folderKind;
        const char16_t* subPath;
        bool before;
        const char16_t* user;
        std::u16string expected;
    };
    // The flag sets whether the sub path goes before or after the leaf qev1: log gives
    // Orn\log\qev1 when true and Orn\qev1\log when false. An empty sub path adds no separator, and
    // an empty user means the current one.
    const Row rows[] = {
        {12, u"log", true, u"", u"C:\\ProgramData\\Orn\\log\\qev1"},
        {12, u"log", false, u"", u"C:\\ProgramData\\Orn\\qev1\\log"},
        {12, u"", true, u"", u"C:\\ProgramData\\Orn\\qev1"},
        {13, u"", false, u"S-1-5-18", system + u"\\AppData\\Roaming\\Orn\\qev1"},
        {14, u"a\\b", false, u"S-1-5-18", system + u"\\AppData\\Local\\Orn\\qev1\\a\\b"},
        {14, u"", false, u"", Profile() + u"\\AppData\\Local\\Orn\\qev1"},
    };
    for (const Row& row : rows) {
        OrnWideString out;
        EXPECT_EQ(GetInstallPathFromSpecialFolder(row.folderKind, out, Ref(row.subPath), row.before, Ref(row.user),
                                                  Ref(u"qev1")),
                  rc::Ok);
        EXPECT_EQ(Text(out), row.expected) << row.folderKind;
    }
    // Kind 5 and 6 of GetInstallPath pass the user on.
    OrnWideString out;
    EXPECT_EQ(GetInstallPath(6, out, Ref(u"x"), Ref(u"S-1-5-18")), rc::Ok);
    EXPECT_EQ(Text(out), system + u"\\AppData\\Local\\Orn\\qev1\\x");

    // 11 and 15 lie just outside the kinds 12 to 14 used above, and 5 is a kind of GetInstallPath.
    // This refusal leaves the output as it was, unlike the failed lookup of kind 8, which empties
    // it.
    for (std::uint32_t bad : {5u, 11u, 15u}) {
        ASSERT_EQ(out.AssignRange(u"keep", u"keep" + 4), rc::Ok);
        EXPECT_EQ(GetInstallPathFromSpecialFolder(bad, out, Ref(u""), false, Ref(u""), Ref(u"qev1")),
                  rc::IncompatibleBuffer);
        EXPECT_EQ(Text(out), u"keep");
    }
    // A user the machine does not know: the folder query's failure, out untouched.
    EXPECT_LT(GetInstallPathFromSpecialFolder(13, out, Ref(u""), false, Ref(u"S-1-5-21-7-7-7-7"), Ref(u"qev1")), 0);
    EXPECT_EQ(Text(out), u"keep");
    // An empty leaf still adds its separator.
    EXPECT_EQ(GetInstallPathFromSpecialFolder(12, out, Ref(u""), false, Ref(u""), Ref(u"")), rc::Ok);
    EXPECT_EQ(Text(out), u"C:\\ProgramData\\Orn\\");
}

} // namespace
