/*
 * Checks how CQPkcs7ContentInfo opens and verifies PKCS #7 signatures, using real signatures made
 * at run time by osslsigncode and openssl with the test PKI. A test first makes a signature
 * through a shell command, may then rewrite its DER tree with a Python snippet, and passes the
 * result to the fixture's Open, which builds a new root object over a file stream. The code from
 * Open covers structure, while the verify calls on the root cover digests and RSA values, so many
 * inputs are expected to open and then fail to verify. The files of a test build on one another,
 * so the commands must run before the edits and the edits before Open.
 */
#include "base/streams/OrnMemoryStream.h"
#include "codesign/pkcs7/CQPkcs7ContentInfo.h"
#include "tests/codesign/CodesignTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using codesigntest::CodesignTest;

// Unix seconds, given to osslsigncode as the time-stamp time. Fixing it lets the test compare the
// time read back with an exact number.
constexpr std::uint64_t kSignTime = 1700000000;

// Gives two lowercase digits per byte with no separators, the same form that sha256sum and
// Python's hex() print, so the strings compare directly.
std::string Hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    // Room for two digits and the terminating NUL that snprintf writes.
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

class CQPkcs7ContentInfoTest : public CodesignTest {
protected:
    // A script signed by osslsigncode with the test PKI; `options` adds
    // to the signing command. The signature goes to `out`.
    void SignScript(const std::string& options, const std::string& out)
    {
        // The doubled backslashes leave the line ending for the shell's printf to expand. The old
        // s.ps1 is removed so that a repeated call starts without earlier output, and the
        // signature is then extracted from the signed script into a DER file of its own.
        Sh("printf 'Write-Host \"signed\"\\r\\n' > a.ps1\nrm -f s.ps1\n"
           "osslsigncode sign -certs $PKI/chain.pem -key $PKI/leaf.key -in a.ps1 -out s.ps1 " +
           options + "\nosslsigncode extract-signature -in s.ps1 -out " + out);
    }

    std::string Timestamped() const
    {
        return "-h sha256 -TSA-certs $PKI/tsachain.pem -TSA-key $PKI/tsa.key -TSA-time " +
               std::to_string(kSignTime);
    }

    // The -nodetach option embeds the content in the signature, and -binary stops openssl from
    // translating line endings before it hashes. The caller's options must name the signer and the
    // key.
    void Cms(const std::string& options, const std::string& out)
    {
        Sh("printf 'content' > msg.txt\nopenssl cms -sign -binary -nodetach -md sha256 -in msg.txt " + options +
           " -outform DER -out " + out);
    }

    // Replaces the current root, so pointers taken from the previous one must not be used
    // afterwards. If the file itself cannot be opened, m_root stays null; if only the parse fails,
    // m_root is set but holds a tree that did not open. Callers therefore assert the code before
    // using m_root.
    OrnCode Open(const std::string& name, CQDerNode::RangeList* ranges = nullptr)
    {
        // The root was given a raw pointer to the stream, so it goes before the stream is
        // replaced.
        m_root.reset();
        m_file = std::make_unique<OrnFileStream>();
        const OrnCode code = OpenFile(name, *m_file);
        if (OrnFailed(code)) {
            return code;
        }
        m_root = std::make_unique<CQPkcs7ContentInfo>(m_file.get(), 0, ranges);
        return m_root->Open();
    }

    // Runs a program after the shared DER helpers and returns its output without the final
    // newlines. The quoted heredoc delimiter keeps the shell from expanding anything in the
    // program, which must not contain a line consisting only of X.
    std::string PythonLine(const std::string& program)
    {
        Sh("python3 - > line.txt <<'X'\n" + std::string(codesigntest::kPythonDer) + program + "\nX");
        std::string s = codesigntest::ReadText(PathOf("line.txt"));
        while (!s.empty() && s.back() == '\n') {
            s.pop_back();
        }
        return s;
    }

    // Declared before m_root so that it is destroyed after it; the root works on this stream
    // through a raw pointer.
    std::unique_ptr<OrnFileStream> m_file;
    std::unique_ptr<CQPkcs7ContentInfo> m_root;
};

