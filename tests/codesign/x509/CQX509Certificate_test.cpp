/*
 * Compares the parser for X.509 certificates inside a PKCS#7 signature with what openssl says
 * about the same certificates. The fixture signs a short message, opens the result as a tree and
 * keeps stream and tree alive while a test looks at the signer's chain, its items and their link
 * checks. Other tests edit the encoding to see which unusual certificate sets are accepted,
 * skipped or refused. The order is open, then build or fetch the chain, then verify the links,
 * then read the items. Serial number formatting is tested on its own from raw encodings.
 */
#include "base/streams/OrnMemoryStream.h"
#include "codesign/pkcs7/CQPkcs7ContentInfo.h"
#include "codesign/x509/CQCertificateText.h"
#include "tests/codesign/CodesignTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using codesigntest::CodesignTest;

// Null gives an empty string, so optional texts can be compared without a check. Each unit is cut
// down to one byte, so the result is right for ASCII only.
std::string Narrow(const char16_t* text)
{
    std::string s;
    for (; text != nullptr && *text != 0; ++text) {
        s.push_back(static_cast<char>(*text));
    }
    return s;
}

std::string Hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    // Two hex digits and the terminating zero that snprintf adds.
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string Trim(std::string s)
{
    // Works on the end only. Command output closes with a line break that would otherwise spoil
    // every comparison.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

class CQX509CertificateTest : public CodesignTest {
protected:
    // Signs a small message with openssl cms; `extra` adds options.
    void SignMessage(const std::string& signer, const std::string& extra, const std::string& out)
    {
        // -nodetach puts the content into the message and -binary keeps openssl from converting
        // line ends, so what is signed is exactly what printf wrote.
        Sh("printf 'content' > msg.txt\nopenssl cms -sign -binary -nodetach -md sha256 -in msg.txt -signer $PKI/" +
           signer + ".pem -inkey $PKI/" + signer + ".key " + extra + " -outform DER -out " + out);
    }

    // Opens the signature in `name`; the tree lives in the fixture.
    OrnCode Open(const std::string& name)
    {
        // The tree holds a pointer to the stream, so it has to go before the stream is replaced.
        // Pointers taken from an earlier tree are invalid from here on.
        m_root.reset();
        m_file = std::make_unique<OrnFileStream>();
        OrnCode code = OpenFile(name, *m_file);
        if (OrnFailed(code)) {
            return code;
        }
        m_root = std::make_unique<CQPkcs7ContentInfo>(m_file.get(), 0, nullptr);
        return m_root->Open();
    }

    // Follows the tree without checking for null, so it may be called only after Open succeeded.
    CQPkcs7CertificateSet* Certificates()
    {
        return m_root->content->signedData->certificates;
    }

    std::string OpensslLine(const std::string& command)
    {
        // The redirection binds to the last command, so for a pipe the file receives the output of
        // its final stage.
        Sh(command + " > line.txt");
        return Trim(codesigntest::ReadText(PathOf("line.txt")));
    }

    // Declared before the tree, because members are destroyed in reverse order and the tree must
    // not outlive its stream.
    std::unique_ptr<OrnFileStream> m_file;
    // Hides the inherited member of the same name, which other fixtures use for the path of the
    // test's root folder.
    std::unique_ptr<CQPkcs7ContentInfo> m_root;
};

TEST_F(CQX509CertificateTest, ChainFromSignerToRootVerifiesAndItsItemsMatchOpenssl)
{
    SignMessage("leaf", "-certfile $PKI/cas.pem", "m.p7");
    ASSERT_EQ(Open("m.p7"), rc::Ok);
    std::uint64_t length = 0;
    ASSERT_EQ(m_root->GetSignerChainLength(&length), rc::Ok);
    ASSERT_EQ(length, 3u);
    // Has to run before the items are read, since their "verified" field is expected to show the
    // outcome of these checks.
    ASSERT_EQ(Certificates()->VerifyChainSignatures(&Certificates()->signerChain), rc::Ok);
    // Entry 0 is the signer and the last entry the root, so the index also selects the PEM file to
    // compare with.
    const char* names[] = {"leaf", "inter", "root"};
    for (std::int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const std::string pem = "$PKI/" + std::string(names[i]) + ".pem";
        const QCertItemRecord* item = nullptr;
        ASSERT_EQ(m_root->GetSignerChainItem(&item, i, QCertItemSha256), rc::Ok);
        // The kind is checked before the cast below, because the record's real type depends on it.
        ASSERT_EQ(item->kind, QCertItemSha256);
        EXPECT_EQ(item->verified, 1);
        const auto* sha = static_cast<const QCertItemSha256Record*>(item);
        // sha256sum prints the file name after the digest; cut keeps the 64 hex digits that stand
        // for 32 bytes.
        EXPECT_EQ(Hex(sha->sha256, 32),
                  OpensslLine("openssl x509 -in " + pem + " -outform DER | sha256sum | cut -c1-64"));

        ASSERT_EQ(m_root->GetSignerChainItem(&item, i, QCertItemNames), rc::Ok);
        const auto* text = static_cast<const QCertItemNamesRecord*>(item);
        // openssl puts "subject=" in front of its output, so the same prefix is added here. The
        // option selects the separator style that the parser's text uses.
        EXPECT_EQ("subject=" + Narrow(text->subject),
                  OpensslLine("openssl x509 -in " + pem + " -noout -subject -nameopt sep_comma_plus_space"));
        EXPECT_EQ("issuer=" + Narrow(text->issuer),
                  OpensslLine("openssl x509 -in " + pem + " -noout -issuer -nameopt sep_comma_plus_space"));

        ASSERT_EQ(m_root->GetSignerChainItem(&item, i, QCertItemEncoding), rc::Ok);
        const auto* encoding = static_cast<const QCertItemEncodingRecord*>(item);
        Sh("openssl x509 -in " + pem + " -outform DER -out c.der");
        // The record gives a pointer and a length for the whole certificate, and the copy must
        // match openssl's DER byte for byte.
        EXPECT_EQ(std::vector<std::uint8_t>(encoding->encoding, encoding->encoding + encoding->length),
                  codesigntest::ReadBytes(PathOf("c.der")));
    }
    const QCertItemRecord* item = nullptr;
    ASSERT_EQ(m_root->GetSignerChainItem(&item, 0, QCertItemNames), rc::Ok);
    // Two bytes are printed as one hex number, while the five bytes of the intermediate
    // certificate below come out as pairs with colons.
    EXPECT_EQ(Narrow(static_cast<const QCertItemNamesRecord*>(item)->serialNumber), "0xa0b");
    ASSERT_EQ(m_root->GetSignerChainItem(&item, 1, QCertItemNames), rc::Ok);
    EXPECT_EQ(Narrow(static_cast<const QCertItemNamesRecord*>(item)->serialNumber), "11:22:33:44:55");
    EXPECT_EQ(OpensslLine("openssl x509 -in $PKI/inter.pem -noout -serial"), "serial=1122334455");

    // Indices outside the chain and the kind that does not exist.
    EXPECT_EQ(m_root->GetSignerChainItem(&item, 3, QCertItemStatus), qsig::NoMoreChildren);
    EXPECT_EQ(m_root->GetSignerChainItem(&item, -1, QCertItemStatus), qsig::NoMoreChildren);
    EXPECT_EQ(m_root->GetSignerChainItem(&item, 0, 3), rc::BadArgument);
    // After a refusal the pointer is null and does not go on pointing to an item from an earlier
    // call.
    EXPECT_EQ(item, nullptr);
    ASSERT_EQ(m_root->GetSignerChainItem(&item, 0, QCertItemStatus), rc::Ok);
    EXPECT_EQ(item->kind, QCertItemStatus);
}

TEST_F(CQX509CertificateTest, ShortChainsBuildAndOnlyCheckedLinksCountAsVerified)
{
    struct Row {
        const char* signer;
        const char* extra;
        std::uint64_t length;
        std::vector<std::uint8_t> verified;
    };
    // In the last row the leaf is checked with the key of the intermediate certificate, but that
    // one has no issuer in the message and is not its own, so the result is 1 for the first and 0
    // for the second.
    const Row rows[] = {
        // A self-signed signer: one entry, checked with its own key.
        {"self", "", 1, {1}},
        // Version-1 certificates (no version field, no extensions).
        {"v1leaf", "-certfile $PKI/v1root.pem", 2, {1, 1}},
        // The top is not self-issued and its issuer is absent.
        {"leaf", "-certfile $PKI/inter.pem", 2, {1, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.signer);
        SignMessage(row.signer, row.extra, "m.p7");
        ASSERT_EQ(Open("m.p7"), rc::Ok);
        std::uint64_t length = 0;
        ASSERT_EQ(m_root->GetSignerChainLength(&length), rc::Ok);
        ASSERT_EQ(length, row.length);
        // An issuer that is absent is no error here. It shows only in the status of the entry
        // concerned.
        ASSERT_EQ(Certificates()->VerifyChainSignatures(&Certificates()->signerChain), rc::Ok);
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(length); ++i) {
            const QCertItemRecord* item = nullptr;
            ASSERT_EQ(m_root->GetSignerChainItem(&item, i, QCertItemStatus), rc::Ok);
            EXPECT_EQ(item->verified, row.verified[static_cast<std::size_t>(i)]) << i;
        }
    }
    // The version-1 certificate has no version node and a long serial.
    SignMessage("v1leaf", "-certfile $PKI/v1root.pem", "m.p7");
    ASSERT_EQ(Open("m.p7"), rc::Ok);
    CQX509Certificate* leaf = Certificates()->signerChain[0].certificate;
    EXPECT_EQ(leaf->tbsCertificate->version, nullptr);
    const QCertItemRecord* item = nullptr;
    ASSERT_EQ(leaf->GetItem(&item, QCertItemNames), rc::Ok);
    // The number takes five bytes, one more than the plain hex form covers, so it is printed in
    // pairs.
    EXPECT_EQ(Narrow(static_cast<const QCertItemNamesRecord*>(item)->serialNumber), "7f:ff:ff:ff:ff");
}

TEST_F(CQX509CertificateTest, ChangedTbsByteFailsTheLinkCheck)
{
    // The message contains the leaf certificate unchanged, which is why the script can find it by
    // its bytes. It then looks for the encoded exponent and flips a bit in the byte before it. No
    // length changes, so the file still opens and only the checks fail.
    SignMessage("leaf", "-certfile $PKI/cas.pem", "m.p7");
    // Flip the last modulus byte of the signer's certificate (it sits
    // right before the public exponent 65537).
    Sh(R"(openssl x509 -in $PKI/leaf.pem -outform DER -out leaf.der
python3 - <<'X'
data = bytearray(open('m.p7', 'rb').read()); leaf = open('leaf.der', 'rb').read()
at = data.find(leaf); assert at > 0
e = data.find(bytes([0x02, 0x03, 0x01, 0x00, 0x01]), at); assert 0 < e < at + len(leaf)
data[e - 1] ^= 1
open('bad.p7', 'wb').write(data)
X)");
    ASSERT_EQ(Open("bad.p7"), rc::Ok);
    EXPECT_EQ(Certificates()->VerifyChainSignatures(&Certificates()->signerChain), qsig::Mismatch);
    // The changed byte belongs to the signer's public key too, so the message signature cannot be
    // confirmed with it either.
    EXPECT_EQ(m_root->VerifySignature(), qsig::Mismatch);
}

TEST_F(CQX509CertificateTest, CertificateSetVariants)
{
    SignMessage("leaf", "-certfile $PKI/cas.pem", "m.p7");
    Sh("openssl x509 -in $PKI/leaf.pem -outform DER -out leaf.der");
    ASSERT_EQ(Open("m.p7"), rc::Ok);
    ASSERT_EQ(Certificates()->signerChain.size(), 3u);
    // Remembers the place of the signer's certificate in the unedited set, as the later checks are
    // relative to it.
    const std::int32_t signerIndex = Certificates()->signerChain[0].index;
    struct Row {
        const char* name;
        const char* edit; // Python over the SignedData's certificate set `s`
        OrnCode open;
    };
    const Row rows[] = {
        // The signer's certificate twice: the later copy is taken.
        {"twice", "s[1].append(der(open('leaf.der', 'rb').read())[0])", rc::Ok},
        // An attribute certificate ([1]) is skipped and takes no index.
        {"attribute", "s[1].insert(0, [0xA1, [[0x02, b'\\x01']]])", rc::Ok},
        // An extended certificate ([0]) is refused.
        {"extended", "s[1].insert(0, [0xA0, [[0x02, b'\\x01']]])", qsig::BadStructure},
        // A certificate with four children: the fourth is not examined.
        {"fourth", "s[1][0][1].append([0x05, b''])", rc::Ok},
        // A TBS with an unexpected first element.
        {"badtbs", "s[1][0][1][0][1][0] = [0x04, b'\\x01']", qsig::BadKey},
    };
    std::vector<std::pair<std::string, std::string>> edits;
    for (const Row& row : rows) {
        // The line in front of each edit picks the child with tag 0xA0 out of SignedData, the
        // certificate set, and names it "s" for the edit.
        edits.emplace_back(std::string(row.name) + ".p7",
                           std::string("s = [c for c in sd(t) if c[0] == 0xA0][0]\n") + row.edit);
    }
    // All variants are made from the same unchanged message, so the edits do not add up.
    EditDerEach("m.p7", edits);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(Open(std::string(row.name) + ".p7"), row.open);
    }
    ASSERT_EQ(Open("twice.p7"), rc::Ok);
    ASSERT_EQ(Certificates()->signerChain.size(), 3u);
    // The original certificates have the indices 0 to 2, so the appended copy gets 3 and is the
    // one used. The earlier copy is left over in the pool with its old index.
    EXPECT_EQ(Certificates()->signerChain[0].index, 3);
    ASSERT_EQ(Certificates()->pool.size(), 1u);
    EXPECT_EQ(Certificates()->pool[0].index, signerIndex);
    ASSERT_EQ(Open("attribute.p7"), rc::Ok);
    ASSERT_EQ(Certificates()->signerChain.size(), 3u);
    // The attribute certificate was put in front of the others. Had it taken an index, the
    // signer's would now be one higher.
    EXPECT_EQ(Certificates()->signerChain[0].index, signerIndex);
}

