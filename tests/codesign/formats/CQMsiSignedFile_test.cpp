// The compound-file reader and the MSI handler against packages made by
// wixl and signed by osslsigncode: stream bytes as msiinfo extracts them,
// the digest as osslsigncode computes it, and crafted copies for the
// reader's and the handler's refusals.
#include "codesign/formats/CQMsiSignedFile.h"
#include "codesign/QSignatureErrorCode.h"
#include "tests/codesign/CodesignTestSupport.h"
#include "tests/codesign/PeTestSupport.h"

#include <openssl/objects.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

namespace {

using codesigntest::ReadBytes;
using codesigntest::ReadText;
using codesigntest::WriteBytes;
using petest::Get32;
using petest::Put32;

// The refusal expected from both the reader and the handler for sector sizes out of range, a cut
// header or a directory chain that loops. The reader also gives it for too many DIFAT sectors and
// for a FAT index beyond the recorded DIFAT blocks.
constexpr OrnCode kBadFormat = OrnCodeFromHex(0xA0018FD3);

// Two uppercase digits per byte and no separators, so {0x0A, 0xFF} gives "0AFF". The case matters:
// results are compared as text with osslsigncode's output and with digest.py's uppercase digest.
// Zero bytes give an empty string.
std::string Hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    // Two digits and the terminating NUL.
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// Makes packages in the test directory with outside tools, opens them through the handler and
// offers two independent digests to compare: Sha256Of asks the handler, OsslDigest asks
// osslsigncode. A test calls MakeMsi, then Sign, then Open, each working on the file the step
// before it wrote.
class MsiSignedFileTest : public codesigntest::CodesignTest {
protected:
    // An MSI package with one embedded cabinet of `payload` random bytes.
    void MakeMsi(const std::string& name, int payload)
    {
        // The quoted heredoc mark keeps the shell from expanding anything in the XML. payload.bin
        // has to exist before wixl runs, because the File element names it as its source. Random
        // bytes do not compress, so a payload of 5000 keeps the cabinet above the 4096-byte
        // cutoff; they also differ on each run, so no test can hold a fixed digest.
        Sh("cat > p.wxs <<'X'\n"
           "<?xml version=\"1.0\"?>\n"
           "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
           " <Product Id=\"*\" Name=\"QevTest\" Language=\"1033\" Version=\"1.0.0\" Manufacturer=\"Test\"\n"
           "   UpgradeCode=\"12345678-1234-1234-1234-123456789012\">\n"
           "  <Package InstallerVersion=\"200\" Compressed=\"yes\" Comments=\"test\"/>\n"
           "  <Media Id=\"1\" Cabinet=\"p.cab\" EmbedCab=\"yes\"/>\n"
           "  <Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFilesFolder\">\n"
           "   <Directory Id=\"D\" Name=\"QevT\"><Component Id=\"C\" Guid=\"12345678-1234-1234-1234-123456789013\">\n"
           "    <File Id=\"F\" Source=\"payload.bin\"/></Component></Directory></Directory></Directory>\n"
           "  <Feature Id=\"Main\" Level=\"1\"><ComponentRef Id=\"C\"/></Feature>\n"
           " </Product>\n"
           "</Wix>\n"
           "X\n"
           "head -c " + std::to_string(payload) + " /dev/urandom > payload.bin\n"
           "wixl -o '" + name + "' p.wxs");
    }

    // Signs `in` into `out`; `certs` names the certificate file put into
    // the signature (its size decides the signature stream's size).
    void Sign(const std::string& in, const std::string& out, const std::string& certs,
              const std::string& extra = "")
    {
        // `certs` stays unquoted so that the shell expands a $PKI in it, while the file names
        // stand in single quotes and are taken literally. The key is the leaf's whatever `certs`
        // names, so that file has to contain the leaf certificate.
        Sh("osslsigncode sign " + extra + " -certs " + certs + " -key $PKI/leaf.key -in '" + in + "' -out '" + out +
           "' >/dev/null");
    }

    // The digest osslsigncode records in the signature.
    std::string OsslDigest(const std::string& name)
    {
        // The exit status is dropped because only the printed digest matters here, not whether
        // osslsigncode accepts the certificate chain.
        Sh("osslsigncode verify -in '" + name + "' > verify.txt 2>&1 || true");
        const std::string text = ReadText(PathOf("verify.txt"));
        std::smatch m;
        const std::regex re("Current DigitalSignature\\s*:\\s*([0-9A-F]+)");
        // An empty string means that no digest line was found, so a caller should check the length
        // before trusting a comparison.
        return std::regex_search(text, m, re) ? m[1].str() : "";
    }

    // The handler keeps working on the file it was given by address. Members are destroyed in
    // reverse order, so `file` must stay declared before `handler` to outlive it.
    struct Opened {
        OrnFileStream file;
        std::unique_ptr<CQMsiSignedFile> handler;
    };
    // Returns the first failure, from opening the file or from the handler's Open. After a handler
    // failure o.handler is still set, so a null check does not tell whether Open succeeded.
    OrnCode Open(const std::string& name, Opened& o)
    {
        const OrnCode code = OpenFile(name, o.file);
        if (OrnFailed(code)) {
            return code;
        }
        o.handler = std::make_unique<CQMsiSignedFile>(&o.file);
        return o.handler->Open();
    }

