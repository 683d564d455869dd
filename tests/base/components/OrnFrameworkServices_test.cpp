/*
 * Runs the file services against a temporary folder that stands in for the machine, so paths on
 * drive C end up below its drive_c folder. Files are written and checked directly on the host,
 * while the operations under test use the machine's own path form; the two views must agree.
 * Searches are read entry by entry through a finder until it reports that no file is left. A last
 * test checks the entry record on its own, with a fake that counts references.
 */
#include "base/components/OrnFrameworkObject.h"
#include "base/components/OrnFrameworkServices.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class OrnFrameworkServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine::SetMachineRootForTesting(m_root.Path());
        ASSERT_EQ(InitFrameworkObject(), rc::Ok);
    }
    void TearDown() override { machine::SetMachineRootForTesting(""); }

    void Write(const std::string& relative, const std::string& bytes)
    {
        // The stream is a temporary and closes at the end of the statement, so the bytes are
        // written before the next call. The folder must exist already: a failed open goes
        // unnoticed here.
        std::ofstream(m_root.Path() + "/drive_c/" + relative, std::ios::binary) << bytes;
    }
    bool Exists(const std::string& relative) const
    {
        return std::filesystem::exists(m_root.Path() + "/drive_c/" + relative);
    }

    // Reads the finder to its end and leaves it there, so a second pass needs Rewind. Kinds are
    // appended to the caller's vector, which is not cleared.
    std::vector<std::u16string> Names(IOrnFrameworkFile& finder, std::vector<std::uint8_t>* kinds = nullptr)
    {
        std::vector<std::u16string> names;
        std::unique_ptr<OrnFrameworkFileEntry> entry;
        OrnCode code;
        while (OrnSucceeded(code = finder.CreateEntry(entry))) {
            OrnWideString name;
            EXPECT_EQ(entry->GetName(name), rc::Ok);
            names.emplace_back(name.Data(), name.Length());
            if (kinds != nullptr) {
                kinds->push_back(entry->Kind());
            }
        }
        // The loop stops at any failure; only this code means that the matches simply ran out.
        EXPECT_EQ(code, rc::FileNotFound) << "the end of the matches";
        return names;
    }

    TempDir m_root;
    OrnFrameworkServices m_services;
};

TEST_F(OrnFrameworkServicesTest, DataFileStoreOperations)
{
    const char16_t* folder = u"C:\\ProgramData\\Orn\\Qev";
    ASSERT_EQ(m_services.CreateDirectory(folder, 1, 0), rc::Ok);
    EXPECT_EQ(m_services.CreateDirectory(folder, 1, 0), rc::AlreadyExists);
    EXPECT_EQ(m_services.DirectoryExists(folder), rc::Ok);

    Write("ProgramData/Orn/Qev/b.qsd", "bb");
    // In upper case on purpose: the lower-case pattern below must find it too, while c.txt must
    // stay out.
    Write("ProgramData/Orn/Qev/A.QSD", "a");
    Write("ProgramData/Orn/Qev/c.txt", "c");
    std::filesystem::create_directory(m_root.Path() + "/drive_c/ProgramData/Orn/Qev/d.qsd");

    EXPECT_EQ(m_services.FileExists(u"C:\\ProgramData\\Orn\\Qev\\b.qsd"), rc::Ok);
    EXPECT_LT(m_services.FileExists(u"C:\\ProgramData\\Orn\\Qev\\x.qsd"), 0);
    EXPECT_LT(m_services.FileExists(u"C:\\ProgramData\\Orn\\Qev\\d.qsd"), 0) << "a folder is no file";

    // Files only (flags 8): the folder named like a blob stays out.
    std::unique_ptr<IOrnFrameworkFile> finder;
    const std::uint32_t filesOnly = 8;
    ASSERT_EQ(m_services.FindFiles(finder, folder, u"*.qsd", &filesOnly), rc::Ok);
    ASSERT_NE(finder, nullptr);
    std::uint32_t count = 0;
    ASSERT_EQ(finder->MatchCount(&count), rc::Ok);
    EXPECT_EQ(count, 2u);
    std::vector<std::uint8_t> kinds;
    EXPECT_EQ(Names(*finder, &kinds), (std::vector<std::u16string>{u"A.QSD", u"b.qsd"}));
    // Kind 1 with bit 7 added, as the record test at the end spells out.
    EXPECT_EQ(kinds, (std::vector<std::uint8_t>{0x81, 0x81}));
    ASSERT_EQ(finder->Rewind(), rc::Ok);
    EXPECT_EQ(Names(*finder).size(), 2u) << "a rewound search starts over";

    // Without the flag the folder is listed too, as a folder.
    ASSERT_EQ(m_services.FindFiles(finder, folder, u"?.qsd", nullptr), rc::Ok);
    // Names appends, so the two kinds of the first search have to go first.
    kinds.clear();
    EXPECT_EQ(Names(*finder, &kinds), (std::vector<std::u16string>{u"A.QSD", u"b.qsd", u"d.qsd"}));
    // The folder sorts last; its value is kind 2 with bit 7 added.
    EXPECT_EQ(kinds.back(), 0x82);

    // A failed search leaves the caller's finder as it was.
    IOrnFrameworkFile* before = finder.get();
    EXPECT_EQ(m_services.FindFiles(finder, u"C:\\ProgramData\\Missing", u"*.qsd", &filesOnly),
              rc::FileNotFound);
    EXPECT_EQ(finder.get(), before);

    // Explicit zero flags here; the next test passes null for the same argument, and both delete
    // the file.
    const std::uint32_t noFlags = 0;
    EXPECT_EQ(m_services.DeleteFile(u"C:\\ProgramData\\Orn\\Qev\\b.qsd", &noFlags), rc::Ok);
    EXPECT_FALSE(Exists("ProgramData/Orn/Qev/b.qsd"));
    EXPECT_TRUE(Exists("ProgramData/Orn/Qev/A.QSD")) << "a delete removes one file";
    EXPECT_EQ(m_services.DeleteFile(u"C:\\ProgramData\\Orn\\Qev\\b.qsd", &noFlags), rc::FileNotFound);
}

