// Cabinets made by gcab (stored and MSZIP-compressed), signed by
// osslsigncode, and patched copies for the header reserve and the
// cabinet-name strings.
#include "codesign/formats/CQCabinetDigest.h"
#include "codesign/formats/CQCabinetSignedFile.h"
#include "codesign/QSignatureErrorCode.h"
#include "tests/codesign/CodesignTestSupport.h"
#include "tests/codesign/PeTestSupport.h"
#include "tests/common/ThreadCpuClock.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>

namespace {

using codesigntest::ReadBytes;
using codesigntest::ReadText;
using codesigntest::WriteBytes;
using petest::Get16;
using petest::Get32;
using petest::Put16;
using petest::Put32;

std::string Hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

class CabinetSignedFileTest : public codesigntest::CodesignTest {
protected:
    // u.cab (stored), uz.cab (MSZIP) and their signed copies s.cab, sz.cab.
    void MakeCabinets()
    {
        Sh("head -c 30000 /dev/urandom > a.bin && printf 'hello cabinet' > b.txt\n"
           "gcab -c u.cab a.bin b.txt && gcab -cz uz.cab a.bin b.txt\n"
           "for c in u uz; do osslsigncode sign -certs $PKI/chain.pem -key $PKI/leaf.key -in $c.cab "
           "-out s${c#u}.cab >/dev/null; done");
    }

    std::string OsslDigest(const std::string& name)
    {
        Sh("osslsigncode verify -in '" + name + "' > verify.txt 2>&1 || true");
        const std::string text = ReadText(PathOf("verify.txt"));
        std::smatch m;
        const std::regex re("Current message digest\\s*:\\s*([0-9A-F]+)");
        return std::regex_search(text, m, re) ? m[1].str() : "";
    }

    struct Opened {
        OrnFileStream file;
        std::unique_ptr<CQCabinetSignedFile> handler;
    };
    OrnCode Open(const std::string& name, Opened& o)
    {
        const OrnCode code = OpenFile(name, o.file);
        if (OrnFailed(code)) {
            return code;
        }
        o.handler = std::make_unique<CQCabinetSignedFile>(&o.file);
        return o.handler->Open();
    }

    OrnCode Sha256(const std::string& name, std::string* hex)
    {
        OrnFileStream file;
        OrnCode code = OpenFile(name, file);
        if (OrnFailed(code)) {
            return code;
        }
        std::uint8_t out[32];
        std::uint32_t length = sizeof out;
        code = ComputeCabinetDigest(&file, EVP_sha256(), out, &length, 0);
        *hex = OrnSucceeded(code) ? Hex(out, length) : "";
        return code;
    }