TEST_F(CQPkcs7ContentInfoTest, TimeStampedAuthenticodeSignatureOpensAndVerifies)
{
    SignScript(Timestamped(), "sig.der");
    CQDerNode::RangeList ranges;
    ASSERT_EQ(Open("sig.der", &ranges), rc::Ok);
    EXPECT_EQ(m_root->VerifySignature(), rc::Ok);
    EXPECT_EQ(m_root->VerifyCountersignature(), rc::Ok);
    bool has = false;
    ASSERT_EQ(m_root->HasTimestamp(&has), rc::Ok);
    EXPECT_TRUE(has);
    std::uint64_t when = 0;
    ASSERT_EQ(m_root->GetTimestampTime(&when), rc::Ok);
    // The expected value counts 100-nanosecond ticks since 1601, as a Windows FILETIME does.
    // 11644473600 is the number of seconds from 1601 to 1970, so 1700000000 becomes
    // 133444736000000000.
    EXPECT_EQ(when, (kSignTime + 11644473600ULL) * 10000000ULL);

    std::uint64_t length = 0;
    ASSERT_EQ(m_root->GetSignerChainLength(&length), rc::Ok);
    EXPECT_EQ(length, 3u);
    ASSERT_EQ(m_root->GetCounterSignerChainLength(&length), rc::Ok);
    EXPECT_EQ(length, 2u);
    const QCertItemRecord* item = nullptr;
    ASSERT_EQ(m_root->GetCounterSignerChainItem(&item, 0, QCertItemSha256), rc::Ok);
    // The cut keeps the 64 hex digits and drops the file name column, but the line still ends in a
    // newline, which is why one is added to the other side of the comparison. A match shows that
    // item 0 of the chain is the time-stamp certificate itself and not its issuer.
    Sh("openssl x509 -in $PKI/tsa.pem -outform DER | sha256sum | cut -c1-64 > tsa.txt");
    // The cast relies on the item having been requested as QCertItemSha256 just above.
    EXPECT_EQ(Hex(static_cast<const QCertItemSha256Record*>(item)->sha256, 32) + "\n",
              codesigntest::ReadText(PathOf("tsa.txt")));
    EXPECT_EQ(item->verified, 1) << "the token's chain was checked";

    // The file digest of the SpcIndirectDataContent, as Python reads it.
    OrnMemoryStream algorithm;
    OrnMemoryStream digest;
    ASSERT_EQ(m_root->GetIndirectDigest(&algorithm, &digest), rc::Ok);
    // These are the value octets of the SHA-256 object identifier, 2.16.840.1.101.3.4.2.1, without
    // tag and length.
    EXPECT_EQ(Hex(algorithm.Data(), algorithm.Size()), "608648016503040201");
    // In the Python tree a node is a pair of tag and either children or bytes, so indexes
    // alternate between picking a child and entering it. The path goes from the third child of
    // SignedData through the explicit context tag into the SpcIndirectDataContent, then to its
    // second child, the DigestInfo, and to the octets of the digest there.
    EXPECT_EQ(Hex(digest.Data(), digest.Size()),
              PythonLine("t = der(open('sig.der', 'rb').read())\n"
                         "print(sd(t)[2][1][1][1][0][1][1][1][1][1].hex())"));

    OrnMemoryStream block;
    CQDerAlgorithmIdentifier* digestAlgorithm = nullptr;
    ASSERT_EQ(m_root->RecoverSignerSignatureBlock(&block, &digestAlgorithm), rc::Ok);
    // The recovered block is as long as the RSA modulus, 256 bytes for a 2048-bit key, and keeps
    // its leading zero. A PKCS #1 signature block starts with 00 01 and then a run of ff.
    ASSERT_EQ(block.Size(), 256u);
    EXPECT_EQ(Hex(block.Data(), 3), "0001ff");
    EXPECT_NE(digestAlgorithm, nullptr);

    // The elements that record themselves, the content type first.
    ASSERT_FALSE(ranges.empty());
    // The pair is a start and an end offset. The outer SEQUENCE header takes 4 bytes, and the
    // content type takes 2 bytes of header plus 9 of value, so it ends at 4 + 11 = 15.
    EXPECT_EQ(ranges[0], (std::pair<std::uint64_t, std::uint64_t>{4, 15}));
}

