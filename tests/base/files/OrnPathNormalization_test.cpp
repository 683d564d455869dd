/*
 * Checks how native device names and loader paths become drive and UNC paths, along with the text
 * helpers that compare and search them. The fixture installs an in-memory namespace through a
 * process-wide hook, so its conversions resolve links, drive letters and mount points from tables
 * and not from the machine. Tests add or replace links, convert, and compare both the returned
 * code and the text. The hook has to be cleared after each fixture test, because the last test
 * reads the machine's own namespace.
 */
#include "base/files/OrnPathNormalization.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/NativeNamespace.h"
#include "platform/sys/OrnUtfCodec.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

namespace {

std::u16string Text(const OrnWideString& s) { return std::u16string(s.Data(), static_cast<std::size_t>(s.Length())); }
// Borrows the buffer without copying it. A temporary made for a call such as `Ref(u"...")` lives
// until the end of the full expression, so the result may be passed straight on but not kept.
OrnWideStringRef Ref(const std::u16string& s) { return OrnWideStringRef{s.data(), s.size()}; }
std::string Narrow(const std::u16string& s) { return orn::utf::Utf16ToUtf8(s); }

std::u16string Fold(std::u16string s)
{
    for (char16_t& c : s) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - 32);
        }
    }
    return s;
}

// A namespace of tables: links, the drive map and the mount points.
class FakeNamespace : public machine::INativeNamespace {
public:
    std::map<std::u16string, std::u16string> links; // folded name -> target
    // Bit n stands for the letter `a` + n: 1 | 4 | 8 = 13 gives drives a, c and d.
    std::uint32_t driveMap = 0;
    std::vector<std::u16string> mountPoints;
    // Misses count as well as hits, so an unchanged value proves that no link was queried at all.
    int linkQueries = 0;

    void Link(const std::u16string& name, const std::u16string& target) { links[Fold(name)] = target; }

    NTSTATUS QuerySymbolicLink(std::u16string_view name, std::u16string& target) override
    {
        ++linkQueries;
        auto it = links.find(Fold(std::u16string(name)));
        if (it == links.end()) {
            return nt::STATUS_OBJECT_NAME_NOT_FOUND;
        }
        target = it->second;
        return nt::STATUS_SUCCESS;
    }
    NTSTATUS QueryDriveMap(std::uint32_t& map) override
    {
        map = driveMap;
        return nt::STATUS_SUCCESS;
    }
    NTSTATUS QueryMountPoints(std::vector<std::u16string>& names) override
    {
        names = mountPoints;
        return nt::STATUS_SUCCESS;
    }
};

const std::u16string kVolumeGuid = u"\\??\\Volume{12345678-1234-1234-1234-123456789abc}";

class PathNormalizationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drives a, c, d; c on volume 1, d on volume 2, a on a network share
        // behind a per-logon name; volume 3 has no letter.
        m_ns.driveMap = (1u << 0) | (1u << 2) | (1u << 3);
        m_ns.Link(u"\\??\\C:", u"\\Device\\HarddiskVolume1");
        m_ns.Link(u"\\??\\D:", u"\\Device\\HarddiskVolume2");
        m_ns.Link(u"\\??\\A:", u"\\Device\\LanmanRedirector\\;A:0000000000012345\\server\\share");
        m_ns.Link(u"\\SystemRoot", u"\\Device\\HarddiskVolume1\\Windows");
        m_ns.Link(u"\\DosDevices", u"\\??");
        m_ns.Link(kVolumeGuid, u"\\Device\\HarddiskVolume3");
        m_ns.mountPoints = {u"\\DosDevices\\C:", kVolumeGuid + u"#tail", u"\\??\\Volume{short}"};
        m_ns.mountPoints[1] = kVolumeGuid; // exactly 48 units
        // Only the address is handed over, so m_ns must outlive its registration. TearDown runs
        // before the fixture's members are destroyed and clears it.
        machine::SetNativeNamespaceForTesting(&m_ns);
    }
    void TearDown() override { machine::SetNativeNamespaceForTesting(nullptr); }

    FakeNamespace m_ns;
};