TEST_F(CQX509CertificateTest, VersionOneTbsWithExtensionsIsRefused)
{
    // A version-1 certificate leaves out the version field, so its serial number is the first
    // child and the inserted element lands right behind it.
    SignMessage("v1leaf", "-certfile $PKI/v1root.pem", "m.p7");
    // Extensions right after the serial number of a version-1 TBS.
    EditDer("m.p7", "ext.p7",
            "s = [c for c in sd(t) if c[0] == 0xA0][0]\n"
            "s[1][0][1][0][1].insert(1, [0xA3, [[0x30, []]]])");
    EXPECT_EQ(Open("ext.p7"), qsig::BadKey);
}

TEST(CQCertificateTextTest, SerialNumbersPrintAsHexOrBytePairs)
{
    struct Row {
        std::vector<std::uint8_t> der;
        OrnCode code;
        std::string text;
    };
    // Up to four content bytes are printed as one signed hex number, so FB becomes -0x5. Five
    // bytes are printed in pairs. FF 00 00 00 00 is negative, its magnitude is 01 00 00 00 00, and
    // the text starts with a space before the minus sign. Tag 0x04 is no INTEGER and is refused.
    const Row rows[] = {
        {{0x02, 0x02, 0x0A, 0x0B}, rc::Ok, "0xa0b"},
        {{0x02, 0x01, 0x00}, rc::Ok, "0x0"},
        {{0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}, rc::Ok, "0x7fffffff"},
        {{0x02, 0x01, 0xFB}, rc::Ok, "-0x5"},
        {{0x02, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55}, rc::Ok, "11:22:33:44:55"},
        {{0x02, 0x05, 0xFF, 0x00, 0x00, 0x00, 0x00}, rc::Ok, " -01:00:00:00:00"},
        {{0x04, 0x01, 0x01}, rc::BadData, ""},
    };
    for (const Row& row : rows) {
        char16_t* text = nullptr;
        EXPECT_EQ(FormatSerialNumber(&text, row.der.data(), row.der.size()), row.code);
        // For the refused row the text is still null, which Narrow turns into the expected empty
        // string.
        EXPECT_EQ(Narrow(text), row.text);
        // The text belongs to the caller and is an array, hence delete[], which also accepts the
        // null of the refused row.
        delete[] text;
    }
}

} // namespace
