/*
 * Holds RSA key objects against the openssl tool: openssl must verify what a key object signs, and
 * a key object must verify what openssl signs. The fixture makes two key pairs and a data file in
 * a temporary folder and takes the file's SHA-1 digest. The tests pass that digest to the key
 * object, while openssl hashes the file itself. The last test feeds in blobs that must be refused.
 */
#include "platform/framework/cmla/IOrnKeyObject.h"
#include "tests/common/TempDir.h"
#include "tests/platform/FwTestTools.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads two digits per byte, so "0A1" gives the single byte 0x0A and the odd last digit is
// dropped. A pair that does not start with a hex digit makes std::stoi throw.
std::vector<std::uint8_t> FromHex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A 1024-bit key pair made by the openssl tool, with its files.
class KeyObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeKey(m_dir.Path() + "/k");
        MakeKey(m_dir.Path() + "/other");
        fwtest::WriteFile(Data(), "signed content\n");
        std::string digest;
        // The -binary switch yields the raw digest; the default output is hex text with the file
        // name, which would fail the size check of 20 below.
        ASSERT_EQ(fwtest::Run("openssl dgst -sha1 -binary " + Data(), &digest), 0);
        m_digest.assign(digest.begin(), digest.end());
        ASSERT_EQ(m_digest.size(), 20u);
    }

    void MakeKey(const std::string& base)
    {
        ASSERT_EQ(fwtest::Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + base +
                              ".pem 2>/dev/null"),
                  0);
        ASSERT_EQ(fwtest::Run("openssl pkey -in " + base + ".pem -outform DER -out " + base + ".der"), 0);
        ASSERT_EQ(fwtest::Run("openssl pkey -in " + base + ".pem -pubout -out " + base + ".pub"), 0);
    }

    // The 128-byte modulus of a key.
    std::vector<std::uint8_t> Modulus(const std::string& base)
    {
        // openssl prints "Modulus=" and then the number in hex. 1024 bits are 128 bytes, so 256
        // digits are taken after the equals sign, which also leaves out the newline.
        std::string out;
        EXPECT_EQ(fwtest::Run("openssl rsa -in " + base + ".pem -noout -modulus", &out), 0);
        const auto eq = out.find('=');
        return FromHex(out.substr(eq + 1, 256));
    }

    std::string Data() const { return m_dir.Path() + "/data.bin"; }
    std::string Key() const { return m_dir.Path() + "/k"; }

    TempDir m_dir;
    std::vector<std::uint8_t> m_digest;
};

TEST_F(KeyObjectTest, SignatureOfPrivateKeyPassesOpensslVerify)
{
    const auto der = fwtest::ReadFile(Key() + ".der");
    IOrnKeyObject* key = nullptr;
    ASSERT_EQ(OrnCreateKeyObject(kOrnKeyKindRsaPrivateDer, der.data(), der.size(), &key), fwrc::Ok);
    std::vector<std::uint8_t> signature;
    ASSERT_EQ(key->Sign(&signature, m_digest.data(), m_digest.size(), 0), fwrc::Ok);
    EXPECT_EQ(signature.size(), 128u);
    fwtest::WriteFile(m_dir.Path() + "/sig", std::string(signature.begin(), signature.end()));
    std::string out;
    EXPECT_EQ(fwtest::Run("openssl dgst -sha1 -verify " + Key() + ".pub -signature " + m_dir.Path() +
                              "/sig " + Data(),
                          &out),
              0);
    EXPECT_NE(out.find("Verified OK"), std::string::npos);
    // The private key object also verifies what it signed.
    EXPECT_EQ(key->Verify(signature.data(), signature.size(), m_digest.data(), 20, 0), fwrc::Ok);
    // One byte short of a SHA-1 digest: the length must be refused, not padded.
    EXPECT_EQ(key->Sign(&signature, m_digest.data(), 19, 0), fwrc::BadArgument);
    key->Release();
}