    // The digest the handler computes over the package's streams, not the one recorded in the
    // signature. `out` is overwritten on failure too, so callers check the returned code first.
    static OrnCode Sha256Of(CQMsiSignedFile& h, std::vector<std::uint8_t>* out)
    {
        X509_ALGOR* a = X509_ALGOR_new();
        // set0 hands the algorithm object over to `a`, so freeing `a` is the only cleanup needed.
        X509_ALGOR_set0(a, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
        OrnMemoryStream digest;
        const OrnCode code = h.ComputeFileDigest(a, &digest);
        X509_ALGOR_free(a);
        out->assign(digest.Data(), digest.Data() + digest.Size());
        return code;
    }

    // File offset of directory entry `id`, following the directory's chain
    // through the one FAT sector that a small package has.
    static std::size_t EntryOffset(const std::vector<std::uint8_t>& b, std::uint32_t id)
    {
        // Header offset 76 holds the number of the first FAT sector, and offset 48 the number of
        // the first directory sector.
        const std::uint32_t fat = Get32(b, 76);
        std::uint32_t sector = Get32(b, 48);
        // A 512-byte sector holds four 128-byte entries, so id / 4 is the number of links to
        // follow from the first directory sector. Entry 6 needs one link and is then at index 2 of
        // that sector.
        for (std::uint32_t i = 0; i < id / 4; ++i) {
            sector = Get32(b, (fat + 1) * 512 + 4 * sector);
        }
        // The header takes the first 512 bytes, so sector n starts at (n + 1) * 512. Entry 6 in
        // sector 10 lies at 11 * 512 + 2 * 128 = 5888.
        return (sector + 1) * 512 + (id % 4) * 128;
    }
};

// Walks the directory entry by entry, reads each stream that is not empty by the path its size
// calls for, and gathers the contents in a set. The files extracted by msiinfo are then looked up
// there by content, not by name.
TEST_F(MsiSignedFileTest, StreamBytesEqualWhatMsiinfoExtractsAndHashAsRead)
{
    MakeMsi("p.msi", 20000);
    // The 0x05 byte that starts the summary stream's name is removed from the output file name
    // only, which makes the file x/SummaryInformation. x.list keeps the name as msiinfo prints it.
    Sh("mkdir -p x && msiinfo streams p.msi > x.list\n"
       "while read -r s; do msiinfo extract p.msi \"$s\" > \"x/$(printf '%s' \"$s\" | tr -d '\\005')\"; done < x.list");
    OrnFileStream file;
    ASSERT_EQ(OpenFile("p.msi", file), 0);
    CQMappedFileWindow window;
    // The window is attached to the file first, Prepare then gets both, and only after that can
    // Open read the header.
    window.Attach(&file);
    CQOleCompoundReader reader;
    reader.Prepare(&file, &window);
    ASSERT_EQ(reader.Open(), 0);
    EXPECT_EQ(reader.sectorSize, 512u);
    EXPECT_EQ(reader.difatSectorCount, 0u);
    std::set<std::vector<std::uint8_t>> ours;
    bool sawMini = false;
    bool sawRegular = false;
    CQOleDirEntry e;
    // Entry 0 is the root. After it NextDirEntry moves the reader's dirSector and dirIndex, and
    // ReadDirEntry decodes the entry at that place; the id is counted here and passed in.
    OrnCode code = reader.ReadRootEntry(&e);
    std::uint32_t id = 0;
    while (OrnSucceeded(code)) {
        if (e.type == ole::kTypeStream && e.size != 0) {
            std::vector<std::uint8_t> bytes(e.size);
            std::uint64_t copied = 0;
            // The comparison is strict: a stream of exactly the cutoff size lies in regular
            // sectors.
            const bool mini = e.size < reader.header.miniStreamCutoff;
            (mini ? sawMini : sawRegular) = true;
            // startSector counts 64-byte mini sectors in one case and 512-byte sectors in the
            // other, so taking the wrong call would read other bytes without the number itself
            // looking wrong.
            const OrnCode read = mini ? reader.ReadMiniStream(e.startSector, e.size, bytes.data(), e.size, &copied)
                                      : reader.ReadStream(e.startSector, e.size, bytes.data(), e.size, &copied);
            ASSERT_EQ(read, 0);
            ASSERT_EQ(copied, e.size);
            // Hashing from the window gives the digest of the copied bytes.
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr), 1);
            ASSERT_EQ(reader.HashStream(e, ctx, 0), 0);
            std::uint8_t streamed[32];
            EVP_DigestFinal_ex(ctx, streamed, nullptr);
            EVP_MD_CTX_free(ctx);
            std::uint8_t direct[32];
            SHA256(bytes.data(), bytes.size(), direct);
            EXPECT_EQ(Hex(streamed, 32), Hex(direct, 32));
            ours.insert(bytes);
        }
        code = reader.NextDirEntry();
        if (OrnSucceeded(code)) {
            code = reader.ReadDirEntry(&e, reader.dirSector, reader.dirIndex, ++id);
        }
    }
    // Any failing code ends the loop, so this check is what shows that the walk reached the end
    // and did not stop at a bad entry.
    EXPECT_EQ(code, ole::EndOfDirectory);
    // Both kinds of stream must have occurred, or one of the two read paths would have gone
    // untested.
    EXPECT_TRUE(sawMini);
    EXPECT_TRUE(sawRegular);
    const std::string list = ReadText(PathOf("x.list"));
    int compared = 0;
    for (const char* name : {"p.cab", "SummaryInformation"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(list.find(name), std::string::npos);
        // The set holds equal contents once, so a count of 1 means that some stream has exactly
        // these bytes.
        EXPECT_EQ(ours.count(ReadBytes(PathOf(std::string("x/") + name))), 1u);
        ++compared;
    }
    EXPECT_EQ(compared, 2);
}

// Runs the same checks with the signature in the mini stream and in regular sectors. The computed
// digest, the recorded one and the one osslsigncode prints must all agree.
TEST_F(MsiSignedFileTest, SignedPackagesVerifyWithOsslsigncodesDigestBelowAndAboveTheCutoff)
{
    MakeMsi("p.msi", 20000);
    // The added certificates are there for their size: they push the signature stream to 4096
    // bytes or more, which moves it from the mini stream to regular sectors.
    Sh("cat $PKI/chain.pem $PKI/tsachain.pem $PKI/ec.pem $PKI/self.pem $PKI/v1root.pem $PKI/v1leaf.pem > big.pem");
    const struct {
        const char* certs;
        const char* out;
        bool large;
    } cases[] = {{"$PKI/leaf.pem", "small.msi", false}, {"big.pem", "large.msi", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certs);
        Sign("p.msi", c.out, c.certs);
        Opened o;
        ASSERT_EQ(Open(c.out, o), 0);
        ASSERT_TRUE(o.handler->IsOpen());
        ASSERT_NE(o.handler->signatureEntry, nullptr);
        // Confirms that the certificate file had the intended effect, so that the two cases really
        // cover both storage paths.
        EXPECT_EQ(o.handler->signatureEntry->size >= 4096, c.large);
        EXPECT_EQ(o.handler->VerifyDigest(), 0);
        std::uint64_t length = 0;
        EXPECT_EQ(o.handler->GetSignerChainLength(&length), 0);
        EXPECT_GE(length, 1u);
        std::vector<std::uint8_t> digest;
        ASSERT_EQ(Sha256Of(*o.handler, &digest), 0);
        const std::string expected = OsslDigest(c.out);
        // SHA-256 gives 32 bytes, which is 64 digits. This also stops the test when OsslDigest
        // found no digest line and returned an empty string.
        ASSERT_EQ(expected.size(), 64u);
        EXPECT_EQ(Hex(digest.data(), digest.size()), expected);
        // The digest the signature records, through the handler interface.
        OrnMemoryStream algorithm;
        OrnMemoryStream recorded;
        ASSERT_EQ(o.handler->GetFileDigest(&algorithm, &recorded), 0);
        EXPECT_EQ(Hex(recorded.Data(), recorded.Size()), expected);
    }
}

// Finds a stream's content in the raw signed file and flips one bit there, leaving the directory,
// the chains and the signature as they were. Open therefore still succeeds and the change shows
// only in the digest.
TEST_F(MsiSignedFileTest, ChangedStreamByteGivesMismatchAndTheVerdictIsKept)
{
    MakeMsi("p.msi", 20000);
    Sign("p.msi", "s.msi", "$PKI/leaf.pem");
    Sh("msiinfo extract s.msi p.cab > cab.bin && msiinfo extract s.msi \"$(printf '\\005')SummaryInformation\" > si.bin");
    const std::vector<std::uint8_t> signedBytes = ReadBytes(PathOf("s.msi"));
    for (const char* stream : {"cab.bin", "si.bin"}) {
        SCOPED_TRACE(stream);
        const std::vector<std::uint8_t> content = ReadBytes(PathOf(stream));
        ASSERT_GE(content.size(), 48u);
        // The first 48 bytes of the stream lie in one (mini) sector.
        const auto at = std::search(signedBytes.begin(), signedBytes.end(), content.begin(), content.begin() + 48);
        ASSERT_NE(at, signedBytes.end());
        std::vector<std::uint8_t> changed = signedBytes;
        // Offset 40 lies inside the 48 matched bytes, so the changed byte surely belongs to this
        // stream. XOR with 1 changes it whatever its value.
        changed[static_cast<std::size_t>(at - signedBytes.begin()) + 40] ^= 0x01;
        WriteBytes(PathOf(std::string("c") + stream), changed);
        Opened o;
        ASSERT_EQ(Open(std::string("c") + stream, o), 0);
        EXPECT_EQ(o.handler->VerifyDigest(), qsig::Mismatch);
        // The second call must repeat the first verdict, not report success or another error.
        EXPECT_EQ(o.handler->VerifyDigest(), qsig::Mismatch);
    }
}

// Sets apart two states: a handler whose Open succeeded but found no signature, and a handler on
// which Open was not called.
TEST_F(MsiSignedFileTest, UnsignedPackageOpensWithoutASignature)
{
    MakeMsi("p.msi", 5000);
    Opened o;
    ASSERT_EQ(Open("p.msi", o), 0);
    // Open returning success is not enough to go by: IsOpen stays false when the package has no
    // signature.
    EXPECT_FALSE(o.handler->IsOpen());
    std::uint64_t length = 0;
    EXPECT_EQ(o.handler->GetSignerChainLength(&length), qsig::NoSignature);
    EXPECT_EQ(o.handler->VerifyDigest(), qsig::NoSignature);
    EXPECT_FALSE(o.handler->HasTimestamp());
    OrnMemoryStream a;
    OrnMemoryStream d;
    // Unlike the two calls above, the digest query answers BadData and not NoSignature when there
    // is no signature.
    EXPECT_EQ(o.handler->GetFileDigest(&a, &d), rc::BadData);
    // Before Open every question answers "not opened".
    CQMsiSignedFile fresh(&o.file);
    EXPECT_EQ(fresh.VerifyDigest(), rc::NotOpened);
    EXPECT_EQ(fresh.GetSignerChainLength(&length), rc::NotOpened);
}

// A package signed with the extended-signature stream: that stream is not
// skipped but hashed like any other stream.
TEST_F(MsiSignedFileTest, ExtendedSignatureStreamIsHashedLikeAnyOther)
{
    MakeMsi("p.msi", 5000);
    // The extra option makes osslsigncode write the extended-signature stream beside the ordinary
    // signature stream.
    Sign("p.msi", "d.msi", "$PKI/leaf.pem", "-add-msi-dse");
    Opened o;
    ASSERT_EQ(Open("d.msi", o), 0);
    ASSERT_TRUE(o.handler->IsOpen());
    EXPECT_EQ(o.handler->VerifyDigest(), 0);
    std::vector<std::uint8_t> digest;
    ASSERT_EQ(Sha256Of(*o.handler, &digest), 0);
    EXPECT_EQ(Hex(digest.data(), digest.size()), OsslDigest("d.msi"));
}

// Patches the two shift fields in a copy of a good package. The shifts are powers of two, so 9
// means 512-byte sectors; 6 and 13 would mean 64 and 8192 bytes. The first row writes the accepted
// values and shows that patching alone does no harm.
TEST_F(MsiSignedFileTest, HeaderSectorSizesOutOfRangeAreRefused)
{
    MakeMsi("p.msi", 5000);
    Sign("p.msi", "s.msi", "$PKI/leaf.pem");
    const std::vector<std::uint8_t> good = ReadBytes(PathOf("s.msi"));
    // Sector shift at 30, mini sector shift at 32 (the format fixes it at 6:
    // 64-byte mini sectors), mini stream cutoff at 56.
    const struct {
        std::uint16_t shift;
        std::uint16_t miniShift;
        OrnCode expected;
    } cases[] = {
        {9, 6, rc::Ok},          {6, 6, kBadFormat}, {13, 6, kBadFormat},  {9, 10, kBadFormat},
        {9, 0, kBadFormat},      {9, 5, kBadFormat}, {9, 7, kBadFormat},   {9, 9, kBadFormat},
        {9, 0x0106, kBadFormat}, {9, 38, kBadFormat}, // 6 in the low byte / modulo 32 only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shift << "/" << c.miniShift);
        // Each case starts from the unchanged package, so one case's values do not reach the next.
        std::vector<std::uint8_t> b = good;
        petest::Put16(b, 30, c.shift);
        petest::Put16(b, 32, c.miniShift);
        WriteBytes(PathOf("h.msi"), b);
        OrnFileStream file;
        ASSERT_EQ(OpenFile("h.msi", file), 0);
        CQMappedFileWindow window;
        window.Attach(&file);
        CQOleCompoundReader reader;
        reader.Prepare(&file, &window);
        EXPECT_EQ(reader.Open(), c.expected);
        Opened o;
        EXPECT_EQ(Open("h.msi", o), c.expected) << "the handler opens through the reader";
    }
    // The header's fixed fields fill 76 bytes, so a file of 75 lacks the last byte of the DIFAT
    // sector count at offset 72.
    WriteBytes(PathOf("short.msi"), std::vector<std::uint8_t>(good.begin(), good.begin() + 75));
    Opened o;
    EXPECT_EQ(Open("short.msi", o), kBadFormat);
}

TEST_F(MsiSignedFileTest, MiniStreamCutoffIsTakenAsWritten)
{
    // The cutoff decides where each stream is read from. A cutoff that moves
    // streams of the package across it (all, small ones, large ones) reads
    // other bytes: the package opens (or not) and never verifies, and
    // nothing runs away.
    MakeMsi("p.msi", 5000);
    Sign("p.msi", "s.msi", "$PKI/leaf.pem");
    const std::vector<std::uint8_t> good = ReadBytes(PathOf("s.msi"));
    // Shows that offset 56 is the cutoff field and holds the usual 4096 before the cases overwrite
    // it.
    ASSERT_EQ(Get32(good, 56), 4096u);
    const struct {
        std::uint32_t cutoff;
        OrnCode open;   // the signature stream (below 4096 bytes) read as regular sectors runs off its chain
        OrnCode verify; // large streams read from the mini stream run past its end
    } cases[] = {
        {0, rc::EndOfData, 0},
        {64, rc::EndOfData, 0},
        {1u << 20, rc::Ok, rc::InPageError},
        {0xFFFFFFFF, rc::Ok, rc::InPageError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cutoff);
        std::vector<std::uint8_t> b = good;
        Put32(b, 56, c.cutoff);
        WriteBytes(PathOf("c.msi"), b);
        Opened o;
        // With a cutoff of 0 or 64 the signature stream counts as large, and its mini sector
        // number is taken for a regular sector number, so Open itself fails. With the two high
        // cutoffs it is still read from the mini stream and Open succeeds.
        ASSERT_EQ(Open("c.msi", o), c.open);
        // The `verify` value of the first two rows is a filler, since a package that did not open
        // is not asked for its digest.
        if (c.open == rc::Ok) {
            ASSERT_TRUE(o.handler->IsOpen());
            EXPECT_EQ(o.handler->VerifyDigest(), c.verify);
        }
    }
    // The cutoff as written gives the package's own digest.
    Opened o;
    ASSERT_EQ(Open("s.msi", o), 0);
    EXPECT_EQ(o.handler->VerifyDigest(), 0);
}

// Each block damages one link in a fresh copy of the signed package and checks where the damage is
// noticed: a directory chain that loops already stops Open, while bad links between entries come
// up only when the digest is computed.
TEST_F(MsiSignedFileTest, BrokenChainsAndLinksAreRefused)
{
    MakeMsi("p.msi", 20000);
    Sign("p.msi", "s.msi", "$PKI/leaf.pem");
    const std::vector<std::uint8_t> good = ReadBytes(PathOf("s.msi"));
    // The offsets below are computed from this one FAT sector and would be wrong for a package
    // with more.
    ASSERT_EQ(Get32(good, 44), 1u) << "one FAT sector expected";
    const std::uint32_t fat = Get32(good, 76);
    Opened base;
    // The undamaged package supplies the ids and start sectors for the patches. `cab` points into
    // its entries, so `base` has to live to the end of the test.
    ASSERT_EQ(Open("s.msi", base), 0);
    const CQOleDirEntry* cab = nullptr;
    for (const auto& e : base.handler->entries) {
        // Takes a stream in regular sectors that is not the signature. At 4096 bytes or more it
        // spans at least 8 sectors, so a chain cut after one sector is surely too short for it.
        if (e->type == ole::kTypeStream && e->size >= 4096 && e->id != base.handler->signatureEntry->id) {
            cab = e.get();
        }
    }
    ASSERT_NE(cab, nullptr);

    {
        SCOPED_TRACE("a FAT chain that ends after one sector");
        std::vector<std::uint8_t> b = good;
        // The FAT is an array of 32-bit numbers: the slot of sector n lies 4 * n bytes into the
        // FAT sector and holds the number of the sector after n.
        Put32(b, (fat + 1) * 512 + 4 * cab->startSector, ole::kEndOfChain);
        WriteBytes(PathOf("c.msi"), b);
        OrnFileStream file;
        ASSERT_EQ(OpenFile("c.msi", file), 0);
        CQMappedFileWindow window;
        window.Attach(&file);
        CQOleCompoundReader reader;
        reader.Prepare(&file, &window);
        ASSERT_EQ(reader.Open(), 0);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        // Hashing must fail here, because a digest over part of a stream would look like a valid
        // one.
        EXPECT_EQ(reader.HashStream(*cab, ctx, 0), rc::InPageError);
        EVP_MD_CTX_free(ctx);
        std::vector<std::uint8_t> bytes(cab->size);
        std::uint64_t copied = 0;
        // ReadStream reports success for a short chain and tells the shortfall only through
        // `copied`, so a caller has to compare it with the size it asked for.
        EXPECT_EQ(reader.ReadStream(cab->startSector, cab->size, bytes.data(), bytes.size(), &copied), 0);
        EXPECT_EQ(copied, 512u);
    }
    {
        // A loop back to the first directory sector would read the root
        // again, which ends the walk; a loop on the second one is caught by
        // the walk's bound.
        SCOPED_TRACE("a directory chain that loops");
        std::vector<std::uint8_t> b = good;
        // The FAT slot of the first directory sector gives the second one.
        const std::uint32_t second = Get32(b, (fat + 1) * 512 + 4 * Get32(b, 48));
        // The special markers, such as end of chain, start at kDifatSector. A smaller value proves
        // that the directory really has a second sector to loop on.
        ASSERT_LT(second, ole::kDifatSector);
        Put32(b, (fat + 1) * 512 + 4 * second, second);
        WriteBytes(PathOf("c.msi"), b);
        Opened o;
        EXPECT_EQ(Open("c.msi", o), kBadFormat);
    }
    {
        SCOPED_TRACE("a sibling that points back at its own entry");
        std::vector<std::uint8_t> b = good;
        const std::uint32_t child = base.handler->rootEntry->child;
        // Offset 68 of an entry is its left sibling link, following the 64-byte name, the 2-byte
        // name length, the type and the colour.
        Put32(b, EntryOffset(b, child) + 68, child);
        WriteBytes(PathOf("c.msi"), b);
        Opened o;
        // Open does not refuse the bad link; the error comes up when the digest walks the
        // siblings.
        ASSERT_EQ(Open("c.msi", o), 0);
        std::vector<std::uint8_t> digest;
        EXPECT_EQ(Sha256Of(*o.handler, &digest), rc::BadData);
        EXPECT_EQ(o.handler->VerifyDigest(), rc::BadData);
    }
    {
        SCOPED_TRACE("a root child beyond the directory");
        std::vector<std::uint8_t> b = good;
        // Offset 76 of an entry is its child link, here that of the root. Number 5000 is far more
        // than the entries of this small package.
        Put32(b, EntryOffset(b, 0) + 76, 5000);
        WriteBytes(PathOf("c.msi"), b);
        Opened o;
        ASSERT_EQ(Open("c.msi", o), 0);
        std::vector<std::uint8_t> digest;
        EXPECT_EQ(Sha256Of(*o.handler, &digest), msisig::BadReference);
    }
}

// A compound-file writer in Python for layouts no tool makes on request:
// `cfb.py OUT LAYOUT` with LAYOUT a Python expression (see its first lines).
constexpr const char* kCfbWriter = R"PY(# cfb.py OUT LAYOUT: writes a compound file. LAYOUT is a Python literal: a dict
# with "tree" (a list of entries: (name, bytes) for a stream, (name, [..])
# for a storage), optional "difat" (number of chained DIFAT sectors) and
# "clsid" (bytes for every storage's class id).
import struct, sys
S, MS, CUT = 512, 64, 4096
END, FREE, FATSECT = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
layout = eval(open(sys.argv[2]).read())
sectors, fat = [], {}
def alloc(data):
    if not data: return END
    n = (len(data) + S - 1) // S
    first = len(sectors)
    for i in range(n):
        sectors.append(data[i*S:(i+1)*S].ljust(S, b'\0'))
        fat[first + i] = first + i + 1 if i + 1 < n else END
    return first
entries = []   # [name, type, left, right, child, start, size, clsid]
mini = bytearray(); minifat = []
def add(name, node):
    idx = len(entries)
    entries.append([name, 0, FREE, FREE, FREE, 0, 0, layout.get('clsid', b'\0' * 16)])
    if isinstance(node, list):
        entries[idx][1] = 1
        entries[idx][4] = addlist(node)
    else:
        entries[idx][1] = 2
        entries[idx][6] = len(node)
        if len(node) >= CUT:
            entries[idx][5] = ('big', node)
        elif node:
            first = len(mini) // MS
            n = (len(node) + MS - 1) // MS
            mini.extend(node.ljust(n * MS, b'\0'))
            minifat.extend([first + i + 1 if i + 1 < n else END for i in range(n)])
            entries[idx][5] = first
        else:
            entries[idx][5] = END
    return idx
def addlist(nodes):
    ids = [add(n, v) for n, v in nodes]
    for a, b in zip(ids, ids[1:]): entries[a][3] = b
    return ids[0] if ids else FREE
entries.append(['Root Entry', 5, FREE, FREE, FREE, END, 0, layout.get('clsid', b'\0' * 16)])
entries[0][4] = addlist(layout['tree'])
for e in entries:
    if isinstance(e[5], tuple): e[5] = alloc(e[5][1])
entries[0][5] = alloc(bytes(mini)); entries[0][6] = len(mini)
mf = b''.join(struct.pack('<I', x) for x in minifat)
first_minifat = alloc(mf) if mf else END
d = b''
for name, typ, l, r, c, start, size, clsid in entries:
    u = name.encode('utf-16-le') + b'\0\0'
    d += u.ljust(64, b'\0') + struct.pack('<HBBIII', len(u), typ, 1, l, r, c) + clsid + \
         struct.pack('<IQQIQ', 0, 0, 0, start, size)
first_dir = alloc(d)
difat_first = END
ndifat = layout.get('difat', 0)
if ndifat:
    difat_first = len(sectors)
    for i in range(ndifat):
        nxt = difat_first + i + 1 if i + 1 < ndifat else END
        sectors.append(struct.pack('<I', FREE) * (S // 4 - 1) + struct.pack('<I', nxt))
        fat[difat_first + i] = 0xFFFFFFFC
nfat = 1
while (len(sectors) + nfat) > nfat * (S // 4): nfat += 1
fat_first = len(sectors)
for i in range(nfat):
    fat[fat_first + i] = FATSECT
    sectors.append(b'')
table = [fat.get(i, FREE) for i in range(nfat * S // 4)]
for i in range(nfat):
    sectors[fat_first + i] = b''.join(struct.pack('<I', x) for x in table[i*S//4:(i+1)*S//4])
difat = [fat_first + i for i in range(nfat)] + [FREE] * (109 - nfat)
h = bytes.fromhex('D0CF11E0A1B11AE1') + b'\0' * 16 + struct.pack('<HHHHH', 0x3E, 3, 0xFFFE, 9, 6) + b'\0' * 6
h += struct.pack('<IIIIIIIII', 0, nfat, first_dir, 0, CUT, first_minifat, (len(mf) + S - 1) // S,
                 difat_first, ndifat)
h += b''.join(struct.pack('<I', x) for x in difat)
open(sys.argv[1], 'wb').write(h + b''.join(sectors))
)PY";

// The digest the layout gives: siblings in the order of their UTF-16LE
// names, the signature stream left out, empty streams adding nothing, each
// storage's contents then its class id, the root's class id last.
constexpr const char* kCfbDigest = R"PY(
import hashlib, sys
layout = eval(open(sys.argv[1]).read())
clsid = layout.get('clsid', b'\0' * 16)
def feed(nodes, sha):
    for name, v in sorted(nodes, key=lambda n: n[0].encode('utf-16-le')):
        if name == '\x05DigitalSignature':
            continue
        if isinstance(v, list):
            feed(v, sha)
        elif v:
            sha.update(v)
    sha.update(clsid)
sha = hashlib.sha256()
feed(layout['tree'], sha)
print(sha.hexdigest().upper(), end='')
)PY";

// Builds compound files from a layout written as a Python expression, and has a second script work
// out the expected digest from the same layout. A test that needs a signature calls
// MakeSignatureStream before Build, since SIG is read from sig.bin.
class CraftedCompoundFileTest : public MsiSignedFileTest {
protected:
    // Writes `layout` (which may use SIG, the bytes of a real signature
    // stream) into `name`.
    void Build(const std::string& name, const std::string& layout)
    {
        {
            // Each ofstream is a temporary that closes at the end of its statement, so the files
            // are complete before the shell command reads them.
            std::ofstream(PathOf("cfb.py")) << kCfbWriter;
            std::ofstream(PathOf("digest.py")) << kCfbDigest;
            // The layout is wrapped in a lambda called with the bytes of sig.bin, which is how the
            // name SIG gets its value. Both scripts evaluate this same text.
            std::ofstream(PathOf("layout.txt")) << "(lambda SIG: " << layout << ")(open('sig.bin', 'rb').read())";
        }
        // Layouts without a signature still open sig.bin, so an empty one is made when none
        // exists. One that already has content is kept.
        Sh("[ -s sig.bin ] || : > sig.bin\npython3 cfb.py '" + name + "' layout.txt");
    }
    // sig.bin: the signature stream of a package signed by osslsigncode.
    void MakeSignatureStream()
    {
        MakeMsi("p.msi", 5000);
        Sign("p.msi", "s.msi", "$PKI/leaf.pem");
        // The size test makes the command fail when nothing was extracted; otherwise later layouts
        // would silently carry an empty signature.
        Sh("msiinfo extract s.msi \"$(printf '\\005')DigitalSignature\" > sig.bin && [ -s sig.bin ]");
    }
    // Works on the layout.txt of the latest Build, so it has to be called before another layout is
    // built.
    std::string LayoutDigest()
    {
        Sh("python3 digest.py layout.txt > digest.txt");
        return ReadText(PathOf("digest.txt"));
    }
};

TEST_F(CraftedCompoundFileTest, CutoffBoundaryAndALargeMiniStreamReadAndHashAsWritten)
{
    // 4096 bytes lie in regular sectors, 4095 in the mini stream; 300
    // streams of 4000 bytes make a mini stream of about 1.2 MB, whose walk
    // must stay linear.
    Build("c.cfb", "{'tree': [('A', b'x' * 4096), ('AB', bytes(range(255)) * 16 + b'q' * 15)] + "
                   "[('S%d' % i, bytes([i % 251]) * 3999 + b'!') for i in range(300)]}");
    OrnFileStream file;
    ASSERT_EQ(OpenFile("c.cfb", file), 0);
    CQMappedFileWindow window;
    window.Attach(&file);
    CQOleCompoundReader reader;
    reader.Prepare(&file, &window);
    ASSERT_EQ(reader.Open(), 0);
    // The root entry's size is the length of the mini stream. Each 4000-byte stream takes 63 mini
    // sectors, or 4032 bytes; 300 of them and 4096 bytes for "AB" make 1213696.
    EXPECT_GT(reader.rootEntry.size, 1000000u);
    CQOleDirEntry e;
    OrnCode code = reader.ReadRootEntry(&e);
    std::uint32_t id = 0;
    int streams = 0;
    while (OrnSucceeded(code)) {
        if (e.type == ole::kTypeStream) {
            std::vector<std::uint8_t> bytes(e.size);
            std::uint64_t copied = 0;
            const bool mini = e.size < 4096;
            ASSERT_EQ(mini ? reader.ReadMiniStream(e.startSector, e.size, bytes.data(), e.size, &copied)
                           : reader.ReadStream(e.startSector, e.size, bytes.data(), e.size, &copied),
                      0);
            ASSERT_EQ(copied, e.size);
            // The writer numbers entries in layout order after the root, so "A" is 1, "AB" is 2
            // and stream S<i> is i + 3.
            if (e.id == 1) {
                EXPECT_EQ(bytes, std::vector<std::uint8_t>(4096, 'x'));
            } else if (e.id == 2) {
                EXPECT_EQ(bytes.size(), 4095u);
                // range(255) ends at 254, so index 254 is the last byte of the first round.
                // Sixteen rounds give 4080 bytes and the 15 'q' fill up to 4095, which makes index
                // 4094 the last one.
                EXPECT_EQ(bytes[254], 254);
                EXPECT_EQ(bytes[4094], 'q');
            } else {
                // The fill byte differs between neighbouring streams, so a read from the wrong
                // mini sector would show.
                EXPECT_EQ(bytes[0], (e.id - 3) % 251);
                EXPECT_EQ(bytes[3999], '!');
            }
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
            ASSERT_EQ(reader.HashStream(e, ctx, 0), 0);
            std::uint8_t streamed[32];
            EVP_DigestFinal_ex(ctx, streamed, nullptr);
            EVP_MD_CTX_free(ctx);
            std::uint8_t direct[32];
            SHA256(bytes.data(), bytes.size(), direct);
            EXPECT_EQ(Hex(streamed, 32), Hex(direct, 32));
            ++streams;
        }
        code = reader.NextDirEntry();
        if (OrnSucceeded(code)) {
            code = reader.ReadDirEntry(&e, reader.dirSector, reader.dirIndex, ++id);
        }
    }
    EXPECT_EQ(code, ole::EndOfDirectory);
    // "A", "AB" and the 300 small streams.
    EXPECT_EQ(streams, 302);
}

// Checks the limit on chained DIFAT sectors from both sides: 32 are accepted and one more is
// refused.
TEST_F(CraftedCompoundFileTest, DifatChainOf32SectorsOpensAnd33IsRefused)
{
    for (int n : {32, 33}) {
        SCOPED_TRACE(n);
        const std::string name = "d" + std::to_string(n) + ".cfb";
        Build(name, "{'tree': [('A', b'abc')], 'difat': " + std::to_string(n) + "}");
        OrnFileStream file;
        ASSERT_EQ(OpenFile(name, file), 0);
        CQMappedFileWindow window;
        window.Attach(&file);
        CQOleCompoundReader reader;
        reader.Prepare(&file, &window);
        EXPECT_EQ(reader.Open(), n == 33 ? kBadFormat : rc::Ok);
        // The count is read from the header and stays readable after a refusal.
        EXPECT_EQ(reader.difatSectorCount, static_cast<std::uint32_t>(n));
        if (n == 32) {
            // A FAT index beyond the header's 109 reads a DIFAT block;
            // beyond the recorded blocks it is refused.
            std::uint32_t sector = 0;
            EXPECT_EQ(reader.FatSectorNumber(109, &sector), 0);
            // The writer fills its DIFAT blocks with the free marker, so this first slot of the
            // first block reads as 0xFFFFFFFF. The reader passes the value on as it is.
            EXPECT_EQ(sector, 0xFFFFFFFFu);
            // A block holds 127 FAT sector numbers, as the last of its 128 slots links to the next
            // block. 32 blocks therefore end at index 109 + 4064 - 1 = 4172, and 4173 is the first
            // one beyond them.
            EXPECT_EQ(reader.FatSectorNumber(109 + 32 * 127, &sector), kBadFormat);
        }
    }
}

// The layout lists the siblings out of order and the writer links them as listed, so a digest
// taken in link order would be wrong. Sorted by name bytes they run A, AB, U+0141, B, E, S, with y
// before z inside S. E is empty and adds nothing, and the class id of S follows its streams.
TEST_F(CraftedCompoundFileTest, DigestTakesSiblingsInNameOrderWithStorageClassIds)
{
    // A real signature stream is needed for the handler to open at all, even though it does not
    // match this content.
    MakeSignatureStream();
    Build("o.cfb", "{'clsid': bytes(range(16)), 'tree': [('B', b'b' * 10), ('AB', b'ab' * 3000), "
                   "('\u0141', b'low byte 0x41'), ('E', b''), ('A', b'a' * 7), "
                   "('S', [('z', b'z' * 5), ('y', b'y' * 70)]), ('\\x05DigitalSignature', SIG)]}");
    Opened o;
    ASSERT_EQ(Open("o.cfb", o), 0);
    ASSERT_TRUE(o.handler->IsOpen());
    std::vector<std::uint8_t> digest;
    ASSERT_EQ(Sha256Of(*o.handler, &digest), 0);
    EXPECT_EQ(Hex(digest.data(), digest.size()), LayoutDigest());
    // The signature was made over other bytes.
    EXPECT_EQ(o.handler->VerifyDigest(), qsig::Mismatch);
}

TEST_F(CraftedCompoundFileTest, StreamLargerThanTheFileOnALoopingChainIsRefusedNotHashed)
{
    // Stream "A" claims almost 4 GiB and its chain turns back to its first
    // sector: hashing would go round the loop until the size is used up.
    Build("loop.cfb", "{'tree': [('A', b'x' * 8192)]}");
    // Finds entry "A" in the first directory sector, writes the huge size at offset 120 of the
    // entry, then follows the chain from the start sector at offset 116 to its last sector and
    // links that one back to the start. The file is patched in place, so this must run after
    // Build.
    std::ofstream(PathOf("loop.py")) << R"PY(import struct
d = bytearray(open('loop.cfb', 'rb').read())
S = 512
off = lambda n: (n + 1) * S
fat0, dirstart = struct.unpack_from('<I', d, 76)[0], struct.unpack_from('<I', d, 48)[0]
e = next(off(dirstart) + i * 128 for i in range(4) if d[off(dirstart) + i * 128:][:4] == b'A\0\0\0')
start = struct.unpack_from('<I', d, e + 116)[0]
struct.pack_into('<I', d, e + 120, 0xFFFFFFF0)
fat = lambda n: struct.unpack_from('<I', d, off(fat0) + 4 * n)[0]
n = start
while fat(n) != 0xFFFFFFFE: n = fat(n)
struct.pack_into('<I', d, off(fat0) + 4 * n, start)
open('loop.cfb', 'wb').write(d)
)PY";
    Sh("python3 loop.py");
    OrnFileStream file;
    ASSERT_EQ(OpenFile("loop.cfb", file), 0);
    CQMappedFileWindow window;
    window.Attach(&file);
    CQOleCompoundReader reader;
    reader.Prepare(&file, &window);
    ASSERT_EQ(reader.Open(), 0);
    CQOleDirEntry e;
    OrnCode code = reader.ReadRootEntry(&e);
    std::uint32_t id = 0;
    int looped = 0;
    while (OrnSucceeded(code)) {
        if (e.type == ole::kTypeStream) {
            // Fails if the script patched some other place, in which case the refusal below would
            // prove nothing.
            ASSERT_EQ(e.size, 0xFFFFFFF0u);
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
            // The real 8192 bytes take 16 sectors. Using up the claimed size would mean about 8.4
            // million sector steps, or some 524288 rounds of the loop.
            EXPECT_EQ(reader.HashStream(e, ctx, 0), ole::BadFormat);
            EVP_MD_CTX_free(ctx);
            ++looped;
        }
        code = reader.NextDirEntry();
        if (OrnSucceeded(code)) {
            code = reader.ReadDirEntry(&e, reader.dirSector, reader.dirIndex, ++id);
        }
    }
    // Without this a walk that met no stream would pass the test unnoticed.
    EXPECT_EQ(looped, 1);
}

// Two layouts that are well formed as files but refused by the handler: the empty storage when the
// digest is computed, the empty signature stream already at Open.
TEST_F(CraftedCompoundFileTest, StorageWithoutChildrenAndZeroByteSignatureAreRefused)
{
    MakeSignatureStream();
    Build("e.cfb", "{'tree': [('A', b'a'), ('S', []), ('\\x05DigitalSignature', SIG)]}");
    Opened o;
    ASSERT_EQ(Open("e.cfb", o), 0);
    std::vector<std::uint8_t> digest;
    // The writer gives an empty storage the free marker as its child link, and the digest walk
    // treats that as a bad reference, not as a storage that adds only its class id.
    EXPECT_EQ(Sha256Of(*o.handler, &digest), msisig::BadReference);
    Build("z.cfb", "{'tree': [('A', b'a'), ('\\x05DigitalSignature', b'')]}");
    Opened z;
    // A signature stream that exists but has no bytes is an error, unlike a package without such a
    // stream, which opens successfully.
    EXPECT_EQ(Open("z.cfb", z), rc::EndOfData);
}

// Fixes the sibling order used for the digest: byte by byte over the stored little-endian names,
// which is not the order of the character values.
TEST(MsiEntryNamesTest, NamesSortByTheirUtf16LeBytesWithPrefixesFirst)
{
    // Stores each character with its low byte first, as a directory entry does, and stops at 32
    // characters because the name field has 64 bytes.
    const auto entry = [](std::u16string name) {
        CQOleDirEntry e;
        for (std::size_t i = 0; i < name.size() && i < 32; ++i) {
            e.name[2 * i] = static_cast<std::uint8_t>(name[i] & 0xFF);
            e.name[2 * i + 1] = static_cast<std::uint8_t>(name[i] >> 8);
        }
        return e;
    };
    const CQOleDirEntry a = entry(u"A");
    const CQOleDirEntry ab = entry(u"AB");
    const CQOleDirEntry lowByteSmaller = entry(u"\x0141"); // low byte 0x41, high 0x01
    const CQOleDirEntry b = entry(u"B");
    // Fills the whole field and leaves no room for a terminator, so the comparison has to stop at
    // the end of the field by itself.
    const CQOleDirEntry full = entry(std::u16string(32, u'x'));
    const CQOleDirEntry fullToo = entry(std::u16string(32, u'x'));
    // "A" is a prefix of "AB" and sorts first; the next line checks that swapping the arguments
    // swaps the sign.
    EXPECT_LT(CQMsiSignedFile::CompareEntryNames(&a, &ab), 0);
    EXPECT_GT(CQMsiSignedFile::CompareEntryNames(&ab, &a), 0);
    // The stored bytes are 41 01 against 42 00, so the first byte decides, although 0x0141 is
    // greater than 0x0042 as a number.
    EXPECT_LT(CQMsiSignedFile::CompareEntryNames(&lowByteSmaller, &b), 0);
    // The first bytes are both 41, so the second decides: 00 comes before 01.
    EXPECT_LT(CQMsiSignedFile::CompareEntryNames(&a, &lowByteSmaller), 0);
    EXPECT_EQ(CQMsiSignedFile::CompareEntryNames(&full, &fullToo), 0);
}

} // namespace
