/*
 * Checks the two entries for signature verification over the same files: one returns a code plus a
 * detailed result, the other only a code for trusted or not. The fixture signs a PE library with
 * and without a time stamp, and the tests pin certificate digests or set maker names in the
 * registry before they verify. A successful code from the file entry does not mean trust; for that
 * the flags in the result count. The remaining tests cover how a file's type is recognised from
 * its content and how a catalog's outer structure is walked.
 */
#include "codesign/formats/DetectSignedFileType.h"
#include "codesign/QSignatureErrorCode.h"
#include "codesign/verify/VerifyFileSignature.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/sys/OrnUtfCodec.h"
#include "tests/codesign/PeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using codesigntest::CodesignTest;

// 2023-11-14 22:13:20 UTC in 100-ns units since 1601.
constexpr std::uint64_t kStampTime = (1700000000ull + 11644473600ull) * 10000000ull;

class VerifyFileSignatureTest : public CodesignTest {
protected:
    void SetUp() override
    {
        CodesignTest::SetUp();
        // Both signatures are made from the same input and differ only in the time stamp, so
        // different results can be put down to the stamp alone.
        Sh("cp '" + petest::DllDir() + "/a64.dll' in.dll\n"
           "osslsigncode sign -certs $PKI/chain.pem -key $PKI/leaf.key -h sha256 -TSA-certs $PKI/tsachain.pem "
           "-TSA-key $PKI/tsa.key -TSA-time 1700000000 -in in.dll -out signed.dll\n"
           "osslsigncode sign -certs $PKI/chain.pem -key $PKI/leaf.key -h sha256 -in in.dll -out nostamp.dll\n"
           "cp in.dll unsigned.dll");
    }

    // SHA-256 of a certificate's DER encoding, made by openssl.
    std::vector<std::uint8_t> CertDigest(const std::string& pem)
    {
        // The digest is made by openssl and not by the code under test, so an error there cannot
        // cancel itself out.
        Sh("openssl x509 -in $PKI/" + pem + " -outform DER | openssl dgst -sha256 -binary > pin.bin");
        return codesigntest::ReadBytes(PathOf("pin.bin"));
    }

