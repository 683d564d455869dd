/*
 * Checks digests and signature handling of PE files, with osslsigncode and a Python hash as
 * independent references. Most tests sign a DLL with the test PKI, patch the result where needed,
 * write it to disk and open it through the fixture, which keeps the file stream and the handler
 * reading from it alive together. Opening and digest checking are separate steps: a file with a
 * changed code byte still opens, and the mismatch shows up in VerifyDigest. Patches rely on the
 * security directory entry being at p + 152 in PE32 and p + 168 in PE32+.
 */
#include "base/streams/OrnMemoryStream.h"
#include "codesign/formats/CQPeImageDigest.h"
#include "codesign/formats/CQPeSignedFile.h"
#include "codesign/QSignatureErrorCode.h"
#include "tests/codesign/PeTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using codesigntest::CodesignTest;
using petest::Get32;
using petest::PeOffset;
using petest::Put16;
using petest::Put32;

// Writes lower-case digits, so results compare directly with OsslDigest, which lowers what it
// reads.
std::string Hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

class PeSignedFileTest : public CodesignTest {
protected:
    // Signs a32.dll or a64.dll with the test PKI into `out`; `hash` is
    // osslsigncode's -h value. Time-stamped unless `stamp` is false.
    void Sign(bool plus, const std::string& hash, const std::string& out, bool stamp = true)
    {
        // Copies the DLL afresh and removes an earlier output first, since the same name can be
        // signed into more than once, as the loop over hash algorithms does with s.dll.
        std::string script = "cp '" + petest::DllDir() + (plus ? "/a64.dll" : "/a32.dll") +
                             "' in.dll\nrm -f '" + out + "'\n" +
                             "osslsigncode sign -certs $PKI/chain.pem -key $PKI/leaf.key -h " + hash;
        // A fixed time and a local time-stamping key make the stamp without asking a server.
        if (stamp) {
            script += " -TSA-certs $PKI/tsachain.pem -TSA-key $PKI/tsa.key -TSA-time 1700000000";
        }
        Sh(script + " -in in.dll -out '" + out + "'");
    }

    // The digest that osslsigncode reads from the signature of `name`.
    std::string OsslDigest(const std::string& name)
    {
        // The exit status of verify is dropped by the || true, because the printed digest is what
        // counts here, even if verification itself does not pass.
        Sh("osslsigncode verify -in '" + name + "' > verify.txt 2>&1 || true");
        const std::string text = codesigntest::ReadText(PathOf("verify.txt"));
        const std::string key = "Current message digest";
        const std::size_t at = text.find(key);
        if (at == std::string::npos) {
            // The fatal gtest macros cannot be used in a function that returns a value, so the
            // failure is recorded and the caller gets an empty string.
            ADD_FAILURE() << text;
            return "";
        }
        std::string hex;
        for (std::size_t i = text.find(':', at) + 1; i < text.size() && text[i] != '\n'; ++i) {
            if (std::isxdigit(static_cast<unsigned char>(text[i])) != 0) {
                hex += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
            }
        }
        return hex;
    }

    OrnCode OpenHandler(const std::string& name)
    {
        // The old handler goes before its stream, because it was built on a raw pointer to the
        // stream that the next line destroys.
        m_handler.reset();
        m_file = std::make_unique<OrnFileStream>();
        const OrnCode code = OpenFile(name, *m_file);
        EXPECT_EQ(code, 0) << name;
        m_handler = std::make_unique<CQPeSignedFile>(m_file.get());
        return m_handler->Open();
    }

    std::string ImageDigest(const std::string& name, const EVP_MD* md, std::uint64_t chunk = 0)
    {
        OrnFileStream file;
        EXPECT_EQ(OpenFile(name, file), 0);
        // 64 bytes hold the longest digest used, SHA-512; length goes in as the room available and
        // comes back as the digest's size.
        std::uint8_t out[64] = {};
        std::uint32_t length = sizeof out;
        const OrnCode code = ComputePeImageDigest(&file, md, out, &length, chunk);
        EXPECT_EQ(code, 0) << name;
        return Hex(out, length);
    }