TEST_F(KeyObjectTest, ModulusKeyVerifiesOpensslSignatureAndRefusesOthers)
{
    ASSERT_EQ(
        fwtest::Run("openssl dgst -sha1 -sign " + Key() + ".pem -out " + m_dir.Path() + "/sig " + Data()), 0);
    const auto signature = fwtest::ReadFile(m_dir.Path() + "/sig");
    ASSERT_EQ(fwtest::Run("openssl dgst -sha1 -sign " + m_dir.Path() + "/other.pem -out " + m_dir.Path() +
                          "/othersig " + Data()),
              0);
    const auto otherSignature = fwtest::ReadFile(m_dir.Path() + "/othersig");

    auto modulus = Modulus(Key());
    ASSERT_EQ(modulus.size(), 128u);
    auto withExponent = modulus;
    // 65537 in big-endian order, the exponent openssl gives new RSA keys by default. The loop
    // tries blobs of 128 and 131 bytes against the same signature, so a blob without an exponent
    // has to be taken as using 65537.
    withExponent.insert(withExponent.end(), {0x01, 0x00, 0x01});
    for (const auto& blob : {modulus, withExponent}) {
        IOrnKeyObject* key = nullptr;
        ASSERT_EQ(OrnCreateKeyObject(kOrnKeyKindArchivePublic, blob.data(), blob.size(), &key), fwrc::Ok);
        EXPECT_EQ(key->Verify(signature.data(), signature.size(), m_digest.data(), 20, 0), fwrc::Ok);
        // A copy, because the checks below and the second pass need the true digest. One flipped
        // bit is enough to break the match.
        auto digest = m_digest;
        digest[7] ^= 1;
        EXPECT_EQ(key->Verify(signature.data(), signature.size(), digest.data(), 20, 0),
                  fwrc::SignatureInvalid);
        EXPECT_EQ(key->Verify(otherSignature.data(), otherSignature.size(), m_digest.data(), 20, 0),
                  fwrc::SignatureInvalid);
        EXPECT_EQ(key->Verify(signature.data(), signature.size() - 1, m_digest.data(), 20, 0),
                  fwrc::SignatureInvalid);
        EXPECT_EQ(key->Verify(nullptr, 0, m_digest.data(), 20, 0), fwrc::SignatureInvalid);
        std::vector<std::uint8_t> out;
        EXPECT_EQ(key->Sign(&out, m_digest.data(), 20, 0), fwrc::NotSupported) << "a public key cannot sign";
        key->Release();
    }
}

TEST_F(KeyObjectTest, MalformedKeysAreRefused)
{
    const auto modulus = Modulus(Key());
    auto lowBit = modulus;
    lowBit[0] &= 0x7F; // not a 1024-bit number
    auto evenExponent = modulus;
    // Bytes after the 128 of the modulus are the exponent, here 4. An RSA exponent must be odd,
    // and the 1 used below would leave the message unchanged.
    evenExponent.push_back(0x04);
    auto exponentOne = modulus;
    exponentOne.push_back(0x01);
    const std::vector<std::uint8_t> shortKey(modulus.begin(), modulus.end() - 1);
    auto longExponent = modulus;
    // Nine 0x01 bytes make an odd exponent above 1, so its length is the ground for refusal.
    longExponent.insert(longExponent.end(), 9, 0x01);
    for (const auto& blob : {lowBit, evenExponent, exponentOne, shortKey, longExponent}) {
        // Starts non-null, so the check after the call shows that a failure clears the output
        // pointer.
        IOrnKeyObject* key = reinterpret_cast<IOrnKeyObject*>(1);
        EXPECT_EQ(OrnCreateKeyObject(kOrnKeyKindArchivePublic, blob.data(), blob.size(), &key),
                  fwrc::BadData);
        EXPECT_EQ(key, nullptr);
    }
    // 0x30 is the DER tag of a SEQUENCE, so the blob opens plausibly with a tag and a length of
    // 48, but another 0x30 stands where the key's first INTEGER belongs.
    const std::vector<std::uint8_t> junk(200, 0x30);
    IOrnKeyObject* key = nullptr;
    EXPECT_EQ(OrnCreateKeyObject(kOrnKeyKindRsaPrivateDer, junk.data(), junk.size(), &key), fwrc::BadData);
    EXPECT_EQ(OrnCreateKeyObject(0x12345678, modulus.data(), modulus.size(), &key), fwrc::NotSupported);
}

} // namespace
