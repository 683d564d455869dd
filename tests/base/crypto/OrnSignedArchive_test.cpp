/*
 * Tests opening a zip archive whose detached signature must match a public key, and reading its
 * password protected entries. The fixture builds the real thing with zip and openssl inside a
 * scratch machine root, then stores the public key in the registry setting. The tests change one
 * part at a time, such as the zip bytes, the signature, the setting or the password, and check
 * whether creation or the later entry read fails. An archive that was created belongs to the test,
 * which deletes it.
 */
#include "base/components/OrnFrameworkObject.h"
#include "base/log/OrnLog.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/crypto/OrnSignedArchive.h"
#include "base/components/OwnModuleFolder.h"
#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr char kPassword[] = "6A2B9C1D-3E4F-4A5B-8C6D-7E8F9A0B1C2D";
// The same password as kPassword in the character type CreateSignedArchive takes. The two must
// stay equal, because the narrow one encrypts the entries and this one reads them.
constexpr char16_t kPassword16[] = u"6A2B9C1D-3E4F-4A5B-8C6D-7E8F9A0B1C2D";

// Runs a shell command and collects its standard output up to the end before pclose waits for it.
// The result is the wait status, not the plain exit code, so callers only compare it with 0.
int RunTool(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = pclose(pipe);
    if (output != nullptr) {
        *output = out;
    }
    return status;
}

// Reads by absolute offset, so the text does not depend on the stream's current position. An empty
// stream skips the read, as there is nothing to fetch.
std::string StreamText(OrnMemoryStream& stream)
{
    std::uint64_t size = 0;
    EXPECT_EQ(stream.GetSize(&size), rc::Ok);
    std::string text(size, '\0');
    if (size > 0) {
        EXPECT_EQ(stream.ReadAt(0, text.data(), size, nullptr), rc::Ok);
    }
    return text;
}

// A module folder C:\mod on a scratch machine with "add.zip", made by the
// zip tool with an entry password, and its ".qfs" made by openssl.
class SignedArchiveTest : public ::testing::Test {
protected:
    // The order matters: the machine root comes first because the folder and the registry setting
    // belong to the scratch machine, the keys exist before they are used, and the zip is finished
    // before it is signed.
    void SetUp() override
    {
        machine::SetMachineRootForTesting(m_root.Path());
        std::filesystem::create_directories(Folder());
        SetOwnModuleFolderForTesting(u"C:\\mod");
        ASSERT_EQ(InitFrameworkObject(), rc::Ok);
        MakeKey("key");
        MakeKey("other");
        std::ofstream(Folder() + "/defs.xml") << "<defs><app id=\"1\"/></defs>\n";
        std::string big;
        // Gives an entry of 25890 bytes, far larger than defs.xml, so reads are tested on both a
        // tiny and a longer entry.
        for (int i = 0; i < 3000; ++i) {
            big += "row " + std::to_string(i) + "\n";
        }
        std::ofstream(Folder() + "/big.txt") << big;
        ASSERT_EQ(RunTool("cd " + Folder() + " && zip -q -P " + kPassword + " add.zip defs.xml big.txt"), 0);
        Sign("key");
        SetPublicKeySetting("key");
    }
    // Undoes the overrides from SetUp while m_root still exists, since gtest calls this before it
    // destroys the fixture.
    void TearDown() override
    {
        SetOwnModuleFolderForTesting(u"");
        machine::SetMachineRootForTesting("");
    }

    std::string Folder() const { return m_root.Path() + "/drive_c/mod"; }
    std::string Key(const std::string& name) const { return m_root.Path() + "/" + name + ".pem"; }