TEST_F(CQPkcs7ContentInfoTest, SignatureWithoutTimeStampHasNone)
{
    SignScript("-h sha1", "sig.der");
    ASSERT_EQ(Open("sig.der"), rc::Ok);
    EXPECT_EQ(m_root->VerifySignature(), rc::Ok);
    // With no time stamp there is nothing to contradict, and the result is Ok. A caller that needs
    // a time stamp must therefore ask HasTimestamp as well.
    EXPECT_EQ(m_root->VerifyCountersignature(), rc::Ok);
    bool has = true;
    ASSERT_EQ(m_root->HasTimestamp(&has), rc::Ok);
    EXPECT_FALSE(has);
    // Starts at a nonzero value so that the check below proves the output is cleared even though
    // no time is found.
    std::uint64_t when = 1;
    EXPECT_EQ(m_root->GetTimestampTime(&when), qsig::NoMoreChildren);
    EXPECT_EQ(when, 0u);
    EXPECT_EQ(m_root->GetCounterSignerChainLength(&when), rc::Ok);
    EXPECT_EQ(when, 0u);
}

TEST_F(CQPkcs7ContentInfoTest, SignaturesMadeByOutsideToolsFailWithTheirCodes)
{
    // The prefix of `make` selects the tool: "cms " and "script " pass the rest as options to the
    // matching helper, and anything else runs as a shell command that must itself write <name>.p7.
    // `verify` is used only where `open` is Ok; in the other rows it has no effect.
    struct Row {
        const char* name;
        std::string make;
        OrnCode open;
        OrnCode verify;
    };
    const std::string leaf = "-signer $PKI/leaf.pem -inkey $PKI/leaf.key -certfile $PKI/cas.pem";
    const Row rows[] = {
        // Data content: opens, but there is no content to digest.
        {"data", "cms " + leaf, rc::Ok, rc::BadData},
        // No authenticated attributes to verify the signature over.
        {"noattr", "cms -noattr " + leaf, rc::Ok, qsig::BadStructure},
        // A signer named by key identifier.
        {"keyid", "cms -keyid " + leaf, qsig::BadStructure, rc::Ok},
        // A certificate bundle: no signer.
        {"nosigner", "openssl crl2pkcs7 -nocrl -certfile $PKI/chain.pem -outform DER -out nosigner.p7",
         qsig::BadStructure, rc::Ok},
        // An EC signature algorithm.
        {"ec", "cms -signer $PKI/ec.pem -inkey $PKI/ec.key -certfile $PKI/cas.pem", rc::Ok,
         qsig::BadSignatureAlgorithm},
        // An unauthenticated blob sorts before the time-stamp attribute.
        {"blob", "script -addUnauthenticatedBlob", qsig::BadStructure, rc::Ok},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = std::string(row.name) + ".p7";
        if (row.make.rfind("cms ", 0) == 0) {
            Cms(row.make.substr(4), out);
        } else if (row.make.rfind("script ", 0) == 0) {
            SignScript(Timestamped() + " " + row.make.substr(7), out);
        } else {
            Sh(row.make);
        }
        ASSERT_EQ(Open(out), row.open);
        if (row.open == rc::Ok) {
            EXPECT_EQ(m_root->VerifySignature(), row.verify);
        }
    }
    // Opened again because the loop ended on a row whose Open fails, so the current root is not
    // usable.
    ASSERT_EQ(Open("data.p7"), rc::Ok);
    CQDerAlgorithmIdentifier* algorithm = nullptr;
    CQDerOctetString* digest = nullptr;
    EXPECT_EQ(m_root->GetIndirectDigestNodes(&algorithm, &digest), qsig::NoMoreChildren);
}