TEST_F(PathNormalizationTest, NativePathTable)
{
    struct Row {
        std::u16string in;
        std::u16string out;
    };
    // A path that already names a drive keeps the case of its letter, while a letter found through
    // a device link comes out in lower case: `\SystemRoot\System32\k.dll` first becomes
    // `\Device\HarddiskVolume1\Windows\System32\k.dll`, then `c:\Windows\System32\k.dll`.
    // Redirector prefixes turn into `\\`, and a `;Z:...` segment is dropped. Volume 3 has no
    // letter, so its mount point name is used under `\\.\`.
    const Row rows[] = {
        {u"\\??\\C:\\Windows\\x.dll", u"C:\\Windows\\x.dll"},
        {u"\\??\\c:\\a", u"c:\\a"},
        {u"\\Device\\HarddiskVolume1\\a", u"c:\\a"},
        {u"\\device\\harddiskvolume1", u"c:"},
        {u"\\Device\\HarddiskVolume2\\x\\y", u"d:\\x\\y"},
        {u"\\Device\\Mup\\server\\share\\f", u"\\\\server\\share\\f"},
        {u"\\Device\\LanmanRedirector\\;Z:0000000000012345\\server\\share", u"\\\\server\\share"},
        {u"\\Device\\Mup\\;LanmanRedirector\\;Z:000\\server\\share\\f", u"\\\\server\\share\\f"},
        {u"\\Device\\Mup\\DfsClient\\;Q:0\\dom\\dfs\\f", u"\\\\dom\\dfs\\f"},
        {u"\\Device\\WinDfs\\Root\\x\\y", u"\\\\x\\y"},
        {u"\\Device\\HGFS\\host\\f", u"\\\\host\\f"},
        {u"\\Device\\NwRdr\\srv\\vol", u"\\\\srv\\vol"},
        {u"\\Device\\NetWareRedirector\\srv\\v", u"\\\\srv\\v"},
        {u"\\SystemRoot\\System32\\k.dll", u"c:\\Windows\\System32\\k.dll"},
        {u"\\DosDevices\\D:\\z", u"D:\\z"},
        {u"\\Device\\HarddiskVolume3\\data\\f.txt", u"\\\\.\\Volume{12345678-1234-1234-1234-123456789abc}\\data\\f.txt"},
        {kVolumeGuid + u"\\g", u"\\\\.\\Volume{12345678-1234-1234-1234-123456789abc}\\g"},
        {u"\\??\\pipe\\x", u"\\\\.\\pipe\\x"},
    };
    for (const Row& row : rows) {
        OrnDriveLookupContext context;
        OrnWideString out;
        EXPECT_EQ(ConvertNativePath(context, out, Ref(row.in)), rc::Ok) << Narrow(row.in);
        EXPECT_EQ(Text(out), row.out) << Narrow(row.in);
    }
}

TEST_F(PathNormalizationTest, NativePathFailures)
{
    struct Row {
        std::u16string in;
        OrnCode code;
    };
    // These two links name each other, so following `\Loop\x` would never reach a device. The
    // conversion has to give up, and does so with a different code from the one for an unmatched
    // name.
    m_ns.Link(u"\\Loop", u"\\Loop2");
    m_ns.Link(u"\\Loop2", u"\\Loop");
    const Row rows[] = {
        {u"Device\\HarddiskVolume1\\a", rc::BadArgument},
        {u"", rc::BadArgument},
        {u"\\Device\\HarddiskVolume10\\a", OrnCodeFromHex(0xE001003E)}, // volume 1 must not match volume 10
        {u"\\Unknown\\x", OrnCodeFromHex(0xE001003E)},
        {u"\\Loop\\x", OrnCodeFromHex(0xE0010096)},
    };
    for (const Row& row : rows) {
        OrnDriveLookupContext context;
        OrnWideString out;
        EXPECT_EQ(ConvertNativePath(context, out, Ref(row.in)), row.code) << Narrow(row.in);
    }
}

TEST_F(PathNormalizationTest, DriveLettersAndDevices)
{
    std::vector<char16_t> letters;
    ASSERT_EQ(GetProcessDriveLetters(letters), rc::Ok);
    // Letter c comes first although a has the lower bit; the others follow in bit order.
    EXPECT_EQ(std::u16string(letters.begin(), letters.end()), u"cad");

    OrnWideString device;
    ASSERT_EQ(ResolveDriveDevice(device, u'a'), rc::Ok);
    // The `;A:0000000000012345` segment of the link target is dropped, leaving the bare server and
    // share.
    EXPECT_EQ(Text(device), u"\\Device\\LanmanRedirector\\server\\share");
    // A link chain behind the drive is followed to its end.
    m_ns.Link(u"\\??\\D:", u"\\GLOBAL??\\D:");
    m_ns.Link(u"\\GLOBAL??\\D:", u"\\Device\\HarddiskVolume2");
    ASSERT_EQ(ResolveDriveDevice(device, u'd'), rc::Ok);
    EXPECT_EQ(Text(device), u"\\Device\\HarddiskVolume2");
    EXPECT_LT(ResolveDriveDevice(device, u'q'), 0);

    // A device name that no redirector prefix or drive device matches converts nothing.
    OrnDriveLookupContext context;
    OrnWideString out;
    // The start value of 9 shows that the call itself writes the 0. The code is Ok either way, so
    // a caller has to read this flag to learn whether anything was converted.
    std::uint8_t converted = 9;
    const std::u16string onShare = u"\\Device\\LanmanRedirectorX";
    EXPECT_EQ(ConvertDevicePath(context, out, &converted, Ref(onShare)), rc::Ok);
    EXPECT_EQ(converted, 0);
}

