// The installer-type scanner over archives made by tar, gzip, bzip2, zip,
// ar, gcab and Python's tarfile and zipfile, at the start of a range and
// inside it, and over crafted markers for the confirmers' edge cases.
#include "base/streams/OrnMemoryStream.h"
#include "codesign/formats/ScanInstallerSignature.h"
#include "codesign/QSignatureErrorCode.h"
#include "tests/codesign/CodesignTestSupport.h"

#include <zlib.h>

#include <cstring>
#include <tuple>

namespace {

using codesigntest::ReadBytes;
using codesigntest::WriteBytes;

using Finding = std::tuple<std::uint16_t, std::uint32_t, std::uint64_t>;

// A memory stream whose views hold at most `cap` bytes from a 16-byte
// aligned start, fewer than asked: the scanner must walk the range view by
// view, and confirmers read across view ends.
class CappedStream : public OrnMemoryStream {
public:
    CappedStream(const void* data, std::uint64_t size, std::uint64_t cap) : OrnMemoryStream(data, size), m_cap(cap) {}

    // Lets the base class map first, for its error result and a ready view object, then narrows
    // that view before passing it on. For offset 100 and a cap of 64 the view starts at 96, holds
    // 64 bytes and has 60 of them from the asked offset on. The cap has to be at least 16: up to
    // 15 bytes can lie before the offset, and the length could otherwise come out as zero or wrap.
    OrnCode MapView(std::int64_t offset, std::uint64_t length, const OrnReceiverRef& receiver,
                    bool readOnly) override
    {
        IOrnStreamView* view = nullptr;
        OrnCode code = OrnMemoryStream::MapView(offset, length, OrnStreamViewReceiver(&view), readOnly);
        if (OrnFailed(code)) {
            return code;
        }
        const auto at = static_cast<std::uint64_t>(offset);
        const std::uint64_t start = at - at % 16;
        const std::uint64_t size = std::min(Size() - start, m_cap);
        view->base = Data() + start;
        view->viewOffset = start;
        view->viewSize = size;
        view->length = size - (at - start);
        view->reachesEnd = start + size == Size() ? 1 : 0;
        code = OrnCheckReceiverVersion(receiver);
        if (OrnSucceeded(code)) {
            code = OrnHandToReceiver(receiver, view);
        }
        // On failure nobody has taken the view, so the reference from the base call is given back
        // here.
        if (OrnFailed(code)) {
            view->Release();
        }
        return code;
    }

private:
    std::uint64_t m_cap;
};

// Collects findings by calling the scanner repeatedly on one state, which remembers where to go
// on. The start offsets and the mode are left at the state's defaults.
std::vector<Finding> ScanStream(IOrnStream* stream, std::uint64_t length)
{
    CQMappedFileWindow window;
    window.Attach(stream);
    CQInstallerScanState state;
    state.stream = stream;
    state.window = &window;
    state.remaining = length;
    std::vector<Finding> found;
    // Bounds the loop at 64 calls, so a scan that failed to advance would end rather than hang.
    for (int i = 0; i < 64; ++i) {
        std::uint16_t type = 0;
        std::uint32_t value = 0;
        std::uint64_t offset = 0;
        const OrnCode code = ScanInstallerSignature(&state, &type, &value, &offset);
        if (code != 0) {
            EXPECT_EQ(code, qsig::ScannerDone);
            break;
        }
        found.emplace_back(type, value, offset);
    }
    return found;
}

class ScanInstallerSignatureTest : public codesigntest::CodesignTest {
protected:
    // Every finding in [start, start + length) of the file, in order.
    std::vector<Finding> ScanAll(const std::string& name, std::uint64_t start, std::uint64_t length,
                                 std::uint32_t mode = 128, OrnCode* last = nullptr)
    {
        OrnFileStream file;
        EXPECT_EQ(OpenFile(name, file), 0);
        CQMappedFileWindow window;
        window.Attach(&file);
        CQInstallerScanState state;
        state.mode = mode;
        state.stream = &file;
        state.window = &window;
        // Both begin at the range's start. Findings come back as positions in the file, not in the
        // range: an archive scanned from 1000 is reported at 1000.
        state.startOffset = start;
        state.offset = start;
        state.remaining = length;
        std::vector<Finding> found;
        OrnCode code = 0;
        for (int i = 0; i < 64; ++i) {
            std::uint16_t type = 0;
            std::uint32_t value = 0;
            std::uint64_t offset = 0;
            code = ScanInstallerSignature(&state, &type, &value, &offset);
            if (code != 0) {
                break;
            }
            found.emplace_back(type, value, offset);
        }
        // The code is still 0 here if 64 findings came without an end, so that fails too, as does
        // an error code.
        EXPECT_EQ(code, qsig::ScannerDone);
        if (last != nullptr) {
            *last = code;
        }
        return found;
    }