    OrnCode Write(const std::vector<std::uint8_t>& bytes, Opened& o)
    {
        WriteBytes(PathOf("patched.cab"), bytes);
        return Open("patched.cab", o);
    }
};

TEST_F(CabinetSignedFileTest, SignedCabinetsVerifyWithOsslsigncodesDigest)
{
    MakeCabinets();
    for (const char* name : {"s.cab", "sz.cab"}) {
        SCOPED_TRACE(name);
        Opened o;
        ASSERT_EQ(Open(name, o), 0);
        ASSERT_TRUE(o.handler->IsOpen());
        EXPECT_EQ(o.handler->signatureOffset, Get32(ReadBytes(PathOf(name)), 44));
        EXPECT_EQ(o.handler->VerifyDigest(), 0);
        std::uint64_t length = 0;
        EXPECT_EQ(o.handler->GetSignerChainLength(&length), 0);
        EXPECT_GE(length, 1u);
        std::string ours;
        ASSERT_EQ(Sha256(name, &ours), 0);
        const std::string expected = OsslDigest(name);
        ASSERT_EQ(expected.size(), 64u);
        EXPECT_EQ(ours, expected);
        // A small chunk size walks the same bytes in many pieces.
        Opened small;
        ASSERT_EQ(Open(name, small), 0);
        small.handler->chunkSize = 4096;
        EXPECT_EQ(small.handler->VerifyDigest(), 0);
    }
}

TEST_F(CabinetSignedFileTest, ChangedDataByteGivesMismatchAndTheVerdictIsKept)
{
    MakeCabinets();
    for (const char* name : {"s.cab", "sz.cab"}) {
        SCOPED_TRACE(name);
        std::vector<std::uint8_t> b = ReadBytes(PathOf(name));
        // The first CFDATA block starts at the folder's data offset.
        const std::uint32_t data = Get32(b, 60);
        b[data + 8 + 100] ^= 0x20;
        Opened o;
        ASSERT_EQ(Write(b, o), 0);
        EXPECT_EQ(o.handler->VerifyDigest(), qsig::Mismatch);
        EXPECT_EQ(o.handler->VerifyDigest(), qsig::Mismatch);
    }
}

TEST_F(CabinetSignedFileTest, UnsignedCabinetsOpenWithoutASignature)
{
    MakeCabinets();
    for (const char* name : {"u.cab", "uz.cab"}) {
        SCOPED_TRACE(name);
        Opened o;
        ASSERT_EQ(Open(name, o), 0);
        EXPECT_FALSE(o.handler->IsOpen());
        std::uint64_t length = 0;
        EXPECT_EQ(o.handler->GetSignerChainLength(&length), qsig::NoSignature);
        EXPECT_EQ(o.handler->VerifyDigest(), qsig::NoSignature);
        std::uint64_t time = 0;
        EXPECT_EQ(o.handler->GetTimestampTime(&time), rc::NotOpened);
    }
}

// The signed cabinet's reserve is 20 bytes: A = 0, B = 16, then the
// signature's offset and size.
TEST_F(CabinetSignedFileTest, ReserveVariantsOnPatchedCopies)
{
    MakeCabinets();
    const std::vector<std::uint8_t> good = ReadBytes(PathOf("s.cab"));
    ASSERT_EQ(Get16(good, 30) & 4, 4);
    ASSERT_EQ(Get16(good, 36), 20);
    ASSERT_EQ(Get16(good, 40), 0);
    ASSERT_EQ(Get16(good, 42), 16);
    const std::uint32_t cabSize = Get32(good, 8);
    const struct {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        int width;
        OrnCode open;
        bool signedAfter;
        OrnCode verify;
    } cases[] = {
        {"B = 8: no signature information", 42, 8, 2, rc::Ok, false, qsig::NoSignature},
        {"B = 20: beyond the reserve", 42, 20, 2, rc::BadData, false, 0},
        {"A = 4 with B = 16: beyond the reserve", 40, 4, 2, rc::BadData, false, 0},
        {"cabinet size one byte larger", 8, cabSize + 1, 4, rc::Ok, true, rc::BadData},
        {"header larger than the cabinet size", 8, 40, 4, rc::BadData, false, 0},
        {"signature offset 0", 44, 0, 4, qsig::NoSignature, false, 0},
        {"signature size beyond the file", 48, 0x100000, 4, rc::EndOfData, false, 0},
        // Offset + size wraps around 4 GiB to a small number.
        {"signature range wrapping in 32 bits", 44, 0xFFFFFF00, 4, rc::EndOfData, false, 0},
        {"signature blob that is no signature", 44, 60, 4, qsig::BadStructure, false, 0},
        {"wrong magic", 0, 0x4643534E, 4, rc::BadData, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> b = good;
        if (c.width == 2) {
            Put16(b, c.at, static_cast<std::uint16_t>(c.value));
        } else {
            Put32(b, c.at, c.value);
        }
        Opened o;
        const OrnCode open = Write(b, o);
        if (c.open == qsig::BadStructure) {
            EXPECT_TRUE(OrnFailed(open)) << std::hex << open;
            continue;
        }
        ASSERT_EQ(open, c.open);
        if (OrnFailed(open)) {
            continue;
        }
        EXPECT_EQ(o.handler->IsOpen(), c.signedAfter);
        EXPECT_EQ(o.handler->VerifyDigest(), c.verify);
    }
}

// A reserve of 20 bytes with A = 0 gives the digest the two zero bytes of A
// and nothing more of the reserve: changing B's or the signature
// information's bytes leaves the digest as it was.
TEST_F(CabinetSignedFileTest, OnlyTheDigestPartOfTheReserveIsHashed)
{
    MakeCabinets();
    std::string before;
    ASSERT_EQ(Sha256("s.cab", &before), 0);
    std::vector<std::uint8_t> b = ReadBytes(PathOf("s.cab"));
    b[52] ^= 0xFF; // the 8 kept bytes after the signature's offset and size
    b[4] ^= 0xFF;  // the reserved word at offset 4
    WriteBytes(PathOf("r.cab"), b);
    std::string after;
    ASSERT_EQ(Sha256("r.cab", &after), 0);
    EXPECT_EQ(after, before);
    b[34] ^= 0x01; // the cabinet number is hashed
    WriteBytes(PathOf("r.cab"), b);
    ASSERT_EQ(Sha256("r.cab", &after), 0);
    EXPECT_NE(after, before);
}

// Flags 0x0003 with four strings after the reserve: the header parser
// takes all four with their zero bytes, and the digest hashes them in one
// piece after the header fields (checked against a digest formed in
// Python from the layout).
TEST_F(CabinetSignedFileTest, CabinetNameStringsAreHashedInOnePiece)
{
    MakeCabinets();
    Sh(R"(cat > strings.py <<'X'
import hashlib, struct, sys
b = bytearray(open('s.cab', 'rb').read())
s = b'prev.cab\0disk one\0next.cab\0disk two\0'
n = len(s)
for at in (8, 16):
    struct.pack_into('<I', b, at, struct.unpack_from('<I', b, at)[0] + n)
struct.pack_into('<H', b, 30, struct.unpack_from('<H', b, 30)[0] | 3)
for i in range(struct.unpack_from('<H', b, 26)[0]):
    at = 60 + 8 * i
    struct.pack_into('<I', b, at, struct.unpack_from('<I', b, at)[0] + n)
off, size = struct.unpack_from('<II', b, 44)
struct.pack_into('<I', b, 44, off + n)
out = bytes(b[:60] + s + b[60:])
open('str.cab', 'wb').write(out)
head = 60 + n
d = hashlib.sha256(out[:4] + out[8:36] + out[40:42] + s + out[head:off + n])
open('str.sha', 'w').write(d.hexdigest().upper())
X
python3 strings.py)");
    OrnFileStream file;
    ASSERT_EQ(OpenFile("str.cab", file), 0);
    CQCabinetDigest parser(&file);
    ASSERT_EQ(parser.ParseHeader(), 0);
    EXPECT_EQ(std::string(parser.strings.begin(), parser.strings.end()),
              std::string("prev.cab\0disk one\0next.cab\0disk two\0", 36));
    EXPECT_EQ(parser.headerSize, 60u + 36u);
    std::string ours;
    ASSERT_EQ(Sha256("str.cab", &ours), 0);
    EXPECT_EQ(ours, ReadText(PathOf("str.sha")));
    Opened o;
    ASSERT_EQ(Open("str.cab", o), 0);
    EXPECT_EQ(o.handler->VerifyDigest(), qsig::Mismatch);
}

TEST_F(CabinetSignedFileTest, CutHeadersAndStringsRunPastTheFile)
{
    std::vector<std::uint8_t> h(36, 0);
    h[0] = 'M';
    h[1] = 'S';
    h[2] = 'C';
    h[3] = 'F';
    Put32(h, 8, 1000);
    Put16(h, 30, 1); // a previous cabinet: two strings follow
    std::vector<std::uint8_t> b = h;
    for (char c : std::string("abcdef")) {
        b.push_back(static_cast<std::uint8_t>(c));
    }
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"header cut at 35 bytes", std::vector<std::uint8_t>(h.begin(), h.end() - 1)},
        {"nothing after the header", h},
        {"a string without its zero byte", b},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Opened o;
        EXPECT_EQ(Write(c.bytes, o), rc::EndOfData);
    }
}