    // Must stay declared before the handler: members are destroyed in reverse order, and the
    // handler points to this stream.
    std::unique_ptr<OrnFileStream> m_file;
    std::unique_ptr<CQPeSignedFile> m_handler;
};

TEST_F(PeSignedFileTest, DigestsOfSignedDllsEqualOsslsigncodesAndVerify)
{
    struct Case {
        bool plus;
        const char* hash;
        std::size_t size;
    };
    const Case cases[] = {{false, "sha256", 32}, {true, "sha256", 32}, {true, "sha1", 20}, {false, "sha512", 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plus ? "PE32+ " : "PE32 ") + c.hash);
        Sign(c.plus, c.hash, "s.dll");
        const std::string want = OsslDigest("s.dll");
        ASSERT_EQ(want.size(), 2 * c.size);
        ASSERT_EQ(OpenHandler("s.dll"), 0);
        ASSERT_TRUE(m_handler->IsOpen());
        EXPECT_TRUE(m_handler->HasTimestamp());
        EXPECT_EQ(m_handler->VerifyDigest(), 0);
        EXPECT_EQ(Hex(m_handler->digest.Data(), m_handler->digest.Size()), want);
        // The digest does not depend on the window size it is hashed with.
        EXPECT_EQ(ImageDigest("s.dll", EVP_get_digestbyname(c.hash), 1000), want);
        std::uint64_t count = 0;
        EXPECT_EQ(m_handler->GetSignerChainLength(&count), 0);
        EXPECT_EQ(count, 3u);
        OrnMemoryStream algorithm;
        OrnMemoryStream fileDigest;
        EXPECT_EQ(m_handler->GetFileDigest(&algorithm, &fileDigest), 0);
        EXPECT_EQ(Hex(fileDigest.Data(), fileDigest.Size()), want);
    }
}