    std::vector<Finding> ScanFile(const std::string& name, std::uint32_t mode = 128)
    {
        return ScanAll(name, 0, ReadBytes(PathOf(name)).size(), mode);
    }

    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) { WriteBytes(PathOf(name), bytes); }
};

// Takes a std::string rather than a char pointer so that markers with zero bytes inside, built
// with an explicit length, arrive whole.
std::vector<std::uint8_t> Text(const std::string& s)
{
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Grows with zeros and never cuts, as max keeps longer input at its own size. The room matters
// because confirmers read fields beyond the marker.
std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> b, std::size_t size)
{
    b.resize(std::max(b.size(), size), 0);
    return b;
}

TEST_F(ScanInstallerSignatureTest, ArchivesAtTheStartOfARangeAndInsideIt)
{
    // Ordinary tools make the archives, except that the PDF and 7z files are short headers written
    // by printf. The last loop puts a copy of each behind 1000 zero bytes, under its name with
    // "in." in front, for the scans that meet it inside a range.
    Sh("head -c 3000 /dev/urandom > r.bin && printf 'text of the archive\\n' > t.txt\n"
       "tar --format=gnu -cf gnu.tar t.txt && tar --format=posix -cf posix.tar t.txt\n"
       "gzip -c r.bin > r.gz && bzip2 -c r.bin > r.bz2 && zip -q r.zip r.bin t.txt && zip -q -0 s.zip t.txt\n"
       "ar rc r.a t.txt r.bin && gcab -c r.cab r.bin t.txt && gcab -cz z.cab r.bin t.txt\n"
       "python3 -c \"import tarfile; t = tarfile.open('py.tar', 'w'); t.add('t.txt'); t.close()\"\n"
       "python3 -c \"import zipfile; z = zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_DEFLATED); "
       "z.write('r.bin'); z.close()\"\n"
       "printf '%%PDF-1.4\\n%%%%EOF\\n' > d.pdf\n"
       "printf '7z\\274\\257\\047\\034\\000\\004' > s.7z && head -c 64 /dev/zero >> s.7z\n"
       "for f in gnu.tar posix.tar py.tar r.gz r.bz2 r.zip s.zip py.zip r.a r.cab z.cab d.pdf s.7z; do\n"
       "  head -c 1000 /dev/zero > in.$f && cat $f >> in.$f; done");
    // A finding is type, value and offset. PDF is the row found in both places whose value depends
    // on the place: 0 at the range's start and 0x100000 further in.
    const struct {
        const char* name;
        Finding atStart;
        bool foundInside; // formats that must begin at the range's start are not
        std::uint32_t insideValue;
    } cases[] = {
        {"gnu.tar", {305, 1, 0}, false, 0},
        {"posix.tar", {305, 1, 0}, false, 0},
        {"py.tar", {305, 1, 0}, false, 0},
        {"r.gz", {307, 4, 0}, false, 0},
        {"r.bz2", {306, 0, 0}, false, 0},
        {"r.zip", {321, 16, 0}, true, 16},
        {"s.zip", {321, 16, 0}, true, 16},
        {"py.zip", {321, 16, 0}, true, 16},
        {"r.a", {390, 0, 0}, false, 0},
        {"r.cab", {322, 32, 0}, true, 32},
        {"z.cab", {322, 32, 0}, true, 32},
        {"d.pdf", {385, 0, 0}, true, 0x100000},
        {"s.7z", {330, 16384, 0}, true, 16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Finding> start = ScanFile(c.name);
        ASSERT_FALSE(start.empty());
        // Later findings are left unchecked: a tar is reported twice, and the random bytes may
        // hold a marker by chance.
        EXPECT_EQ(start.front(), c.atStart);
        const std::string inside = std::string("in.") + c.name;
        const std::vector<Finding> in = ScanFile(inside);
        bool sawAt1000 = false;
        for (const Finding& f : in) {
            // Looks at this type at offset 1000 alone, so other findings in the content do not
            // disturb the row.
            if (std::get<0>(f) == std::get<0>(c.atStart) && std::get<2>(f) == 1000) {
                sawAt1000 = true;
                EXPECT_EQ(std::get<1>(f), c.insideValue);
            }
        }
        EXPECT_EQ(sawAt1000, c.foundInside);
        // A range that starts at the archive finds it as at the start.
        const std::uint64_t size = ReadBytes(PathOf(inside)).size();
        const std::vector<Finding> ranged = ScanAll(inside, 1000, size - 1000);
        ASSERT_FALSE(ranged.empty());
        EXPECT_EQ(std::get<0>(ranged.front()), std::get<0>(c.atStart));
        EXPECT_EQ(std::get<2>(ranged.front()), 1000u);
    }
}

TEST_F(ScanInstallerSignatureTest, TarIsFoundByItsHeaderAndAgainByUstarAt257)
{
    Sh("printf 'x' > t.txt && tar --format=gnu -cf gnu.tar t.txt");
    const std::vector<Finding> found = ScanFile("gnu.tar");
    ASSERT_GE(found.size(), 2u);
    // Value 1 comes from the checked header and value 0 from the ustar magic; both report the
    // archive's start, not the place of the magic.
    EXPECT_EQ(found[0], Finding(305, 1, 0));
    EXPECT_EQ(found[1], Finding(305, 0, 0));
    // A changed checksum digit fails the header check; "ustar" still counts.
    std::vector<std::uint8_t> b = ReadBytes(PathOf("gnu.tar"));
    // Byte 150 is in the header's checksum field, 148 to 155. Choosing a digit other than the one
    // there makes the change certain.
    b[150] = b[150] == '1' ? '2' : '1';
    Write("bad.tar", b);
    const std::vector<Finding> bad = ScanFile("bad.tar");
    ASSERT_FALSE(bad.empty());
    EXPECT_EQ(bad[0], Finding(305, 0, 0));
    // "ustar" 256 or 258 bytes after the start is not a finding.
    for (std::size_t at : {256u, 258u}) {
        std::vector<std::uint8_t> m(600, 0);
        std::memcpy(m.data() + at, "ustar\0", 6);
        Write("u.bin", m);
        EXPECT_TRUE(ScanFile("u.bin").empty()) << at;
    }
}

TEST_F(ScanInstallerSignatureTest, CraftedMarkersAndTheirConfirmers)
{
    // The length 7 is given because the marker ends in a zero byte, which a plain literal would
    // lose.
    std::vector<std::uint8_t> rar4 = Padded(Text(std::string("Rar!\x1A\x07\x00", 7)), 64);
    // The 7-byte marker is followed by a 2-byte CRC, so byte 9 is the type of the first header.
    rar4[9] = 0x73;
    std::vector<std::uint8_t> nearRar = rar4;
    nearRar[2] = 'X'; // one byte changed: still reaches the confirmer
    std::vector<std::uint8_t> farRar = rar4;
    farRar[1] = 'X';
    farRar[2] = 'X';
    std::vector<std::uint8_t> rar5 = Padded(Text(std::string("Rar!\x1A\x07\x01\x00", 8)), 64);
    rar5[12] = 0x0D; // header size, one byte
    rar5[13] = 0x01; // header type 1
    std::vector<std::uint8_t> zip20 = Padded({0x50, 0x4B, 0x03, 0x04}, 64);
    // The compression method is at byte 8 of a local header. Method 20 is turned down, while 99
    // below is accepted.
    zip20[8] = 20;
    std::vector<std::uint8_t> zip99 = zip20;
    zip99[8] = 99;
    std::vector<std::uint8_t> pdfInside = Padded(Text("xx%PDF-1.7"), 64);
    std::vector<std::uint8_t> cpio = Padded(Text("070701"), 64);
    std::vector<std::uint8_t> lha = Padded(Text(std::string("\x1F\x00-lh5-", 7)), 64);
    // Replaces the first byte, the header size; the method string begins at byte 2, so its digit
    // is byte 5.
    lha[0] = 30;
    std::vector<std::uint8_t> lhaBad = lha;
    lhaBad[5] = '9';
    std::vector<std::uint8_t> xar = Padded(Text("xar!"), 64);
    // Numbers in this header are big-endian, so a small value goes into the last byte of its
    // field: size at 4, version at 6, the two 8-byte lengths at 8 and 16.
    xar[5] = 28; // header size 28
    xar[7] = 1;  // version 1
    xar[15] = 10;
    xar[23] = 20; // compressed 10 < uncompressed 20
    std::vector<std::uint8_t> wise = Padded(Text("abcdInitializing Wise Installation Wizard"), 80);
    std::vector<std::uint8_t> szdd = Padded(Text("SZDD\x88\xF0\x27\x33"), 64);
    // A zip header with method 8 is placed at 20, so the empty result shows that the marker at the
    // front ends the search.
    std::vector<std::uint8_t> stop = Padded(Text("FRSXXBLO"), 64);
    std::memcpy(stop.data() + 20, "\x50\x4B\x03\x04\x00\x00\x00\x00\x08", 9);
    std::vector<std::uint8_t> arj(80, 0);
    // The marker is at 2 and the size, 31, at 4. The header runs from 6 to 36, so its CRC goes to
    // 6 + 31 = 37; the finding's offset is that of the marker, 2.
    arj[2] = 0x60;
    arj[3] = 0xEA;
    arj[4] = 31;
    for (int i = 0; i < 31; ++i) {
        arj[6 + i] = static_cast<std::uint8_t>(i * 7);
    }
    const auto crc = static_cast<std::uint32_t>(crc32(0L, arj.data() + 6, 31));
    std::memcpy(arj.data() + 37, &crc, 4);
    // The signature begins at 4, after a flags word, and the finding is reported from that word,
    // at 0.
    std::vector<std::uint8_t> nsis = Padded({1, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE}, 64);
    std::memcpy(nsis.data() + 8, "NullsoftInst", 12);
    std::vector<std::uint8_t> script = Padded({0xA3, 0x48, 0x4B, 0xBE, 0x98, 0x6C, 0x4A, 0xA9, 0x99, 0x4C, 0x53,
                                               0x0A, 0x86, 0xD6, 0x48, 0x7D, 'A', 'U', '3', '!', 'E', 'A', '0', '6'},
                                              64);
    std::vector<std::uint8_t> scriptOld = script;
    scriptOld[23] = '4';
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<Finding> expected;
    } cases[] = {
        {"RAR 1.5 to 4", rar4, {{323, 128, 0}}},
        {"\"Rar!\" with its third byte changed", nearRar, {{323, 128, 0}}},
        {"\"Rar!\" with two bytes changed", farRar, {}},
        {"RAR 5", rar5, {{323, 0x200000, 0}}},
        {"zip method 20", zip20, {}},
        {"zip method 99", zip99, {{321, 16, 0}}},
        {"PDF one byte further in", pdfInside, {{385, 0x100000, 2}}},
        {"cpio", cpio, {{389, 0, 0}}},
        {"LHA method 5", lha, {{326, 0x405, 0}}},
        {"LHA method 9 digit", lhaBad, {}},
        {"xar", xar, {{407, 0, 0}}},
        {"Wise", wise, {{333, 0, 4}}},
        {"SZDD", szdd, {{152, 0, 0}}},
        {"stop marker hides what follows", stop, {}},
        {"ARJ header with its CRC", arj, {{324, 512, 2}}},
        {"NSIS four bytes in", nsis, {{327, 2048, 0}}},
        {"script with a known version", script, {{331, 32768, 0}}},
        {"script with an unknown version", scriptOld, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write("m.bin", c.bytes);
        // Compares the full list, so an extra finding fails the row as well as a missing one.
        EXPECT_EQ(ScanFile("m.bin"), c.expected);
    }
}

TEST_F(ScanInstallerSignatureTest, ResumesAfterAFindingAndReportsTheSameBytesAgain)
{
    // "BZ" at offset 0 with the disk-image trailer 512 bytes before the end.
    std::vector<std::uint8_t> b(2048, 0);
    b[0] = 'B';
    b[1] = 'Z';
    b[2] = 'h';
    // The trailer is 512 bytes long, so its magic lies at 2048 - 512 = 1536. The finding gives 0,
    // where the image begins, so the same offset is reported twice with different types.
    std::memcpy(b.data() + b.size() - 512, "koly", 4);
    Write("img.bin", b);
    const std::vector<Finding> found = ScanFile("img.bin");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], Finding(306, 0, 0));
    EXPECT_EQ(found[1], Finding(406, 0, 0));
    // Two zip markers: each reported once, in order.
    std::vector<std::uint8_t> z(200, 0);
    // The zeros after the marker read as method 0, which passes the check in mode 128.
    std::memcpy(z.data() + 10, "\x50\x4B\x03\x04", 4);
    std::memcpy(z.data() + 100, "\x50\x4B\x03\x04", 4);
    Write("zz.bin", z);
    EXPECT_EQ(ScanFile("zz.bin"), (std::vector<Finding>{{321, 16, 10}, {321, 16, 100}}));
}

