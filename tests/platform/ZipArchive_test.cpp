/*
 * Reads archives made by the zip command through the archive interfaces and compares the extracted
 * bytes with what unzip prints. Before each test the fixture writes three files, zips them with a
 * password, loads the result into m_zip and creates the service and the archive object. A test
 * then goes from OpenFromMemory through FindEntry and Open to Extract, and Read wraps the last
 * three steps. Interface pointers are released by hand, so each path through a test has to release
 * what it obtained. Both commands must be installed.
 */
#include "platform/framework/cmla/IOrnArchive.h"
#include "tests/common/TempDir.h"
#include "tests/platform/FwTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The zip and unzip commands below hold the same text as narrow literals. Changing only one of
// them makes the reads fail.
constexpr char16_t kPassword[] = u"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

class ZipArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The numbered lines come to 48890 bytes, far more than the other two files, so the middle
        // of the archive lies in the data of big.txt. DamagedBytesAreRefused depends on that and
        // on the order of the names given to zip.
        std::string big;
        for (int i = 0; i < 5000; ++i) {
            big += "line " + std::to_string(i) + "\n";
        }
        fwtest::WriteFile(m_dir.Path() + "/list.xml", "<list><item/></list>\n");
        fwtest::WriteFile(m_dir.Path() + "/big.txt", big);
        fwtest::WriteFile(m_dir.Path() + "/empty.txt", "");
        ASSERT_EQ(fwtest::Run(
                      "cd " + m_dir.Path() +
                      " && zip -q -P 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 a.zip list.xml big.txt empty.txt"),
                  0);
        m_zip = fwtest::ReadFile(m_dir.Path() + "/a.zip");
        ASSERT_FALSE(m_zip.empty());
        ASSERT_EQ(OrnCreateArchiveService(&m_service), fwrc::Ok);
        ASSERT_EQ(m_service->CreateArchive(&m_archive), fwrc::Ok);
    }
    void TearDown() override
    {
        m_archive->Release();
        m_service->Release();
    }

    // Returns the content of one entry as unzip prints it. It reads a.zip from disk, not m_zip, so
    // it still gives the right bytes after a test has overwritten the copy in memory.
    std::string Unzip(const std::string& name)
    {
        std::string out;
        EXPECT_EQ(
            fwtest::Run("unzip -P 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 -p " + m_dir.Path() + "/a.zip " + name,
                        &out),
            0);
        return out;
    }

    // Finds, opens and extracts one entry, and returns the code of the first step that fails. Once
    // found, the entry is released whether or not Open succeeds. Extract runs only after a
    // successful Open.
    FwCode Read(IOrnOpenArchive* open, std::u16string_view name, std::u16string_view password,
                std::vector<std::uint8_t>* bytes)
    {
        IOrnArchiveEntry* entry = nullptr;
        FwCode code = open->FindEntry(name, &entry);
        if (OrnFailed(code)) {
            return code;
        }
        code = entry->Open(password, 0);
        if (OrnSucceeded(code)) {
            code = entry->Extract(bytes);
        }
        entry->Release();
        return code;
    }

    TempDir m_dir;
    std::vector<std::uint8_t> m_zip;
    IOrnArchiveService* m_service = nullptr;
    IOrnArchive* m_archive = nullptr;
};

TEST_F(ZipArchiveTest, EntriesEqualWhatUnzipExtracts)
{
    IOrnOpenArchive* open = nullptr;
    ASSERT_EQ(m_archive->OpenFromMemory(m_zip.data(), m_zip.size(), &open), fwrc::Ok);
    // The archive keeps its own copy: the caller's buffer may go.
    std::fill(m_zip.begin(), m_zip.end(), 0);
    // big.txt comes twice, to show that an entry can be read again from the same open archive.
    for (const char* name : {"list.xml", "big.txt", "empty.txt", "big.txt"}) {
        // The three bytes must be replaced, not appended to; for empty.txt the vector has to end
        // up empty.
        std::vector<std::uint8_t> bytes{1, 2, 3};
        std::u16string wide(name, name + std::char_traits<char>::length(name));
        ASSERT_EQ(Read(open, wide, kPassword, &bytes), fwrc::Ok) << name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Unzip(name)) << name;
    }
    open->Release();
}

TEST_F(ZipArchiveTest, WrongPasswordAndMissingEntryFailAndArchiveStaysUsable)
{
    IOrnOpenArchive* open = nullptr;
    ASSERT_EQ(m_archive->OpenFromMemory(m_zip.data(), m_zip.size(), &open), fwrc::Ok);
    std::vector<std::uint8_t> bytes;
    // A wrong password is caught by the password check or, rarely, by the CRC.
    EXPECT_LT(Read(open, u"big.txt", u"00000000-0000-0000-0000-000000000000", &bytes), 0);
    EXPECT_LT(Read(open, u"big.txt", u"", &bytes), 0);
    EXPECT_EQ(Read(open, u"absent.txt", kPassword, &bytes), fwrc::FileNotFound);
    // An empty name is a bad argument, which is distinct from a name that is not in the archive.
    EXPECT_EQ(Read(open, u"", kPassword, &bytes), fwrc::BadArgument);
    // After four failed reads the same open archive must still deliver correct bytes.
    ASSERT_EQ(Read(open, u"list.xml", kPassword, &bytes), fwrc::Ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Unzip("list.xml"));
    IOrnArchiveEntry* entry = nullptr;
    ASSERT_EQ(open->FindEntry(u"list.xml", &entry), fwrc::Ok);
    EXPECT_LT(entry->Extract(&bytes), 0) << "extract before open";
    entry->Release();
    open->Release();
}