TEST_F(CabinetSignedFileTest, ACabinetCutOrChangedAfterOpenIsNotVerified)
{
    MakeCabinets();
    const std::vector<std::uint8_t> signedBytes = ReadBytes(PathOf("s.cab"));
    const std::uint32_t data = Get32(signedBytes, 60);
    {
        // The digest reads the file as it is when it is computed: a file cut
        // short under an open handler fails (the signature's own bytes are
        // gone first) instead of verifying what was read at Open.
        Opened o;
        ASSERT_EQ(Write(signedBytes, o), 0);
        std::filesystem::resize_file(PathOf("patched.cab"), data + 1000);
        const OrnCode code = o.handler->VerifyDigest();
        EXPECT_TRUE(code == rc::InPageError || code == rc::EndOfData) << std::hex << code;
    }
    {
        Opened o;
        ASSERT_EQ(Write(signedBytes, o), 0);
        std::vector<std::uint8_t> changed = signedBytes;
        changed[data + 8 + 5000] ^= 1;
        WriteBytes(PathOf("patched.cab"), changed);
        EXPECT_EQ(o.handler->VerifyDigest(), qsig::Mismatch);
    }
}

TEST_F(CabinetSignedFileTest, AnEndlessStringIsScannedInLinearTime)
{
    // A cabinet-name string that runs to the end of a large file: each byte
    // of the scan must not map the header again from the start.
    std::vector<std::uint8_t> b(36, 0);
    b[0] = 'M';
    b[1] = 'S';
    b[2] = 'C';
    b[3] = 'F';
    Put32(b, 8, 0xFFFFFFF0);
    Put16(b, 30, 1);
    b.resize(4 << 20, 'a');
    Opened o;
    const auto start = ThreadCpuClock::now();
    EXPECT_EQ(Write(b, o), rc::EndOfData);
    EXPECT_LT(ThreadCpuClock::now() - start, std::chrono::seconds(5));
}

} // namespace