TEST_F(ScanInstallerSignatureTest, SmallViewsFindWhatOneViewFinds)
{
    Sh("printf 'some text\\n' > t.txt && tar --format=gnu -cf a.tar t.txt && zip -q a.zip t.txt && "
       "head -c 3000 /dev/urandom > r.bin && gcab -c a.cab r.bin\n"
       "cat a.tar a.zip a.cab > all.bin && printf 'xx%%PDF-1.5 Rar!\\032\\007\\000' >> all.bin && "
       "printf '\\000\\000\\163' >> all.bin && head -c 40 /dev/zero >> all.bin");
    const std::vector<std::uint8_t> bytes = ReadBytes(PathOf("all.bin"));
    OrnMemoryStream whole(bytes.data(), bytes.size());
    const std::vector<Finding> expected = ScanStream(&whole, bytes.size());
    // Guards against two short or empty lists agreeing: the tar counts twice, and zip, cabinet,
    // PDF and RAR markers follow it.
    ASSERT_GE(expected.size(), 5u);
    EXPECT_EQ(expected.front(), Finding(305, 1, 0));
    // 100 and 517 are not multiples of 16, so those views end off the 16-byte grid; with 64, the
    // ustar magic at 257 is several views beyond the archive's start.
    for (std::uint64_t cap : {64u, 100u, 517u}) {
        SCOPED_TRACE(cap);
        CappedStream capped(bytes.data(), bytes.size(), cap);
        EXPECT_EQ(ScanStream(&capped, bytes.size()), expected);
    }
}

