// A catalog (a PKCS #7 signed certificate trust list) built as DER here and
// signed by osslsigncode.
#include "codesign/formats/CQCatalogSignedFile.h"
#include "codesign/QSignatureErrorCode.h"
#include "codesign/verify/VerifyFileSignature.h"
#include "tests/codesign/CodesignTestSupport.h"

#include <memory>

namespace {

using codesigntest::ReadBytes;
using codesigntest::WriteBytes;

class CatalogSignedFileTest : public codesigntest::CodesignTest {
protected:
    // u.cat: an unsigned signed-data holding a small trust list; s.cat: the
    // same signed by the test PKI's code signer.
    void MakeCatalog()
    {
        Sh(R"(cat > mkcat.py <<'X'
def enc(tag, body):
    n = len(body)
    if n < 0x80: ln = bytes([n])
    else:
        nb = n.to_bytes((n.bit_length() + 7) // 8, 'big'); ln = bytes([0x80 | len(nb)]) + nb
    return bytes([tag]) + ln + body
def oid(s):
    a = [int(x) for x in s.split('.')]
    out = bytes([40 * a[0] + a[1]])
    for v in a[2:]:
        b = [v & 0x7f]; v >>= 7
        while v: b.insert(0, 0x80 | (v & 0x7f)); v >>= 7
        out += bytes(b)
    return enc(0x06, out)
seq = lambda *c: enc(0x30, b''.join(c))
entry = seq(enc(0x04, bytes(range(20))), enc(0x31, b''))
ctl = seq(seq(oid('1.3.6.1.4.1.311.12.1.1')), enc(0x04, b'qevtest'), enc(0x17, b'261201000000Z'),
          seq(oid('1.3.6.1.4.1.311.12.1.2'), enc(0x05, b'')), seq(entry))
sd = seq(enc(0x02, b'\x01'), enc(0x31, b''), seq(oid('1.3.6.1.4.1.311.10.1'), enc(0xA0, ctl)), enc(0x31, b''))
open('u.cat', 'wb').write(seq(oid('1.2.840.113549.1.7.2'), enc(0xA0, sd)))
X
python3 mkcat.py
osslsigncode sign -certs $PKI/chain.pem -key $PKI/leaf.key -in u.cat -out s.cat >/dev/null)");
    }

    struct Opened {
        OrnFileStream file;
        std::unique_ptr<IQSignedFileHandler, void (*)(IQSignedFileHandler*)> handler{nullptr,
                                                                                     IQSignedFileHandler::Destroy};
    };
    // Through the driver, as verification makes it.
    OrnCode Create(const std::string& name, Opened& o)
    {
        const OrnCode code = OpenFile(name, o.file);
        if (OrnFailed(code)) {
            return code;
        }
        IQSignedFileHandler* raw = nullptr;
        const OrnCode created = CreateSignedFileHandler(&o.file, &raw);
        o.handler.reset(raw);
        return created;
    }
};

TEST_F(CatalogSignedFileTest, SignedCatalogVerifiesAndHasNoFileDigest)
{
    MakeCatalog();
    Opened o;
    ASSERT_EQ(Create("s.cat", o), 0);
    ASSERT_NE(dynamic_cast<CQCatalogSignedFile*>(o.handler.get()), nullptr);
    EXPECT_TRUE(o.handler->IsOpen());
    EXPECT_EQ(o.handler->VerifyDigest(), 0);
    std::uint64_t length = 0;
    EXPECT_EQ(o.handler->GetSignerChainLength(&length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_FALSE(o.handler->HasTimestamp());
    // A trust list carries no indirect digest.
    OrnMemoryStream algorithm;
    OrnMemoryStream digest;
    EXPECT_EQ(o.handler->GetFileDigest(&algorithm, &digest), qsig::NoMoreChildren);
    bool found = true;
    EXPECT_EQ(o.handler->QueryInstallerType(nullptr, 0, true, &found), 0);
    EXPECT_FALSE(found);
}

TEST_F(CatalogSignedFileTest, ChangedBytesFailAndTheVerdictIsKept)
{
    MakeCatalog();
    const std::vector<std::uint8_t> good = ReadBytes(PathOf("s.cat"));
    const std::vector<std::uint8_t> listed = {'q', 'e', 'v', 't', 'e', 's', 't'};
    const auto inList = std::search(good.begin(), good.end(), listed.begin(), listed.end());
    ASSERT_NE(inList, good.end());
    const struct {
        const char* what;
        std::size_t at;
    } cases[] = {
        // The trust list is the signed content: its digest no longer
        // matches the signer's messageDigest.
        {"a byte of the trust list", static_cast<std::size_t>(inList - good.begin()) + 2},
        // The last byte of the file is the signature value's last byte.
        {"a byte of the signature value", good.size() - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> b = good;
        b[c.at] ^= 0x01;
        WriteBytes(PathOf("c.cat"), b);
        Opened o;
        ASSERT_EQ(Create("c.cat", o), 0);
        const OrnCode first = o.handler->VerifyDigest();
        EXPECT_EQ(first, qsig::Mismatch);
        EXPECT_EQ(o.handler->VerifyDigest(), first);
    }
}

TEST_F(CatalogSignedFileTest, OpenFailsOnBytesThatAreNoSignature)
{
    MakeCatalog();
    std::vector<std::uint8_t> b = ReadBytes(PathOf("s.cat"));
    b[0] = 0x31; // a SET where the ContentInfo SEQUENCE belongs
    WriteBytes(PathOf("bad.cat"), b);
    OrnFileStream file;
    ASSERT_EQ(OpenFile("bad.cat", file), 0);
    CQCatalogSignedFile handler(&file);
    EXPECT_TRUE(OrnFailed(handler.Open()));
    EXPECT_FALSE(handler.IsOpen());
    EXPECT_EQ(handler.VerifyDigest(), rc::NotOpened);
    // The unsigned catalog has no signer.
    OrnFileStream unsignedFile;
    ASSERT_EQ(OpenFile("u.cat", unsignedFile), 0);
    CQCatalogSignedFile unsignedHandler(&unsignedFile);
    EXPECT_TRUE(OrnFailed(unsignedHandler.Open()));
}

} // namespace