TEST_F(ZipArchiveTest, DamagedBytesAreRefused)
{
    IOrnOpenArchive* open = nullptr;
    // 0x50 is the P that starts zip signatures, but no K ever follows, so no record can be found.
    const std::vector<std::uint8_t> junk(300, 0x50);
    EXPECT_EQ(m_archive->OpenFromMemory(junk.data(), junk.size(), &open), fwrc::BadData);
    // The central directory stands at the end of a zip file, and the first 40 bytes do not reach
    // it.
    EXPECT_EQ(m_archive->OpenFromMemory(m_zip.data(), 40, &open), fwrc::BadData);
    EXPECT_EQ(open, nullptr);

    // A byte changed inside the compressed data of "big.txt" (the second
    // entry, so the first local header stays intact).
    auto damaged = m_zip;
    const std::size_t at = damaged.size() / 2;
    damaged[at] ^= 0x55;
    // Opening still succeeds because the directory is intact; the damage shows only when the entry
    // is read. It may surface while inflating or at the CRC, so just a negative code is required
    // below.
    ASSERT_EQ(m_archive->OpenFromMemory(damaged.data(), damaged.size(), &open), fwrc::Ok);
    std::vector<std::uint8_t> bytes;
    EXPECT_LT(Read(open, u"big.txt", kPassword, &bytes), 0);
    open->Release();
}

TEST_F(ZipArchiveTest, EntryOfAnUnknownEncryptionIsRefusedBeforeItIsOpened)
{
    // Flag 0x40 (strong encryption) in every central record: a method that
    // libzip cannot decode. Opening such an entry used to leak libzip's
    // decoding layers, which the leak checker of this build reports.
    for (std::size_t i = 0; i + 9 < m_zip.size(); ++i) {
        // P, K, 1, 2 starts a central directory record, whose flags begin at offset 8. The loop
        // bound keeps that index inside the buffer.
        if (m_zip[i] == 'P' && m_zip[i + 1] == 'K' && m_zip[i + 2] == 1 && m_zip[i + 3] == 2) {
            m_zip[i + 8] |= 0x40;
        }
    }
    IOrnOpenArchive* open = nullptr;
    // The refusal concerns the entry, not the archive, so opening the archive still succeeds.
    ASSERT_EQ(m_archive->OpenFromMemory(m_zip.data(), m_zip.size(), &open), fwrc::Ok);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(Read(open, u"list.xml", kPassword, &bytes), fwrc::NotSupported);
    EXPECT_TRUE(bytes.empty());
    open->Release();
}

TEST_F(ZipArchiveTest, DeclaredSizeBeyondTheStoredBytesIsRefusedBeforeExtracting)
{
    // A stored entry of 2000 bytes whose records (local and central, so they
    // still agree) claim 100 MB: refused when opened, nothing allocated.
    fwtest::WriteFile(m_dir.Path() + "/s.txt", std::string(2000, 'x'));
    // -0 stores the file without compression, so its true size in the archive is exactly 2000
    // bytes.
    ASSERT_EQ(fwtest::Run("cd " + m_dir.Path() + " && zip -q -0 s.zip s.txt"), 0);
    std::vector<std::uint8_t> zip = fwtest::ReadFile(m_dir.Path() + "/s.zip");
    // Overwrites four bytes at sizeOffset after each match of the signature. The claimed size, 100
    // << 20 = 104857600, is 0x06400000 and is written low byte first as 00 00 40 06. The
    // uncompressed size stands at offset 22 in a local header and at 24 in a central record.
    const auto patch = [&zip](const char* signature, std::size_t sizeOffset) {
        for (std::size_t i = 0; i + sizeOffset + 4 <= zip.size(); ++i) {
            if (std::equal(signature, signature + 4, zip.begin() + static_cast<std::ptrdiff_t>(i))) {
                const std::uint32_t claimed = 100u << 20;
                for (int b = 0; b < 4; ++b) {
                    zip[i + sizeOffset + b] = static_cast<std::uint8_t>(claimed >> (8 * b));
                }
            }
        }
    };
    patch("PK\x03\x04", 22);
    patch("PK\x01\x02", 24);
    IOrnOpenArchive* open = nullptr;
    ASSERT_EQ(m_archive->OpenFromMemory(zip.data(), zip.size(), &open), fwrc::Ok);
    IOrnArchiveEntry* entry = nullptr;
    ASSERT_EQ(open->FindEntry(u"s.txt", &entry), fwrc::Ok);
    // A stored entry cannot yield more bytes than it occupies, so 2000 bytes contradict the claim,
    // and Open reports it before Extract is called.
    EXPECT_EQ(entry->Open(u"", 0), fwrc::BadData);
    entry->Release();
    open->Release();
}

} // namespace