    // The slot becomes part of the value's name: slot 5 writes PinnedSignerDigest5. The digest is
    // stored as given, even with a wrong length, which one test makes use of.
    void Pin(int slot, const std::vector<std::uint8_t>& digest)
    {
        OrnBasWinRegistryHandle settings(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(settings.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
        const std::u16string name = orn::utf::Utf8ToUtf16("PinnedSignerDigest" + std::to_string(slot));
        ASSERT_EQ(settings.SetBinaryValue(digest.data(), digest.size(), name), 0);
    }

    void MakerName(int slot, const std::u16string& value)
    {
        OrnBasWinRegistryHandle settings(HKEY_LOCAL_MACHINE);
        ASSERT_EQ(settings.OpenOrCreateKey(u"SOFTWARE\\Orn\\Qev\\Settings"), 0);
        const std::u16string name = orn::utf::Utf8ToUtf16("MakerSignerName" + std::to_string(slot));
        ASSERT_EQ(settings.SetStringValue(value, name, false), 0);
    }

    // Keeps the two codes apart, because they differ for a signature that is intact but not
    // trusted.
    struct Outcome {
        OrnCode file = 0;
        OrnCode module = 0;
        CQSignatureCheckResult result;
    };

    // Both entries over the same file; the file verification asks only the
    // pinned table.
    Outcome Verify(const std::string& name)
    {
        Outcome out;
        OrnFileStream file;
        EXPECT_EQ(OpenFile(name, file), 0);
        // The settings are read here, so pins and maker names have to be in the registry before
        // Verify is called.
        const QTrustSettings settings = QTrustSettings::Load();
        CQPinnedTrustCallback pinned(settings);
        out.file = VerifyFileSignature(&file, &out.result, &pinned);
        // Gets the stream wherever the first call left it. It takes no callback and finds its
        // trust settings by itself.
        out.module = VerifyModuleSignature(&file);
        return out;
    }
};

TEST_F(VerifyFileSignatureTest, PinnedSigningCertificateIsTrustedAndNamesAndTimeAreRead)
{
    Pin(5, CertDigest("leaf.pem"));
    const Outcome o = Verify("signed.dll");
    EXPECT_EQ(o.file, 0);
    EXPECT_EQ(o.module, 0);
    EXPECT_EQ(o.result.valid, 1);
    EXPECT_EQ(o.result.trusted, 1);
    EXPECT_EQ(o.result.subjectCommonName, "Leaf Signer");
    EXPECT_EQ(o.result.issuerCommonName, "Intermediate");
    // The stamp time given to the signing tool, 1700000000 seconds, plus the 11644473600 seconds
    // between 1601 and 1970 makes 13344473600, or 133444736000000000 units of 100 ns.
    EXPECT_EQ(o.result.timestampTime, kStampTime);
    EXPECT_EQ(o.result.signedByMaker, 0);
}

TEST_F(VerifyFileSignatureTest, OnlyTheRootPinnedMakesTheSignatureValidButNotTrusted)
{
    // The root is part of the chain but did not sign the file. That is enough for "valid", whereas
    // "trusted" stays 0 and the module entry refuses the file.
    Pin(15, CertDigest("root.pem"));
    const Outcome o = Verify("signed.dll");
    EXPECT_EQ(o.file, 0);
    EXPECT_EQ(o.result.valid, 1);
    EXPECT_EQ(o.result.trusted, 0);
    EXPECT_EQ(o.module, rc::BadData);
}

TEST_F(VerifyFileSignatureTest, NothingPinnedLeavesBothFlagsClearWithNamesFilled)
{
    // A digest of a certificate outside the chain, and a value of the wrong
    // length, accept nothing.
    Pin(0, CertDigest("self.pem"));
    std::vector<std::uint8_t> shortPin = CertDigest("leaf.pem");
    // Leaves 31 of the 32 bytes. Although they match the start of the leaf's digest, the value
    // must not count as a pin.
    shortPin.pop_back();
    Pin(1, shortPin);
    const Outcome o = Verify("signed.dll");
    EXPECT_EQ(o.file, 0);
    EXPECT_EQ(o.result.valid, 0);
    EXPECT_EQ(o.result.trusted, 0);
    // The names come from the certificate itself and are filled in even if nobody vouches for it.
    EXPECT_EQ(o.result.subjectCommonName, "Leaf Signer");
    EXPECT_EQ(o.module, rc::BadData);
}

TEST_F(VerifyFileSignatureTest, UnsignedOrUnstampedFilesAreRefused)
{
    // The leaf is pinned here, so the refusals below cannot be blamed on a missing pin.
    Pin(0, CertDigest("leaf.pem"));
    const Outcome unsignedFile = Verify("unsigned.dll");
    EXPECT_EQ(unsignedFile.file, rc::BadData);
    EXPECT_EQ(unsignedFile.module, rc::BadData);

    const Outcome noStamp = Verify("nostamp.dll");
    // Without a stamp the file entry still reports success, but both flags stay 0 and the time is
    // 0. An unsigned file in contrast is already refused by the code.
    EXPECT_EQ(noStamp.file, 0);
    EXPECT_EQ(noStamp.result.valid, 0);
    EXPECT_EQ(noStamp.result.trusted, 0);
    EXPECT_EQ(noStamp.result.timestampTime, 0u);
    EXPECT_EQ(noStamp.module, rc::BadData);
}

TEST_F(VerifyFileSignatureTest, ChangedCodeFailsWithTheDigestMismatch)
{
    Pin(0, CertDigest("leaf.pem"));
    std::vector<std::uint8_t> bytes = codesigntest::ReadBytes(PathOf("signed.dll"));
    // Changes one bit in the signed content while the signature stays as it was. The pin does not
    // help: the mismatch is returned by both entries.
    bytes[0x400] ^= 0x10;
    codesigntest::WriteBytes(PathOf("changed.dll"), bytes);
    const Outcome o = Verify("changed.dll");
    EXPECT_EQ(o.file, qsig::Mismatch);
    EXPECT_EQ(o.module, qsig::Mismatch);
}

TEST_F(VerifyFileSignatureTest, MakerNameMatchesOnlyTheExactBytes)
{
    Pin(0, CertDigest("leaf.pem"));
    // Other case, a trailing space and a missing last letter are all refused, so neither folding,
    // trimming nor a prefix match takes place.
    const struct {
        const char16_t* name;
        bool maker;
    } cases[] = {{u"Leaf Signer", true}, {u"leaf signer", false}, {u"Leaf Signer ", false}, {u"Leaf Signe", false}};
    for (const auto& c : cases) {
        // Copies the 16-bit characters one by one into bytes, which is enough for the ASCII names
        // in the table.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        // Each round overwrites the same slot, so only the name of the current row is in force.
        MakerName(2, c.name);
        const Outcome o = Verify("signed.dll");
        EXPECT_EQ(o.file, 0);
        EXPECT_EQ(o.result.signedByMaker, c.maker ? 1 : 0);
        // The maker's name does not make a signer trusted.
        EXPECT_EQ(o.module, 0);
    }
}

TEST_F(VerifyFileSignatureTest, FileTypesAreRecognisedFromTheirFirstBytes)
{
    // The two messages differ only in the last number of the content type, which decides whether a
    // file counts as a catalog. The last command copies the first 64 bytes of the running program,
    // the length of a 64-bit ELF header.
    Sh("printf 'catalog content' > m.txt\n"
       "openssl cms -sign -binary -nodetach -md sha256 -in m.txt -signer $PKI/leaf.pem -inkey $PKI/leaf.key "
       "-econtent_type 1.3.6.1.4.1.311.10.1 -outform DER -out cat.p7\n"
       "openssl cms -sign -binary -nodetach -md sha256 -in m.txt -signer $PKI/leaf.pem -inkey $PKI/leaf.key "
       "-econtent_type 1.3.6.1.4.1.311.10.2 -outform DER -out other.p7\n"
       "head -c 64 /proc/self/exe > elf.so");
    const std::vector<std::uint8_t> compound = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0};
    // Detection and creation are judged separately. For "mz.bin" the two letters are enough to
    // report the PE type, yet no handler can be made from them.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes; // empty: the file is already there
        std::uint32_t type;
        OrnCode created;
    } cases[] = {
        {"empty.bin", {}, QSignedFileNone, qsig::UnsupportedType},
        {"m.bin", {'M'}, QSignedFileNone, qsig::UnsupportedType},
        {"mz.bin", {'M', 'Z'}, QSignedFilePe, qsig::UnsupportedType},
        // Each format's handler is made and opened; these are too short.
        {"compound.bin", compound, QSignedFileCompound, OrnCodeFromHex(0xA0018FD3)},
        {"cab.bin", {'M', 'S', 'C', 'F', 0, 0, 0, 0, 0, 0, 0, 0}, QSignedFileCabinet, rc::EndOfData},
        // Its content is plain text, not a trust list.
        {"cat.p7", {}, QSignedFileCatalog, qsig::BadStructure},
        {"other.p7", {}, QSignedFileNone, qsig::UnsupportedType},
        {"elf.so", {}, QSignedFileNone, qsig::UnsupportedType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty byte list normally means that the shell commands made the file. "empty.bin" is
        // meant to be empty and is therefore named here.
        if (!c.bytes.empty() || std::string(c.name) == "empty.bin") {
            codesigntest::WriteBytes(PathOf(c.name), c.bytes);
        }
        OrnFileStream file;
        ASSERT_EQ(OpenFile(c.name, file), 0);
        // Starts with a value that no row expects, so a detection that forgets to write the type
        // is noticed even where QSignedFileNone is expected.
        std::uint32_t type = 99;
        EXPECT_EQ(DetectSignedFileType(&file, &type), 0);
        EXPECT_EQ(type, c.type);
        IQSignedFileHandler* handler = nullptr;
        EXPECT_EQ(CreateSignedFileHandler(&file, &handler), c.created);
        EXPECT_EQ(handler != nullptr, c.created == rc::Ok);
        // All rows expect creation to fail, so a null handler is passed here and has to be
        // accepted.
        IQSignedFileHandler::Destroy(handler);
    }
}

TEST_F(VerifyFileSignatureTest, CatalogWalkRefusesCutAndWrongElements)
{
    Sh("printf 'catalog content' > m.txt\n"
       "openssl cms -sign -binary -nodetach -md sha256 -in m.txt -signer $PKI/leaf.pem -inkey $PKI/leaf.key "
       "-econtent_type 1.3.6.1.4.1.311.10.1 -outform DER -out cat.p7");
    const std::vector<std::uint8_t> good = codesigntest::ReadBytes(PathOf("cat.p7"));
    // The lines below change bytes at fixed places near the start, and this makes sure that they
    // exist.
    ASSERT_GT(good.size(), 100u);
    std::vector<std::uint8_t> wrongTag = good;
    // Turns the outer SEQUENCE tag 0x30 into 0x31, the tag of a SET.
    wrongTag[0] = 0x31;
    std::vector<std::uint8_t> indefinite = good;
    // A length byte of 0x80 announces an indefinite length, which BER allows and DER does not.
    indefinite[1] = 0x80;
    std::vector<std::uint8_t> oidByte = good;
    // The last byte of the signedData OID, after the outer header.
    const std::size_t header = (good[1] & 0x80) != 0 ? 2 + (good[1] & 0x7F) : 2;
    // Tag and length take two bytes and the OID nine, so its last byte is at offset 10 after the
    // header. With a length of the form 82 xx xx the header has 2 + 2 = 4 bytes and the changed
    // byte is at index 14.
    oidByte[header + 10] ^= 1;
    // Ends inside the OID whatever the length of the outer header, so the walk runs out of data
    // and not into a wrong value.
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + 9);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        OrnCode code;
    } cases[] = {
        {"good", good, 0},
        {"SET instead of SEQUENCE", wrongTag, qsig::UnsupportedType},
        {"indefinite length", indefinite, rc::BadData},
        {"another content-type OID", oidByte, qsig::UnsupportedType},
        {"nine bytes", cut, rc::EndOfData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codesigntest::WriteBytes(PathOf("c.p7"), c.bytes);
        OrnFileStream file;
        ASSERT_EQ(OpenFile("c.p7", file), 0);
        EXPECT_EQ(IsCatalogFile(&file), c.code);
    }
}

} // namespace