TEST_F(CQPkcs7ContentInfoTest, ChangedSignatureValueFailsSignatureAndTimeStampBinding)
{
    SignScript(Timestamped(), "sig.der");
    // Only the last byte of the signer's signature value changes, so the structure still opens.
    // The time-stamp token was issued over that value, which is why both checks fail.
    EditDer("sig.der", "flipped.p7", "flip_last([c for c in si(t) if c[0] == 0x04][0])");
    ASSERT_EQ(Open("flipped.p7"), rc::Ok);
    EXPECT_EQ(m_root->VerifySignature(), qsig::Mismatch);
    EXPECT_EQ(m_root->VerifyCountersignature(), qsig::Mismatch) << "the token's imprint no longer matches";
    // Dropping the first byte leaves 255 octets where the key needs 256. A wrong length is
    // reported as a mismatch, not as a structure error. `x` refers to the node inside the tree, so
    // the assignment changes the tree itself.
    EditDer("sig.der", "short.p7",
            "x = [c for c in si(t) if c[0] == 0x04][0]\nx[1] = x[1][1:]");
    ASSERT_EQ(Open("short.p7"), rc::Ok);
    EXPECT_EQ(m_root->VerifySignature(), qsig::Mismatch);
    // A changed file digest inside the signed content.
    EditDer("sig.der", "content.p7", "flip_last(sd(t)[2][1][1][1][0][1][1][1][1])");
    // The authenticated attributes and the RSA value over them are untouched here. The failure
    // comes from the content, whose digest no longer equals the messageDigest attribute.
    ASSERT_EQ(Open("content.p7"), rc::Ok);
    EXPECT_EQ(m_root->VerifySignature(), qsig::Mismatch);
}

TEST_F(CQPkcs7ContentInfoTest, CraftedStructuresOpenOrFailAsSpecified)
{
    SignScript(Timestamped(), "sig.der");
    struct Row {
        const char* name;
        const char* edit;
        OrnCode open;
    };
    // Each edit changes one thing in an otherwise valid signature. `t` is the list of top-level
    // nodes, `sd(t)` the children of SignedData and `si(t)` those of the SignerInfo. SignedData
    // has two SETs, the digest algorithms and the signers, so twoSigners takes the last one. The
    // CRLs go in at index 4, directly after the certificates. In secondUnauthenticated the unknown
    // attribute follows the time stamp and is accepted.
    const Row rows[] = {
        {"dataType", "t[0][1][0] = [0x06, bytes.fromhex('2a864886f70d010701')]", qsig::BadStructure},
        {"version2", "sd(t)[0] = [0x02, b'\\x02']", qsig::BadStructure},
        {"version3", "sd(t)[0] = [0x02, b'\\x03']", rc::Ok},
        {"version0102", "sd(t)[0] = [0x02, b'\\x01\\x02']", qsig::BadStructure},
        {"noCertificates", "sd(t)[:] = [c for c in sd(t) if c[0] != 0xA0]", qsig::BadStructure},
        {"twoSigners", "s = [c for c in sd(t) if c[0] == 0x31][-1]; s[1].append(s[1][0])", qsig::BadStructure},
        {"crls", "sd(t).insert(4, [0xA1, []])", rc::Ok},
        {"thirdChild", "t[0][1].append([0x05, b''])", qsig::BadStructure},
        {"unknownContentType", "sd(t)[2][1][0] = [0x06, bytes.fromhex('2a864886f70d010702')]",
         qsig::BadStructure},
        {"noEncryptedDigest", "si(t)[:] = [c for c in si(t) if c[0] != 0x04]", qsig::BadStructure},
        {"signerStartsWithContext", "si(t).insert(0, [0xA0, []])", qsig::BadStructure},
        {"tokenStartsWithContext",
         "u = [c for c in si(t) if c[0] == 0xA1][0]; u[1][0][1][1][1][0] = [0xA0, []]", qsig::BadStructure},
        {"secondUnauthenticated",
         "u = [c for c in si(t) if c[0] == 0xA1][0]; u[1].append([0x30, [[0x06, b'\\x2a\\x03'], [0x31, []]]])",
         rc::Ok},
    };
    std::vector<std::pair<std::string, std::string>> edits;
    for (const Row& row : rows) {
        edits.emplace_back(std::string(row.name) + ".p7", row.edit);
    }
    EditDerEach("sig.der", edits);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Open(std::string(row.name) + ".p7"), row.open);
    }
    // Versions 1 and 3 verify alike; the CRLs are never read.
    for (const char* name : {"version3.p7", "crls.p7", "secondUnauthenticated.p7"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Open(name), rc::Ok);
        // The edits lie outside both the signed content and the authenticated attributes, so the
        // digests and the RSA value still match.
        EXPECT_EQ(m_root->VerifySignature(), rc::Ok);
        EXPECT_EQ(m_root->VerifyCountersignature(), rc::Ok);
    }
}