TEST_F(PathNormalizationTest, TableModeBuildsOnceAndIsSearchedAfterwards)
{
    OrnDriveLookupContext context;
    context.useTable = 1;
    OrnWideString out;
    ASSERT_EQ(ConvertNativePath(context, out, Ref(u"\\Device\\HarddiskVolume2\\f")), rc::Ok);
    EXPECT_EQ(Text(out), u"d:\\f");
    EXPECT_EQ(context.built, 1);
    ASSERT_EQ(context.table.size(), 3u);
    EXPECT_EQ(context.table[0].letter, u'c');
    // Later look-ups use the table: a changed link is not seen.
    m_ns.Link(u"\\??\\D:", u"\\Device\\HarddiskVolume7");
    const int before = m_ns.linkQueries;
    ASSERT_EQ(ConvertNativePath(context, out, Ref(u"\\Device\\HarddiskVolume2\\g")), rc::Ok);
    EXPECT_EQ(Text(out), u"d:\\g");
    EXPECT_EQ(m_ns.linkQueries, before);
    // The fresh walk does see it.
    OrnDriveLookupContext fresh;
    EXPECT_EQ(ConvertNativePath(fresh, out, Ref(u"\\Device\\HarddiskVolume7\\g")), rc::Ok);
    EXPECT_EQ(Text(out), u"d:\\g");
}

TEST_F(PathNormalizationTest, LoaderPathTable)
{
    TempDir root;
    machine::SetMachineRootForTesting(root.Path());
    struct Row {
        std::u16string in;
        OrnCode code;
        std::u16string out;
    };
    const Row rows[] = {
        {u"\\SystemRoot\\System32\\a.dll", rc::Ok, u"C:\\Windows\\System32\\a.dll"},
        {u"\\systemroot\\x", rc::Ok, u"C:\\Windows\\x"},
        {u"\\Windows\\System32\\a.dll", rc::Ok, u"C:\\Windows\\System32\\a.dll"},
        {u"\\??\\C:\\x\\y.dll", rc::Ok, u"C:\\x\\y.dll"},
        {u"\\??\\", rc::Ok, u""},
        {u"\\??", rc::BadData, u"\\??"},
        {u"c:\\x", rc::Ok, u"c:\\x"},
        {u"\\Other\\a.dll", rc::Ok, u"\\Other\\a.dll"},
        {u"\\SystemRoot", rc::BadData, u"\\SystemRoot"},
    };
    for (const Row& row : rows) {
        OrnWideString path;
        if (!row.in.empty()) {
            ASSERT_EQ(path.AssignRange(row.in.data(), row.in.data() + row.in.size()), rc::Ok);
        }
        EXPECT_EQ(ConvertLoaderPath(path), row.code) << Narrow(row.in);
        EXPECT_EQ(Text(path), row.out) << Narrow(row.in);
    }
    machine::SetMachineRootForTesting("");
}

TEST(PathTextRoutines, CompareFindAndFindLast)
{
    EXPECT_EQ(CompareTextNoCase(u"\\Device\\", 8, u"\\DEVICE\\", 8), 0);
    // A length of all ones means that the text runs to its terminator, so `abc` counts as 3 units
    // here.
    EXPECT_EQ(CompareTextNoCase(u"abc", kOrnAllOnes, u"ABC", 3), 0);
    EXPECT_NE(CompareTextNoCase(u"ab", 2, u"abc", 3), 0);
    EXPECT_NE(CompareTextNoCase(u"\u00e9", 1, u"\u00c9", 1), 0); // ASCII only
    EXPECT_EQ(CompareTextNoCase(nullptr, 5, u"", 0), 0);

    const std::u16string t = u"a\\bc\\d";
    // In `a\bc\d` the backslashes sit at 1 and 4. The second argument is the starting index, but
    // the result still counts from the start of the text, so a search from 2 gives 4.
    EXPECT_EQ(FindBackslash(Ref(t), 0), 1u);
    EXPECT_EQ(FindBackslash(Ref(t), 2), 4u);
    EXPECT_EQ(FindBackslash(Ref(t), 5), kOrnAllOnes);
    const std::u16string hay = u"x.dll.dll";
    // The result points into the searched text, where the second `.dll` starts at index 5. Unlike
    // CompareTextNoCase, this search respects case.
    EXPECT_EQ(FindLastText(Ref(hay), Ref(u".dll")), hay.data() + 5);
    EXPECT_EQ(FindLastText(Ref(hay), Ref(u".DLL")), nullptr);
}

TEST(PathNormalizationMachine, OwnImageIsAlreadyFinal)
{
    OrnWideString image;
    ASSERT_EQ(GetProcessImageFileName(static_cast<std::uint32_t>(getpid()), image), rc::Ok);
    char buf[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the size less one keep the text
    // terminated.
    ASSERT_GT(readlink("/proc/self/exe", buf, sizeof buf - 1), 0);
    EXPECT_EQ(Narrow(Text(image)), buf);
    // The machine's own namespace: drive C: sits on its volume device.
    TempDir root;
    machine::SetMachineRootForTesting(root.Path());
    OrnDriveLookupContext context;
    OrnWideString out;
    EXPECT_EQ(ConvertNativePath(context, out, Ref(u"\\Device\\HarddiskVolume3\\Windows\\x")), rc::Ok);
    EXPECT_EQ(Text(out), u"c:\\Windows\\x");
    machine::SetMachineRootForTesting("");
}

} // namespace