TEST_F(PeSignedFileTest, HeaderChecksumDirectoryEntryAndTableAreOutsideTheDigest)
{
    Sign(true, "sha256", "s.dll");
    const std::vector<std::uint8_t> signedBytes = codesigntest::ReadBytes(PathOf("s.dll"));
    const std::size_t p = PeOffset(signedBytes);
    // Entry 4 of the data directory is the security entry. In PE32+ the directory starts at p +
    // 136, so the table's offset is at p + 168 and its size at p + 172. Unlike the other entries
    // it holds a file offset, which is why it can index the bytes directly.
    const std::uint32_t table = Get32(signedBytes, p + 168);
    const std::uint32_t tableSize = Get32(signedBytes, p + 172);
    // The sum is made in 64 bits so it cannot wrap. The row that appends a byte counts on the
    // table being last in the file.
    ASSERT_EQ(std::uint64_t{table} + tableSize, signedBytes.size());
    const std::string base = ImageDigest("s.dll", EVP_sha256());
    ASSERT_EQ(base, OsslDigest("s.dll"));

    struct Case {
        const char* name;
        void (*patch)(std::vector<std::uint8_t>&, std::size_t p, std::uint32_t table);
        bool same;
    };
    // Rows with same set touch what the digest skips: the checksum, the security entry and the
    // table's contents. The slot at p + 152 is the security entry in PE32 but directory entry 2 in
    // PE32+, (152 - 136) / 8, so an unchanged digest there would show that the wrong layout was
    // used. A byte after the table is hashed, in contrast to one inside it.
    const Case cases[] = {
        {"checksum", [](std::vector<std::uint8_t>& b, std::size_t p, std::uint32_t) { Put32(b, p + 88, 0x12345678); },
         true},
        {"table size entry beyond the end",
         [](std::vector<std::uint8_t>& b, std::size_t p, std::uint32_t) { Put32(b, p + 172, Get32(b, p + 172) + 64); },
         true},
        {"byte inside the table", [](std::vector<std::uint8_t>& b, std::size_t, std::uint32_t t) { b[t + 100] ^= 1; },
         true},
        {"PE32 directory slot is hashed in PE32+",
         [](std::vector<std::uint8_t>& b, std::size_t p, std::uint32_t) { b[p + 152] ^= 1; }, false},
        {"code byte", [](std::vector<std::uint8_t>& b, std::size_t, std::uint32_t) { b[0x400] ^= 1; }, false},
        {"byte appended after the table",
         [](std::vector<std::uint8_t>& b, std::size_t, std::uint32_t) { b.push_back(0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = signedBytes;
        c.patch(bytes, p, table);
        codesigntest::WriteBytes(PathOf("m.dll"), bytes);
        EXPECT_EQ(ImageDigest("m.dll", EVP_sha256()) == base, c.same);
    }
}

TEST_F(PeSignedFileTest, ChangedBytesFailVerificationAndTheVerdictIsKept)
{
    Sign(false, "sha256", "s.dll");
    const std::vector<std::uint8_t> good = codesigntest::ReadBytes(PathOf("s.dll"));
    std::vector<std::uint8_t> code = good;
    code[0x400] ^= 0x40;
    codesigntest::WriteBytes(PathOf("m.dll"), code);
    // Opening succeeds in spite of the changed byte, since the digest is not compared until
    // VerifyDigest.
    ASSERT_EQ(OpenHandler("m.dll"), 0);
    EXPECT_EQ(m_handler->VerifyDigest(), qsig::Mismatch);
    // Repairing the file does not change the handler's first verdict.
    codesigntest::WriteBytes(PathOf("m.dll"), good);
    EXPECT_EQ(m_handler->VerifyDigest(), qsig::Mismatch);
    // A new handler has no kept verdict and hashes the repaired file.
    ASSERT_EQ(OpenHandler("m.dll"), 0);
    EXPECT_EQ(m_handler->VerifyDigest(), 0);

}

// The digest leaves the certificate table out: only a table that ends
// exactly where the file ends leaves no byte unsigned.
TEST_F(PeSignedFileTest, CertificateTableMustEndAtTheEndOfTheFile)
{
    Sign(false, "sha256", "s.dll");
    const std::vector<std::uint8_t> good = codesigntest::ReadBytes(PathOf("s.dll"));
    const std::size_t p = PeOffset(good);
    const std::uint32_t tableSize = Get32(good, p + 156);
    const std::vector<std::uint8_t> tail(105 * 1024, 0xCC);
    struct Case {
        const char* name;
        std::size_t appended;
        std::uint32_t size;
        OrnCode verdict;
    };
    // Size 0xFFFFFFF0 added to the table's offset in 32 bits would wrap to 16 bytes before the
    // table, so a plain 32-bit sum would miss that it runs past the end. With 105 KB appended and
    // the size raised by 210 KB the table ends 105 KB past the file; raised by 105 KB it ends
    // exactly with the file, and since neither the size entry nor the table is hashed, the digest
    // still matches.
    const Case cases[] = {
        {"as signed", 0, tableSize, 0},
        {"bytes appended after the table", 8, tableSize, qsig::Mismatch},
        {"size 0xFFFFFFF0 and 105 KB appended", tail.size(), 0xFFFFFFF0, qsig::Mismatch},
        {"size 64 bytes past the end", 0, tableSize + 64, qsig::Mismatch},
        {"size 105 KB past the end and 105 KB appended", tail.size(), tableSize + 2 * 105 * 1024, qsig::Mismatch},
        {"size grown over the appended bytes", tail.size(), tableSize + 105 * 1024, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = good;
        bytes.insert(bytes.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(c.appended));
        Put32(bytes, p + 156, c.size);
        codesigntest::WriteBytes(PathOf("m.dll"), bytes);
        ASSERT_EQ(OpenHandler("m.dll"), 0);
        EXPECT_EQ(m_handler->VerifyDigest(), c.verdict);
    }
}

TEST_F(PeSignedFileTest, DigestOfAnOddSizedImageMatchesAPythonDigestWithZeroPadding)
{
    std::vector<std::uint8_t> bytes = petest::Dll(false);
    bytes.insert(bytes.end(), {1, 2, 3});
    ASSERT_EQ(bytes.size() % 8, 3u);
    codesigntest::WriteBytes(PathOf("odd.dll"), bytes);
    // Hashes the file except the checksum at p + 88 and the 8-byte security entry at p + 152, then
    // copies the state before adding 8 - 3 = 5 zero bytes. That gives a padded and an unpadded
    // digest, and the test can tell which of them the code produces.
    Sh(R"(python3 - > py.txt <<'X'
import hashlib, struct
b = open('odd.dll', 'rb').read()
p = struct.unpack_from('<I', b, 60)[0]
h = hashlib.sha256()
h.update(b[:p + 88]); h.update(b[p + 92:p + 152]); h.update(b[p + 160:])
u = h.copy()
h.update(bytes(8 - len(b) % 8))
print(h.hexdigest())
print(u.hexdigest())
X)");
    const std::string text = codesigntest::ReadText(PathOf("py.txt"));
    // Two digests of 64 digits, each with a newline, make 2 * 65 = 130, so the second starts at
    // 65.
    ASSERT_EQ(text.size(), 130u);
    const std::string padded = text.substr(0, 64);
    const std::string unpadded = text.substr(65, 64);
    const std::string got = ImageDigest("odd.dll", EVP_sha256());
    EXPECT_EQ(got, padded);
    EXPECT_NE(got, unpadded);
}

TEST_F(PeSignedFileTest, OpenOutcomesForUnsignedAndBrokenTables)
{
    const std::vector<std::uint8_t> dll = petest::Dll(false);
    const std::size_t p = PeOffset(dll);
    Sign(false, "sha256", "s.dll");
    const std::vector<std::uint8_t> signedBytes = codesigntest::ReadBytes(PathOf("s.dll"));
    const std::uint32_t table = Get32(signedBytes, p + 152);

    std::vector<std::uint8_t> mz25(25, 0);
    mz25[0] = 'M';
    mz25[1] = 'Z';
    std::vector<std::uint8_t> nearEnd = dll;
    // A table of 11 bytes ends exactly with the file but has room for just the 8-byte certificate
    // header and 3 bytes more; this counts as unsigned, not as an error.
    Put32(nearEnd, p + 152, static_cast<std::uint32_t>(dll.size() - 11));
    Put32(nearEnd, p + 156, 11);
    std::vector<std::uint8_t> type3 = signedBytes;
    // The certificate header has a 4-byte length and a 2-byte revision before the type, hence
    // table + 6.
    Put16(type3, table + 6, 3);
    std::vector<std::uint8_t> garbage = dll;
    // Starts at 2 to leave MZ in place, so that what follows it must be what makes the open fail.
    for (std::size_t i = 2; i < garbage.size(); ++i) {
        garbage[i] = static_cast<std::uint8_t>(i * 31);
    }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        OrnCode open;
        bool isOpen;
    };
    const Case cases[] = {
        {"unsigned", dll, 0, false},
        {"table 11 bytes before the end", nearEnd, 0, false},
        {"certificate type 3", type3, qsig::BadStructure, false},
        {"25 bytes of MZ", mz25, qsig::UnsupportedType, false},
        {"MZ and garbage", garbage, qsig::UnsupportedType, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        codesigntest::WriteBytes(PathOf("c.dll"), c.bytes);
        EXPECT_EQ(OpenHandler("c.dll"), c.open);
        EXPECT_EQ(m_handler->IsOpen(), c.isOpen);
        std::uint64_t count = 0;
        const QCertItemRecord* item = nullptr;
        std::uint64_t time = 0;
        // An open that worked but met no signature leads to NoSignature; one that failed leaves
        // the handler not opened. GetTimestampTime does not follow this split and answers
        // NotOpened in both.
        const OrnCode missing = c.open == 0 ? qsig::NoSignature : rc::NotOpened;
        EXPECT_EQ(m_handler->GetSignerChainLength(&count), missing);
        EXPECT_EQ(m_handler->GetCounterSignerChainItem(&item, 0, QCertItemSha256), missing);
        EXPECT_EQ(m_handler->VerifyDigest(), missing);
        EXPECT_EQ(m_handler->ComputeFileDigest(), missing);
        EXPECT_FALSE(m_handler->HasTimestamp());
        EXPECT_EQ(m_handler->GetTimestampTime(&time), rc::NotOpened);
        EXPECT_EQ(m_handler->ReservedOperation(), rc::NotImplemented);
    }
}

TEST_F(PeSignedFileTest, SignatureWithoutTimestampOpensWithoutOne)
{
    Sign(true, "sha256", "n.dll", false);
    ASSERT_EQ(OpenHandler("n.dll"), 0);
    EXPECT_TRUE(m_handler->IsOpen());
    EXPECT_FALSE(m_handler->HasTimestamp());
    EXPECT_EQ(m_handler->VerifyDigest(), 0);
    // Starts as true so that the call has to clear it.
    bool found = true;
    EXPECT_EQ(m_handler->QueryInstallerType(nullptr, 0, true, &found), 0);
    EXPECT_FALSE(found);
}

// The installer-type query scans the certificate table from the signature
// blob on: a zip appended inside the table is found by its type code.
TEST_F(PeSignedFileTest, InstallerTypeQueryScansTheCertificateTable)
{
    Sign(false, "sha256", "s.dll", false);
    std::vector<std::uint8_t> b = codesigntest::ReadBytes(PathOf("s.dll"));
    const std::size_t p = PeOffset(b);
    // Bytes appended to the file can join the table by raising its size, provided the table is
    // last.
    ASSERT_EQ(Get32(b, p + 152) + Get32(b, p + 156), b.size());
    // 321 is the scanner's type code for zip, 322 for cabinet and 305 for tar.
    const std::uint16_t zip[] = {321};
    const std::uint16_t cab[] = {322, 305};
    bool found = true;
    ASSERT_EQ(OpenHandler("s.dll"), 0);
    EXPECT_EQ(m_handler->QueryInstallerType(zip, 1, false, &found), 0);
    EXPECT_FALSE(found);
    // The first 16 bytes of a zip local header: signature, version 20, no flags, and method 8
    // (deflate) at byte 8.
    const std::uint8_t local[] = {0x50, 0x4B, 0x03, 0x04, 20, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), local, local + sizeof local);
    // Without this the marker would lie after the table, outside the range that is scanned.
    Put32(b, p + 156, Get32(b, p + 156) + sizeof local);
    codesigntest::WriteBytes(PathOf("z.dll"), b);
    ASSERT_EQ(OpenHandler("z.dll"), 0);
    EXPECT_EQ(m_handler->QueryInstallerType(zip, 1, false, &found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(m_handler->QueryInstallerType(cab, 2, false, &found), 0);
    EXPECT_FALSE(found);
}

TEST(PeImageDigest, NoPeImageAndShortOutputAreRefused)
{
    std::vector<std::uint8_t> bytes(200, 7);
    OrnMemoryStream stream(bytes.data(), bytes.size());
    std::uint8_t out[32] = {};
    std::uint32_t length = sizeof out;
    EXPECT_EQ(ComputePeImageDigest(&stream, EVP_sha256(), out, &length, 0), qsig::UnsupportedType);
    // One byte less than SHA-256 needs. The stream is the same one that is no PE image, so
    // DigestFailed here means the room is checked before the image is judged.
    length = 31;
    EXPECT_EQ(ComputePeImageDigest(&stream, EVP_sha256(), out, &length, 0), qsig::DigestFailed);
    length = sizeof out;
    EXPECT_EQ(ComputePeImageDigest(&stream, nullptr, out, &length, 0), rc::BadData);
}

} // namespace