TEST_F(CQPkcs7ContentInfoTest, AuthenticatedAttributeVariants)
{
    Cms("-signer $PKI/leaf.pem -inkey $PKI/leaf.key -certfile $PKI/cas.pem", "m.p7");
    // Python lines put before each edit: `a` is the node of the authenticated attributes, and
    // `attr` finds one by the hex of its object identifier. A missing attribute would stop the
    // script with an index error.
    const char* findAttr =
        "a = [c for c in si(t) if c[0] == 0xA0][0]\n"
        "def attr(oid): return [x for x in a[1] if x[1][0][1] == bytes.fromhex(oid)][0]\n";
    struct Row {
        const char* name;
        const char* edit;
        OrnCode open;
    };
    const Row rows[] = {
        // signingTime as GeneralizedTime is refused.
        {"generalized", "attr('2a864886f70d010905')[1][1][1][0][0] = 0x18", qsig::BadStructure},
        // No messageDigest: opens, cannot verify.
        {"noDigest", "a[1].remove(attr('2a864886f70d010904'))", rc::Ok},
        // An attribute of any other type is accepted unread.
        {"other", "a[1].append([0x30, [[0x06, b'\\x2a\\x03'], [0x31, [[0x05, b'']]]]])", rc::Ok},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = std::string(row.name) + ".p7";
        // Each variant starts from the unedited m.p7, so the edits do not add up.
        EditDer("m.p7", out, std::string(findAttr) + row.edit);
        EXPECT_EQ(Open(out), row.open);
    }
    ASSERT_EQ(Open("noDigest.p7"), rc::Ok);
    EXPECT_EQ(m_root->VerifySignature(), qsig::Mismatch) << "the attributes changed under the signature";
}

TEST_F(CQPkcs7ContentInfoTest, LargeContentIsHashedAcrossWindows)
{
    SignScript("-h sha256", "sig.der");
    // 100 KiB of indirect data, and a messageDigest that Python computes
    // over the content's value octets.
    const std::string body =
        "import hashlib\n"
        "spc = sd(t)[2][1][1][1][0]\n"
        "spc[1][0] = [0x04, bytes(range(256)) * 400]\n"
        "md = hashlib.sha256(b''.join(enc1(c) for c in spc[1])).digest()\n"
        "a = [c for c in si(t) if c[0] == 0xA0][0]\n"
        "[x for x in a[1] if x[1][0][1] == bytes.fromhex('2a864886f70d010904')][0][1][1][1][0][1] = md\n";
    EditDer("sig.der", "large.p7", body);
    // The extra edit runs after the digest was computed and keeps the length. Byte 70000 was 70000
    // mod 256 = 112, the letter p, so writing x really changes it, and it lies beyond the first 64
    // KiB.
    EditDer("sig.der", "changed.p7", body + "spc[1][0][1] = spc[1][0][1][:70000] + b'x' + spc[1][0][1][70001:]");
    for (const auto& [name, expected] : {std::pair<const char*, OrnCode>{"large.p7", rc::Ok},
                                         std::pair<const char*, OrnCode>{"changed.p7", qsig::Mismatch}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Open(name), rc::Ok);
        // VerifySignature cannot be used here: replacing messageDigest alters the authenticated
        // attributes, so the RSA value no longer fits them. The test goes to the content digest
        // check directly, with nodes from the root just opened.
        CQPkcs7SignedData* data = m_root->content->signedData;
        CQPkcs7SignerInfo* signer = data->signerInfos->firstSigner;
        CQDerNode* messageDigest = nullptr;
        ASSERT_EQ(signer->GetMessageDigestValue(&messageDigest), rc::Ok);
        EXPECT_EQ(data->encapContentInfo->VerifyContentDigest(messageDigest, signer->GetDigestAlgorithm()), expected);
    }
}