TEST_F(OrnFrameworkServicesTest, FileAndFolderOperationsReachTheMachine)
{
    ASSERT_EQ(m_services.CreateDirectory(u"C:\\Data", 1, 0), rc::Ok);
    Write("Data/a.bin", "12345");
    std::uint64_t size = 0;
    ASSERT_EQ(m_services.GetFileSize(u"C:\\Data\\a.bin", &size), rc::Ok);
    EXPECT_EQ(size, 5u);

    ASSERT_EQ(m_services.CopyFile(u"C:\\Data\\a.bin", u"C:\\Data\\b.bin"), rc::Ok);
    ASSERT_EQ(m_services.MoveFile(u"C:\\Data\\b.bin", u"C:\\Data\\c.bin"), rc::Ok);
    EXPECT_FALSE(Exists("Data/b.bin"));
    EXPECT_TRUE(Exists("Data/c.bin"));

    // Write time in 100 ns units since 1601, from the file's own time.
    struct stat st {};
    ASSERT_EQ(stat((m_root.Path() + "/drive_c/Data/c.bin").c_str(), &st), 0);
    std::uint64_t fileTime = 0;
    ASSERT_EQ(m_services.GetLastWriteTime(u"C:\\Data\\c.bin", &fileTime), rc::Ok);
    // Ten million units make a second, and 11644473600 seconds lie between 1601 and 1970. A write
    // time of 116444736000000000 thus gives 0, the Unix epoch; the division drops the fraction, as
    // tv_sec does.
    EXPECT_EQ(fileTime / 10000000u - 11644473600u, static_cast<std::uint64_t>(st.st_mtim.tv_sec));

    EXPECT_EQ(m_services.RemoveDirectory(u"C:\\Data", 0), OrnCodeFromHex(0xE0010071)) << "not empty";
    // Both files have to go before the folder can be removed without an error.
    ASSERT_EQ(m_services.DeleteFile(u"C:\\Data\\a.bin", nullptr), rc::Ok);
    ASSERT_EQ(m_services.DeleteFile(u"C:\\Data\\c.bin", nullptr), rc::Ok);
    ASSERT_EQ(m_services.RemoveDirectory(u"C:\\Data", 0), rc::Ok);
    EXPECT_EQ(m_services.RemoveDirectory(u"C:\\Data", 0), rc::FileNotFound);
    EXPECT_EQ(m_services.RemoveDirectory(u"C:\\Data", 1), rc::Ok) << "flag 1: missing is fine";
}

TEST_F(OrnFrameworkServicesTest, AbsentTextsBecomeEmptyAndAreRefused)
{
    std::unique_ptr<IOrnFrameworkFile> finder;
    std::uint64_t size = 0;
    EXPECT_EQ(m_services.CreateDirectory(nullptr, 1, 0), rc::BadArgument);
    EXPECT_EQ(m_services.FileExists(nullptr), rc::BadArgument);
    EXPECT_EQ(m_services.DirectoryExists(nullptr), rc::BadArgument);
    EXPECT_EQ(m_services.DeleteFile(nullptr, nullptr), rc::BadArgument);
    EXPECT_EQ(m_services.GetFileSize(nullptr, &size), rc::BadArgument);
    EXPECT_EQ(m_services.CopyFile(nullptr, u"C:\\x"), rc::BadArgument);
    // Here the folder is given and only the pattern is absent, which is refused as well and leaves
    // the finder null.
    EXPECT_EQ(m_services.FindFiles(finder, u"C:\\", nullptr, nullptr), rc::BadArgument);
    EXPECT_EQ(finder, nullptr);
}

// Stands in for the platform's search entry. It lives on the stack, so Release only counts down
// and never deletes, and the count can still be read afterwards.
class FakeEntry final : public IOrnFileFinderEntry {
public:
    explicit FakeEntry(std::uint8_t kind) : m_kind(kind) {}
    std::uint32_t AddRef() override { return ++m_count; }
    std::uint32_t Release() override { return --m_count; }
    std::uint8_t Kind() override { return m_kind; }
    FwCode GetName(std::u16string* name) override
    {
        *name = u"n";
        return fwrc::Ok;
    }
    // Starts at one: the reference that the record takes over.
    std::uint32_t m_count = 1;

private:
    std::uint8_t m_kind;
};

TEST(OrnFrameworkFileEntryTest, KeepsTheReportedKindWithBit7ForSmallValuesAndReleasesTheEntry)
{
    const struct {
        std::uint8_t reported, kept;
    } cases[] = {{0x00, 0x00}, {0x01, 0x81}, {0x7F, 0xFF}, {0x80, 0x80}, {0xC3, 0xC3}};
    // Kinds 0x01 to 0x7F gain bit 7, so 0x01 becomes 0x81 and 0x7F becomes 0xFF. Zero stays zero,
    // and values that have the bit already stay as they are.
    for (const auto& c : cases) {
        FakeEntry fake(c.reported);
        {
            // The inner block ends the record's life before the count is checked; one release
            // takes it from one to zero.
            OrnFrameworkFileEntry entry(&fake);
            EXPECT_EQ(entry.Kind(), c.kept) << int{c.reported};
        }
        EXPECT_EQ(fake.m_count, 0u) << "the record owned the entry's reference";
    }
}

} // namespace