    void MakeKey(const std::string& name)
    {
        // A 1024 bit modulus is 128 bytes or 256 hex digits. SetPublicKeySetting cuts out exactly
        // that many, so the two numbers must change together.
        ASSERT_EQ(RunTool("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + Key(name) +
                      " 2>/dev/null"),
                  0);
    }
    // Signs the SHA-1 hash of the zip as it is now and replaces an earlier ".qfs". After a change
    // to the zip it has to be called again before the pair matches.
    void Sign(const std::string& name)
    {
        ASSERT_EQ(RunTool("openssl dgst -sha1 -sign " + Key(name) + " -out " + Folder() + "/add.zip.qfs " +
                      Folder() + "/add.zip"),
                  0);
    }
    // The setting holds the modulus and then the exponent 65537.
    void SetPublicKeySetting(const std::string& name)
    {
        std::string out;
        ASSERT_EQ(RunTool("openssl rsa -in " + Key(name) + " -noout -modulus", &out), 0);
        // The tool prints a label, '=' and the hex digits. Taking 256 characters after the '='
        // also leaves out the line end.
        const std::string hex = out.substr(out.find('=') + 1, 256);
        std::vector<std::uint8_t> blob;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            blob.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        // 65537 is 0x010001, stored high byte first like the modulus, which makes the blob 128 + 3
        // = 131 bytes.
        blob.insert(blob.end(), {0x01, 0x00, 0x01});
        OrnBasWinRegistryHandle settings(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(settings.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
        ASSERT_EQ(settings.SetBinaryValue(blob.data(), blob.size(), u"ArchivePublicKey"), 0);
    }
    // With -p unzip writes only the entry's content to standard output, so the result can be
    // compared byte for byte with ReadEntry.
    std::string Unzip(const std::string& entry)
    {
        std::string out;
        EXPECT_EQ(RunTool(std::string("unzip -P ") + kPassword + " -p " + Folder() + "/add.zip " + entry, &out),
                  0);
        return out;
    }

    TempDir m_root;
    CapturingLogger m_logger{kOrnLogLevelError};
};

TEST_F(SignedArchiveTest, CorrectPairOpensAndEntriesEqualUnzip)
{
    IOrnSignedArchive* archive = nullptr;
    ASSERT_EQ(CreateSignedArchive(u"add.zip", kPassword16, &m_logger, &archive), rc::Ok);
    // Reading defs.xml again after big.txt shows that an entry can be read twice and that reads do
    // not disturb each other.
    for (const char16_t* name : {u"defs.xml", u"big.txt", u"defs.xml"}) {
        OrnMemoryStream out;
        ASSERT_EQ(archive->ReadEntry(name, &out), rc::Ok);
        std::int64_t position = -1;
        EXPECT_EQ(out.Tell(&position), rc::Ok);
        EXPECT_EQ(position, 0) << "the output is rewound";
        const std::u16string wide(name);
        EXPECT_EQ(StreamText(out), Unzip(std::string(wide.begin(), wide.end())));
    }
    // An entry that is not there fails; the archive stays usable.
    OrnMemoryStream missing;
    EXPECT_EQ(archive->ReadEntry(u"absent.xml", &missing), rc::FileNotFound);
    ASSERT_FALSE(m_logger.Records().empty());
    EXPECT_EQ(m_logger.Records().back().texts.at(0), u"absent.xml");
    OrnMemoryStream again;
    EXPECT_EQ(archive->ReadEntry(u"defs.xml", &again), rc::Ok);
    delete archive;
}

TEST_F(SignedArchiveTest, VerifiedBytesAreTheBytesRead)
{
    IOrnSignedArchive* archive = nullptr;
    ASSERT_EQ(CreateSignedArchive(u"add.zip", kPassword16, &m_logger, &archive), rc::Ok);
    const std::string before = Unzip("defs.xml");
    // Swapping the file after the check changes nothing that is read.
    std::ofstream(Folder() + "/defs.xml") << "<evil/>";
    // Removed first because zip would otherwise update the existing archive. The new zip gets no
    // new signature, so the right result can only come from what was taken in at creation.
    std::filesystem::remove(Folder() + "/add.zip");
    ASSERT_EQ(RunTool("cd " + Folder() + " && zip -q -P " + kPassword + " add.zip defs.xml"), 0);
    OrnMemoryStream out;
    ASSERT_EQ(archive->ReadEntry(u"defs.xml", &out), rc::Ok);
    EXPECT_EQ(StreamText(out), before);
    delete archive;
}

TEST_F(SignedArchiveTest, TamperedMissingOrForeignSignaturesAreRefused)
{
    // A pointer that is not null and is never followed, so the check after the failed call shows
    // that the output was set to null.
    IOrnSignedArchive* archive = reinterpret_cast<IOrnSignedArchive*>(1);
    {
        // One changed byte in the middle of the zip.
        std::fstream zip(Folder() + "/add.zip", std::ios::in | std::ios::out | std::ios::binary);
        zip.seekg(0, std::ios::end);
        const auto size = static_cast<std::streamoff>(zip.tellg());
        zip.seekg(size / 2);
        char c = 0;
        zip.read(&c, 1);
        // Flipping the lowest bit is certain to give a different byte.
        c = static_cast<char>(c ^ 0x01);
        // The read moved the position on by one, and a file stream needs a seek between reading
        // and writing. The end of the block closes the file, so the change is on disk before the
        // next check.
        zip.seekp(size / 2);
        zip.write(&c, 1);
    }
    EXPECT_EQ(CreateSignedArchive(u"add.zip", kPassword16, &m_logger, &archive), rc::SignatureInvalid);
    EXPECT_EQ(archive, nullptr);
    ASSERT_FALSE(m_logger.Records().empty()) << "the failure is logged with the zip path";

    // The signature now covers the altered bytes, so creation succeeds again: it depends on the
    // pair matching, not on the zip being as first made.
    Sign("key"); // valid again
    ASSERT_EQ(CreateSignedArchive(u"add.zip", kPassword16, nullptr, &archive), rc::Ok);
    delete archive;

    // A well formed signature over the right bytes, but the setting still holds the modulus of
    // "key".
    Sign("other");
    EXPECT_EQ(CreateSignedArchive(u"add.zip", kPassword16, nullptr, &archive), rc::SignatureInvalid);

    std::filesystem::remove(Folder() + "/add.zip.qfs");
    EXPECT_LT(CreateSignedArchive(u"add.zip", kPassword16, nullptr, &archive), 0);
    EXPECT_EQ(archive, nullptr);

    EXPECT_LT(CreateSignedArchive(u"cfg.zip", kPassword16, nullptr, &archive), 0) << "no zip at all";
}

TEST_F(SignedArchiveTest, BuiltInKeyDoesNotAcceptAnotherKeysSignature)
{
    OrnBasWinRegistryHandle settings(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(settings.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
    // The signature by "key" still matches the zip. Without the setting it must be refused, not
    // accepted unchecked.
    ASSERT_EQ(settings.DeleteValue(u"ArchivePublicKey"), 0);
    IOrnSignedArchive* archive = nullptr;
    EXPECT_EQ(CreateSignedArchive(u"add.zip", kPassword16, nullptr, &archive), rc::SignatureInvalid);
}

TEST_F(SignedArchiveTest, WrongEntryPasswordFailsTheRead)
{
    IOrnSignedArchive* archive = nullptr;
    // The signature covers the encrypted bytes, so a wrong password goes unnoticed at creation and
    // shows up only when an entry is read.
    ASSERT_EQ(CreateSignedArchive(u"add.zip", u"00000000-0000-0000-0000-000000000000", nullptr, &archive),
              rc::Ok);
    OrnMemoryStream out;
    EXPECT_LT(archive->ReadEntry(u"big.txt", &out), 0);
    delete archive;
}

} // namespace