TEST_F(CQPkcs7ContentInfoTest, RsaBlockMustBeTheExactPkcs1EncodingOfTheAttributeDigest)
{
    SignScript("-h sha256", "sig.der");
    // Raw RSA blocks made with the signer's private key (a decryption
    // without padding is the raw private-key operation): the exact encoding
    // verifies, every near miss is a mismatch.
    struct Row {
        const char* name;
        // `h` hashes the authenticated attributes encoded with the SET tag 0x31, because the
        // signature covers that form and not the 0xA0 tag stored in the file. `di` is a 19-byte
        // SHA-256 prefix followed by the 32 bytes of `h`, 51 in all.
        const char* block; // Python expression over `di` (DigestInfo) and `h` (digest)
        OrnCode verify;
    };
    // Each expression yields exactly 256 bytes, so only the contents decide. The exact block is 2
    // + 202 + 1 + 51, with 202 bytes of ff. shortRun has 7 of them, one below the PKCS #1 minimum
    // of 8, and fills up with zeros. otherAlgorithm changes one byte of the object identifier and
    // keeps the digest. The leading zero keeps each number below the modulus, which the raw RSA
    // operation requires.
    const Row rows[] = {
        {"exact", "b'\\x00\\x01' + b'\\xff' * (256 - 3 - len(di)) + b'\\x00' + di", rc::Ok},
        {"shortRun", "b'\\x00\\x01' + b'\\xff' * 7 + b'\\x00' * (256 - 3 - 7 - len(di)) + b'\\x00' + di",
         qsig::Mismatch},
        {"brokenRun", "b'\\x00\\x01\\xfe' + b'\\xff' * (256 - 4 - len(di)) + b'\\x00' + di", qsig::Mismatch},
        {"blockType2", "b'\\x00\\x02' + b'\\xff' * (256 - 3 - len(di)) + b'\\x00' + di", qsig::Mismatch},
        {"otherAlgorithm",
         "b'\\x00\\x01' + b'\\xff' * (256 - 3 - len(di)) + b'\\x00' + bytes.fromhex("
         "'3031300d060960864801650304020205000420') + h",
         qsig::Mismatch},
        // The last bytes are the digest, everything before it differs.
        {"digestOnly", "b'\\x00\\x01' + b'\\xff' * (256 - 3 - len(h)) + b'\\x00' + h", qsig::Mismatch},
    };
    // One Python run writes every block, openssl signs each, one more run
    // puts each into a copy of the signature.
    std::string blocks = std::string("python3 - <<'X'\n") + codesigntest::kPythonDer +
                         "import hashlib\n"
                         "t = der(open('sig.der', 'rb').read())\n"
                         "a = [c for c in si(t) if c[0] == 0xA0][0]\n"
                         "h = hashlib.sha256(enc1([0x31, a[1]])).digest()\n"
                         "di = bytes.fromhex('3031300d060960864801650304020105000420') + h\n";
    std::string sign;
    std::vector<std::pair<std::string, std::string>> edits;
    for (const Row& row : rows) {
        const std::string name = row.name;
        blocks += "open('" + name + ".block', 'wb').write(" + row.block + ")\n";
        sign += "openssl pkeyutl -decrypt -inkey $PKI/leaf.key -pkeyopt rsa_padding_mode:none -in " + name +
                ".block -out " + name + ".raw\n";
        edits.emplace_back(name + ".p7",
                           "[c for c in si(t) if c[0] == 0x04][0][1] = open('" + name + ".raw', 'rb').read()");
    }
    // The X line closes the Python heredoc opened in `blocks`, so the block files exist before
    // openssl reads them. The edits then load the .raw files, so they have to come after this
    // call.
    Sh(blocks + "X\n" + sign);
    EditDerEach("sig.der", edits);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(Open(std::string(row.name) + ".p7"), rc::Ok);
        EXPECT_EQ(m_root->VerifySignature(), row.verify);
    }
}

// A PKCS #9 countersignature: openssl cms signs the signer's signature
// value octets with the time-stamp key; the countersigner's SignerInfo goes
// into the signer's unauthenticated attributes.
class CQPkcs9CountersignatureTest : public CQPkcs7ContentInfoTest {
protected:
    // Leaves m.p7, value.bin and cs.p7 behind and writes the combined signature to `out`. `edit`
    // is Python that runs once `counter`, the countersigner's SignerInfo, exists but before it is
    // attached, so it can still change it. An empty `edit` gives a plain countersignature.
    void MakeCountersigned(const std::string& csOptions, const std::string& edit, const std::string& out)
    {
        Cms("-signer $PKI/leaf.pem -inkey $PKI/leaf.key -certfile $PKI/cas.pem", "m.p7");
        Sh(std::string("python3 - <<'X'\n") + codesigntest::kPythonDer +
           "t = der(open('m.p7', 'rb').read())\n"
           "open('value.bin', 'wb').write([c for c in si(t) if c[0] == 0x04][0][1])\nX\n"
           "openssl cms -sign -binary -md sha256 -in value.bin -signer $PKI/tsa.pem -inkey $PKI/tsa.key " +
           csOptions + " -outform DER -out cs.p7");
        // The countersigner's certificates are added to the signer's set, since the attribute
        // carries only a SignerInfo. The new 0xA1 node goes last, where the unauthenticated
        // attributes belong, and holds one attribute of the PKCS #9 countersignature type.
        EditDer("m.p7", out,
                "cs = der(open('cs.p7', 'rb').read())\n"
                "s = [c for c in sd(t) if c[0] == 0xA0][0]\n"
                "s[1] += [c for c in sd(cs) if c[0] == 0xA0][0][1]\n"
                "counter = [0x30, si(cs)]\n" +
                edit +
                "\nsi(t).append([0xA1, [[0x30, [[0x06, bytes.fromhex('2a864886f70d010906')], "
                "[0x31, [counter]]]]]])");
    }
};