TEST_F(ScanInstallerSignatureTest, ModeAndRangeLimits)
{
    Sh("head -c 3000 /dev/urandom > r.bin && gcab -c r.cab r.bin");
    // Mode 512 takes the cabinet and zip markers without confirmation.
    EXPECT_EQ(ScanFile("r.cab", 512).front(), Finding(322, 0, 0));
    std::vector<std::uint8_t> z = Padded({0x50, 0x4B, 0x03, 0x04}, 64);
    // Method 20 keeps this marker out in mode 128, so finding it with value 0 shows that mode 512
    // skipped the check.
    z[8] = 20;
    Write("z.bin", z);
    EXPECT_EQ(ScanFile("z.bin", 512), (std::vector<Finding>{{321, 0, 0}}));
    // A cabinet header with a wrong version is not confirmed in mode 128.
    std::vector<std::uint8_t> cab = ReadBytes(PathOf("r.cab"));
    // Byte 24 is the minor version in the cabinet header.
    cab[24] = 4;
    Write("v.cab", cab);
    EXPECT_TRUE(ScanFile("v.cab").empty());
    // A range of 4 bytes holds nothing, even a marker.
    OrnCode last = 0;
    EXPECT_TRUE(ScanAll("r.cab", 0, 4, 128, &last).empty());
    EXPECT_EQ(last, qsig::ScannerDone);
    // A marker past the range's end is not seen.
    Write("late.bin", Padded(Text("0123456789%PDF-1"), 64));
    // The marker occupies bytes 10 to 15, so a range of 10 stops right before it and one of 16
    // takes in all six bytes.
    EXPECT_TRUE(ScanAll("late.bin", 0, 10).empty());
    EXPECT_EQ(ScanAll("late.bin", 0, 16).size(), 1u);
    // Without a stream the scan refuses.
    CQInstallerScanState state;
    std::uint16_t type = 0;
    std::uint32_t value = 0;
    std::uint64_t offset = 0;
    // The state was given neither stream nor window, and the refusal comes as an error code, not
    // as ScannerDone.
    EXPECT_EQ(ScanInstallerSignature(&state, &type, &value, &offset), rc::BadArgument);
}

} // namespace