TEST_F(CQPkcs9CountersignatureTest, CountersignatureVerifiesAndGivesItsSigningTime)
{
    MakeCountersigned("", "", "cs1.p7");
    ASSERT_EQ(Open("cs1.p7"), rc::Ok);
    std::uint64_t length = 0;
    ASSERT_EQ(m_root->GetCounterSignerChainLength(&length), rc::Ok);
    EXPECT_EQ(length, 1u) << "the root went to the signer's chain";
    EXPECT_EQ(m_root->VerifyCountersignature(), rc::Ok);
    bool has = false;
    ASSERT_EQ(m_root->HasTimestamp(&has), rc::Ok);
    EXPECT_TRUE(has);
    // openssl stamps the current time, so the expected value is read from cs.p7 itself. timegm
    // treats the parsed fields as UTC; a local-time conversion would make the result depend on the
    // machine's time zone.
    const std::string expected = PythonLine(
        "import calendar, datetime\n"
        "cs = der(open('cs.p7', 'rb').read())\n"
        "a = [c for c in si(cs) if c[0] == 0xA0][0]\n"
        "v = [x for x in a[1] if x[1][0][1] == bytes.fromhex('2a864886f70d010905')][0][1][1][1][0][1]\n"
        "print(calendar.timegm(datetime.datetime.strptime(v.decode(), '%y%m%d%H%M%SZ').timetuple()))");
    std::uint64_t when = 0;
    ASSERT_EQ(m_root->GetTimestampTime(&when), rc::Ok);
    EXPECT_EQ(when, (std::stoull(expected) + 11644473600ULL) * 10000000ULL);
}

TEST_F(CQPkcs9CountersignatureTest, ChangedOrMissingAttributesOfTheCountersigner)
{
    // The signing time replaced: the time is read, the signature breaks.
    MakeCountersigned("",
                      "a = [c for c in counter[1] if c[0] == 0xA0][0]\n"
                      "[x for x in a[1] if x[1][0][1] == bytes.fromhex('2a864886f70d010905')][0][1][1][1][0][1] = "
                      "b'991231235959Z'",
                      "cs2.p7");
    ASSERT_EQ(Open("cs2.p7"), rc::Ok);
    std::uint64_t when = 0;
    ASSERT_EQ(m_root->GetTimestampTime(&when), rc::Ok);
    // The UTCTime year 99 means 1999, and 1999-12-31 23:59:59 UTC is 946684799 in Unix seconds.
    // GetTimestampTime returns it although the signature no longer holds, so a time counts as
    // proven only once VerifyCountersignature succeeds.
    EXPECT_EQ(when, (946684799ULL + 11644473600ULL) * 10000000ULL);
    EXPECT_EQ(m_root->VerifyCountersignature(), qsig::Mismatch);
    // A countersigner without authenticated attributes.
    MakeCountersigned("-noattr", "", "cs3.p7");
    ASSERT_EQ(Open("cs3.p7"), rc::Ok);
    bool has = true;
    // Unlike a signature with no countersignature, where the call returns Ok and false, a
    // countersigner that lacks the signing time gives NoMoreChildren. The output is still set to
    // false, which the initial true makes visible.
    EXPECT_EQ(m_root->HasTimestamp(&has), qsig::NoMoreChildren);
    EXPECT_FALSE(has);
    EXPECT_EQ(m_root->VerifyCountersignature(), qsig::BadStructure);
}

} // namespace
