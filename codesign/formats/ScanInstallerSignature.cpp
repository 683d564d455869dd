/*
 * Searches a stream for the markers of archive and installer formats and reports one finding per
 * call. ScanInstallerSignature first runs numbered checks on the bytes at startOffset, then slides
 * forward one byte at a time and hands each four-byte value to SlidingCheck. A marker alone is
 * often too weak, so the Confirm functions read further header fields through ScanReadAt. Progress
 * lives in the caller's state (stage, offset, remaining and the window), so repeated calls with
 * the same state continue after the last finding until qsig::ScannerDone or another failure comes
 * back.
 */
#include "codesign/formats/ScanInstallerSignature.h"

#include "codesign/QSignatureErrorCode.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// Packs the first character into the lowest byte, so the result equals Le32 of the same text in
// the file: "MSCF" gives 0x4643534D. The casts through uint8_t keep a negative char from spreading
// its sign into the higher bytes. Being constexpr, it can serve as a case label.
constexpr std::uint32_t Tag(char a, char b, char c, char d)
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}

constexpr std::uint32_t Bytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return static_cast<std::uint32_t>(a) | (static_cast<std::uint32_t>(b) << 8) |
           (static_cast<std::uint32_t>(c) << 16) | (static_cast<std::uint32_t>(d) << 24);
}

std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* p)
{
    return Bytes(p[0], p[1], p[2], p[3]);
}

// Big-endian read of n bytes; n must not exceed 8, or the leading bytes are shifted out.
std::uint64_t Be(const std::uint8_t* p, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// The default value means "no match"; the other fields count only when found is true.
struct Finding {
    bool found = false;
    std::uint16_t type = 0;
    std::uint32_t value = 0;
    std::uint64_t offset = 0;
};

Finding Found(std::uint16_t type, std::uint32_t value, std::uint64_t offset)
{
    return Finding{true, type, value, offset};
}

// Turns every read failure into false, so a header cut off by the end of the file means "not
// confirmed" and does not abort the scan.
bool Read(CQInstallerScanState* s, std::uint64_t at, std::uint8_t* out, std::uint64_t length)
{
    return OrnSucceeded(ScanReadAt(s, at, out, length));
}

// Whether the bytes at `at` are `text`.
bool Follows(CQInstallerScanState* s, std::uint64_t at, const char* text, std::size_t length)
{
    std::uint8_t buffer[64];
    // The length is passed explicitly because some texts contain a zero byte, such as "r\0". The
    // longest text used here has 33 bytes; one over 64 would never match.
    if (length > sizeof buffer || !Read(s, at, buffer, length)) {
        return false;
    }
    return std::memcmp(buffer, text, length) == 0;
}

bool IsSpace(std::uint8_t c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// Recomputes the tar header checksum and compares it with the stored octal number, which also
// recognises archives without a "ustar" marker.
bool ConfirmTarHeader(CQInstallerScanState* s, std::uint64_t at)
{
    std::uint8_t h[512];
    if (!Read(s, at, h, sizeof h)) {
        return false;
    }
    // The checksum field at 148 to 155 counts as eight spaces, 8 * 32 = 256, and the loop leaves
    // out its real bytes. A stored "001750" is 1000 in decimal, so the other 504 bytes must add up
    // to 744.
    std::uint64_t sum = 256;
    for (std::size_t i = 0; i < sizeof h; ++i) {
        if (i < 148 || i >= 156) {
            sum += h[i];
        }
    }
    std::size_t i = 148;
    while (i < sizeof h && IsSpace(h[i])) {
        ++i;
    }
    std::uint64_t number = 0;
    bool digits = false;
    while (i < sizeof h && h[i] >= '0' && h[i] <= '7') {
        number = number * 8 + (h[i] - '0');
        digits = true;
        // The digit run is bounded by the header and not by the field, so this limit is what keeps
        // the number from overflowing.
        if (number > 0xFFFFFFFF) {
            return false;
        }
        ++i;
    }
    while (i < sizeof h && IsSpace(h[i])) {
        ++i;
    }
    // At least one digit is required and a zero byte must end the number, so a block of zeros is
    // not taken for a header.
    return digits && i < sizeof h && h[i] == 0 && number == sum;
}

bool ConfirmDiskImageTrailer(CQInstallerScanState* s)
{
    std::uint64_t size = 0;
    // Guarantees that size - 512 below stays above zero.
    if (OrnFailed(s->stream->GetSize(&size)) || size <= 512) {
        return false;
    }
    return Follows(s, size - 512, "koly", 4);
}

// Confirms an "MSCF" marker according to the scan mode: 512 accepts the marker alone with value 0,
// 128 and 256 check the header and give 32, and other modes refuse it. The value is written only
// on success.
bool ConfirmCabinet(CQInstallerScanState* s, std::uint64_t at, std::uint32_t* value)
{
    if (s->mode == 512) {
        *value = 0;
        return true;
    }
    if (s->mode != 128 && s->mode != 256) {
        return false;
    }
    std::uint8_t h[36];
    if (!Read(s, at, h, sizeof h)) {
        return false;
    }
    const std::uint16_t folders = Le16(h + 26);
    const std::uint16_t files = Le16(h + 28);
    const std::uint16_t flags = Le16(h + 30);
    const std::uint32_t firstFile = Le32(h + 16);
    if (folders == 0 || files == 0 || Le16(h + 24) != 0x0103 || firstFile < 36) {
        return false;
    }
    // q walks over the optional parts behind the 36 fixed bytes to reach the first folder entry.
    // It must follow the order reserve sizes, previous cabinet, next cabinet, or the folder is
    // read from the wrong place.
    std::uint64_t q = at + 36;
    if ((flags & 0x0004) != 0) {
        std::uint8_t sizes[4];
        if (!Read(s, q, sizes, sizeof sizes)) {
            return false;
        }
        // Skips the four size bytes and the reserved header area: a reserve of 20 puts q at at +
        // 60.
        q += 4 + Le16(sizes);
    }
    for (const std::uint16_t flag : {std::uint16_t{0x0001}, std::uint16_t{0x0002}}) {
        if ((flags & flag) == 0) {
            continue;
        }
        std::uint8_t names[512];
        if (!Read(s, q, names, sizeof names)) {
            return false;
        }
        int zeros = 0;
        std::size_t i = 0;
        // Each flag brings two zero-terminated strings. i ends just past the second zero, so
        // "a.cab" and "d1" with their terminators advance q by 9.
        for (; i < sizeof names && zeros < 2; ++i) {
            zeros += names[i] == 0 ? 1 : 0;
        }
        if (zeros < 2) {
            return false;
        }
        q += i;
    }
    std::uint8_t folder[8];
    if (!Read(s, q, folder, sizeof folder) || (Le16(folder + 6) & 0x0F) > 3) {
        return false;
    }
    std::uint8_t probe[16];
    // Both offsets count from the start of the cabinet, hence the added at. The bytes read are not
    // examined; the reads only prove that the file table and the first folder's data lie within
    // the file.
    if (!Read(s, at + firstFile, probe, sizeof probe) || !Read(s, at + Le32(folder), probe, sizeof probe)) {
        return false;
    }
    *value = 32;
    return true;
}

// Tries the older RAR layout first (value 128), then version 5 (value 0x200000). It starts behind
// the four marker letters, which the caller has already compared.
bool ConfirmRar(CQInstallerScanState* s, std::uint64_t marker, std::uint32_t* value)
{
    std::uint8_t b[6];
    // b[3] and b[4] are the next header's checksum and are not tested; b[5] is its type and must
    // lie in 0x72 to 0x7B.
    if (Read(s, marker + 4, b, sizeof b) && b[0] == 0x1A && b[1] == 0x07 && b[2] == 0x00 && b[5] >= 0x72 &&
        b[5] <= 0x7B) {
        *value = 128;
        return true;
    }
    std::uint8_t v5[11];
    if (!Read(s, marker + 4, v5, sizeof v5) || v5[0] != 0x1A || v5[1] != 0x07 || v5[2] != 0x01 || v5[3] != 0x00) {
        return false;
    }
    // After the signature: the header CRC (4 bytes), the header size (a
    // number of at most 3 bytes), then the header type.
    std::uint64_t at = marker + 4 + 4 + 4;
    int n = 0;
    std::uint8_t c = 0x80;
    // The high bit of each byte says that another follows, and c starts as 0x80 to force the first
    // read. Size bytes 8D 01 take two rounds, so the type is then read at marker + 14.
    while ((c & 0x80) != 0) {
        if (n == 3 || !Read(s, at, &c, 1)) {
            return false;
        }
        ++at;
        ++n;
    }
    std::uint64_t type = 0;
    n = 0;
    c = 0x80;
    while ((c & 0x80) != 0) {
        if (n == 10 || !Read(s, at, &c, 1)) {
            return false;
        }
        type = (type << 7) | (c & 0x7F);
        ++at;
        ++n;
    }
    if (type < 1 || type > 5) {
        return false;
    }
    *value = 0x200000;
    return true;
}

// The caller has matched "-l" at bytes 2 and 3; this checks the rest of the method name, the
// header level and the header size. The value is the method number with 0x400 set, so "-lh5-"
// gives 0x405 and "-lzs-" gives 0x40C.
bool ConfirmLha(CQInstallerScanState* s, std::uint64_t at, std::uint32_t* value)
{
    std::uint8_t m[4];
    if (!Read(s, at + 4, m, sizeof m) || m[2] != '-') {
        return false;
    }
    std::uint32_t method = 0;
    if (m[0] == 'h' && m[1] >= '0' && m[1] <= '8') {
        method = static_cast<std::uint32_t>(m[1] - '0');
    } else if (m[0] == 'h' && m[1] == 'd') {
        method = 9;
    } else if (m[0] == 'z' && m[1] == '4') {
        method = 10;
    } else if (m[0] == 'z' && m[1] == '5') {
        method = 11;
    } else if (m[0] == 'z' && m[1] == 's') {
        method = 12;
    } else {
        return false;
    }
    std::uint8_t h[21];
    if (!Read(s, at, h, sizeof h) || h[20] > 2) {
        return false;
    }
    // Byte 20 is the header level. Level 2 stores its size in two bytes, levels 0 and 1 in one.
    const std::uint64_t headerSize = h[20] == 2 ? Le16(h) : h[0];
    std::uint8_t probe;
    // Reads one byte only to prove that the file reaches past the header.
    if (!Read(s, at + headerSize, &probe, 1)) {
        return false;
    }
    *value = method | 0x400;
    return true;
}

// The "**ACE**" marker stands 7 bytes into its header, so the header starts at marker - 7. It
// opens with a 16-bit checksum and a 16-bit size, and the checked bytes begin at header byte 4,
// which is marker - 3.
bool ConfirmAce(CQInstallerScanState* s, std::uint64_t marker)
{
    if (marker < 7) {
        return false;
    }
    std::uint8_t h[14];
    if (!Read(s, marker - 7, h, sizeof h) || std::memcmp(h + 7, "**ACE**", 7) != 0 || h[4] != 0) {
        return false;
    }
    const std::uint16_t size = Le16(h + 2);
    // Keeps the size within the body buffer below.
    if (size >= 2333) {
        return false;
    }
    std::uint8_t body[2333];
    if (size != 0 && !Read(s, marker - 3, body, size)) {
        return false;
    }
    const auto crc = static_cast<std::uint32_t>(crc32(0L, body, size));
    // zlib inverts its CRC at the end while the stored value is not inverted, so the complement
    // undoes that step before the low 16 bits are compared.
    return Le16(h) == static_cast<std::uint16_t>(~crc & 0xFFFF);
}

// The first four bytes of this marker and of the next one are repeated as case labels in
// SlidingCheck; change them in both places.
constexpr std::uint8_t kScriptMarker1[16] = {0xA3, 0x48, 0x4B, 0xBE, 0x98, 0x6C, 0x4A, 0xA9,
                                             0x99, 0x4C, 0x53, 0x0A, 0x86, 0xD6, 0x48, 0x7D};
constexpr std::uint8_t kScriptMarker2[16] = {0x59, 0x86, 0x88, 0x51, 0x57, 0x43, 0x37, 0x14,
                                             0x61, 0x49, 0x34, 0x42, 0x63, 0x78, 0x86, 0x68};

// The first marker also needs a known version at bytes 20 to 23, compared with bytes 8 to 11 of
// each table entry; the second needs "AU3!" at byte 16. The type is written only when the match
// holds.
bool ConfirmAutoItScript(CQInstallerScanState* s, std::uint64_t at, std::uint16_t* type)
{
    std::uint8_t h[24];
    if (!Read(s, at, h, sizeof h)) {
        return false;
    }
    if (std::memcmp(h, kScriptMarker1, 16) == 0) {
        for (const QScriptVersionEntry& e : kScriptVersionTable) {
            if (Le32(h + 20) == Le32(e.bytes + 8)) {
                *type = QInstallerAutoItScript;
                return true;
            }
        }
        return false;
    }
    if (std::memcmp(h, kScriptMarker2, 16) == 0 && std::memcmp(h + 16, "AU3!", 4) == 0) {
        *type = QInstallerAutoItScript2;
        return true;
    }
    return false;
}

bool ConfirmXar(CQInstallerScanState* s, std::uint64_t marker)
{
    std::uint8_t h[20];
    if (!Read(s, marker + 4, h, sizeof h)) {
        return false;
    }
    // Big-endian fields behind the marker: header size, version, then the compressed and
    // uncompressed lengths of the table of contents. The compressed length must be strictly
    // smaller, so equal lengths are refused.
    return Be(h, 2) < 48 && Be(h + 2, 2) < 10 && Be(h + 4, 8) < Be(h + 12, 8);
}

bool ConfirmInstallShield(CQInstallerScanState* s, std::uint64_t marker)
{
    if (!Follows(s, marker + 4, "allShield", 9)) {
        return false;
    }
    std::uint8_t zeros[9];
    // "Inst" plus "allShield" fill bytes 0 to 12. Bytes 13 and 14 are not looked at, and the nine
    // from 15 on must be zero.
    if (!Read(s, marker + 15, zeros, sizeof zeros)) {
        return false;
    }
    return std::all_of(zeros, zeros + 9, [](std::uint8_t c) { return c == 0; });
}

// Stage `stage` of the start checks on the value `v` at startOffset.
Finding StartCheck(CQInstallerScanState* s, std::uint64_t stage, std::uint32_t v, bool* stop)
{
    const std::uint64_t at = s->startOffset;
    const std::uint16_t low = static_cast<std::uint16_t>(v & 0xFFFF);
    // Each stage tests the same four bytes, so several stages may match one file. The caller
    // counts the stages, and their order decides which finding is reported first.
    switch (stage) {
    // A tar archive confirmed by its checksum gives value 1. If it also carries "ustar", the
    // sliding phase can report the same offset again with value 0.
    case 0:
        return ConfirmTarHeader(s, at) ? Found(QInstallerTar, 1, at) : Finding{};
    case 1:
        return low == 0x5A42 ? Found(QInstallerBzip2, 0, at) : Finding{};
    case 2:
        return (v & 0xFFFFFF) == 0x088B1F ? Found(QInstallerGzip, 4, at) : Finding{};
    case 3:
        return v == Tag('I', 'T', 'S', 'F') ? Found(QInstallerItsf, 0, at) : Finding{};
    case 4:
        return v == Tag('r', 'D', 'l', 'P') ? Found(QInstallerRdlp, 0, at) : Finding{};
    case 5:
        return low == 0x2A26 || low == 0x2A20 || low == 0x2026 ? Found(QInstallerShortMarker, 0, at) : Finding{};
    // This marker yields no finding but makes the caller end with qsig::ScannerDone.
    case 6:
        if (v == Tag('F', 'R', 'S', 'X') && Follows(s, at + 4, "XBLO", 4)) {
            *stop = true;
        }
        return Finding{};
    // 0x71C7 is octal 070707, the binary cpio magic. The text form compares only "07070", so the
    // last digit may vary.
    case 7:
        return low == 0x71C7 || (v == Tag('0', '7', '0', '7') && Follows(s, at + 4, "0", 1))
                   ? Found(QInstallerCpio, 0, at)
                   : Finding{};
    case 8:
        return v == Tag('!', '<', 'a', 'r') && Follows(s, at + 4, "ch>\n", 4) ? Found(QInstallerAr, 0, at)
                                                                               : Finding{};
    case 9:
        return v == Tag('x', 'a', 'r', '!') && ConfirmXar(s, at) ? Found(QInstallerXar, 0, at) : Finding{};
    case 10:
        return v == Tag('I', 'S', 'c', '(') ? Found(QInstallerInstallShield, 0, at) : Finding{};
    // The upper half of v holds bytes 2 and 3, here "-l", because the method name follows two
    // other header bytes.
    case 11: {
        std::uint32_t value = 0;
        return (v >> 16) == 0x6C2D && ConfirmLha(s, at, &value) ? Found(QInstallerLha, value, at) : Finding{};
    }
    case 12:
        return v == Bytes(0x78, 0x01, 0xED, 0xD4) || v == Bytes(0x78, 0xDA, 0x73, 0x0D) ||
                       v == Bytes(0x78, 0x01, 0x73, 0x0D) || v == Bytes(0x78, 0x01, 0x83, 0x60)
                   ? Found(QInstallerZlibImage, 0, at)
                   : Finding{};
    // Stage 1 reports the same two letters first and leaves stage at 2. This test is reached when
    // the caller scans again with the same state, and it adds a second finding if the file ends in
    // a "koly" trailer.
    case 13:
        return low == 0x5A42 && at == 0 && ConfirmDiskImageTrailer(s) ? Found(QInstallerZlibImage, 0, at)
                                                                       : Finding{};
    default:
        return Finding{};
    }
}

// The stages that record their finding and let later stages replace it.
bool RecordsAndGoesOn(std::uint64_t stage)
{
    return stage == 8 || stage == 9 || stage == 10;
}

// The markers of the sliding phase at `m`, whose first four bytes are `v`.
Finding SlidingCheck(CQInstallerScanState* s, std::uint64_t m, std::uint32_t v)
{
    const std::uint64_t start = s->startOffset;
    std::uint32_t value = 0;
    std::uint16_t type = 0;
    // A case whose confirmation fails breaks out of the switch instead of returning, so the RAR
    // and ARJ tests below still see the value.
    switch (v) {
    case Tag('S', 'Z', 'D', 'D'):
        if (Follows(s, m + 4, "\x88\xF0\x27\x33", 4)) {
            return Found(QInstallerSzdd, 0, m);
        }
        break;
    case Tag('u', 's', 't', 'a'):
        // The marker counts only 257 bytes behind startOffset, and the finding points back to the
        // header's start. The two endings are the POSIX and the GNU form.
        if (m == start + 257 && (Follows(s, m + 4, "r\0", 2) || Follows(s, m + 4, "r  \0", 4))) {
            return Found(QInstallerTar, 0, m - 257);
        }
        break;
    case Bytes(0x50, 0x4B, 0x03, 0x04): {
        if (s->mode == 512) {
            return Found(QInstallerZip, 0, m);
        }
        std::uint8_t method[2];
        if (Read(s, m + 8, method, 2)) {
            const std::uint16_t x = Le16(method);
            // Outside mode 512 the compression method at byte 8 must be plausible: 08 00 reads as
            // 8 and passes, 20 00 reads as 32 and fails.
            if (x <= 18 || (x >= 96 && x <= 99)) {
                return Found(QInstallerZip, 16, m);
            }
        }
        break;
    }
    case Tag('M', 'S', 'C', 'F'):
        if (ConfirmCabinet(s, m, &value)) {
            return Found(QInstallerCabinet, value, m);
        }
        break;
    case Bytes(0x19, 0x04, 0x00, 0x10): {
        std::uint8_t uid[4];
        // The position test runs first, so m - 4 cannot fall below the start offset.
        if (m == start + 8 && Read(s, m - 4, uid, 4) && (Le32(uid) == 0x1000006D || Le32(uid) == 0x10003A12)) {
            return Found(QInstallerSis, 256, m - 8);
        }
        break;
    }
    case Bytes(0xEF, 0xBE, 0xAD, 0xDE): {
        std::uint8_t h[20];
        // The marker is the second field of a 20-byte header, so reading starts 4 bytes earlier:
        // flags below 16 at byte 0, the marker at 4 and "NullsoftInst" from 8 on.
        if (m == start + 4 && Read(s, m - 4, h, sizeof h) && Le32(h) < 16 && std::memcmp(h + 8, "Null", 4) == 0 &&
            std::memcmp(h + 12, "softInst", 8) == 0) {
            return Found(QInstallerNsis, 2048, m - 4);
        }
        break;
    }
    case Tag('*', '*', 'A', 'C'):
        if (m >= 7 && ConfirmAce(s, m)) {
            return Found(QInstallerAce, 4096, m - 7);
        }
        break;
    case Bytes(0x37, 0x7A, 0xBC, 0xAF):
        if (Follows(s, m + 4, "\x27\x1C\x00", 3)) {
            return Found(QInstallerSevenZip, 16384, m);
        }
        break;
    case Bytes(0xA3, 0x48, 0x4B, 0xBE):
    case Bytes(0x59, 0x86, 0x88, 0x51):
        if (ConfirmAutoItScript(s, m, &type)) {
            return Found(type, 32768, m);
        }
        break;
    case Tag('I', 'n', 'i', 't'):
        if (Follows(s, m + 4, "ializing Wise Installation Wizard", 33)) {
            return Found(QInstallerWise, 0, m);
        }
        break;
    case Tag('%', 'P', 'D', 'F'):
        if (Follows(s, m + 4, "-", 1)) {
            // The value tells a PDF at the very start (0) from one embedded further on (0x100000).
            return Found(QInstallerPdf, m == start ? 0 : 0x100000, m);
        }
        break;
    case Tag('K', 'G', 'B', '_'):
        if (Follows(s, m + 4, "arch", 4)) {
            return Found(QInstallerKgb, 0, m);
        }
        break;
    case Tag('K', 'G', 'B', '2'): {
        std::uint8_t b;
        if (Read(s, m + 4, &b, 1) && b <= 1) {
            return Found(QInstallerKgb, 0, m);
        }
        break;
    }
    case Tag('S', 'm', 'a', 'r'):
        if (Follows(s, m + 4, "t Install Maker", 15)) {
            return Found(QInstallerSmartInstallMaker, 0, m);
        }
        break;
    case Bytes(0xAE, 0x01, 0x4E, 0x61):
        if (Follows(s, m + 4, "noZip", 5)) {
            return Found(QInstallerNanoZip, 0, m);
        }
        break;
    case Tag('S', 't', 'u', 'f'):
        if (Follows(s, m + 4, "fIt!", 4)) {
            return Found(QInstallerStuffIt, 0, m);
        }
        break;
    case Tag('-', 's', 'q', 'x'):
        if (Follows(s, m + 4, "-", 1)) {
            return Found(QInstallerSqx, 0, m);
        }
        break;
    case Tag(';', '!', '@', 'I'):
        if (Follows(s, m + 4, "nstall@!UTF-8", 13)) {
            return Found(QInstallerSfxConfig, 0, m);
        }
        break;
    case Tag('I', 'n', 's', 't'):
        if (ConfirmInstallShield(s, m)) {
            return Found(QInstallerInstallShield, 0, m);
        }
        break;
    default:
        break;
    }
    // "Rar!" with at most one of its four bytes changed.
    const std::uint32_t rar = Tag('R', 'a', 'r', '!');
    int same = 0;
    // Counts equal bytes, so "RaR!" still scores 3 and is tried. Outside mode 512 ConfirmRar must
    // then accept the bytes that follow, while mode 512 reports the near match as it stands.
    for (int i = 0; i < 4; ++i) {
        same += ((v >> (8 * i)) & 0xFF) == ((rar >> (8 * i)) & 0xFF) ? 1 : 0;
    }
    if (same >= 3) {
        if (s->mode == 512) {
            return Found(QInstallerRar, 0, m);
        }
        if (ConfirmRar(s, m, &value)) {
            return Found(QInstallerRar, value, m);
        }
    }
    // ARJ: the marker 60 EA fills the low half of v and the header size the high half. For 60 EA
    // 2B 00 the size is 43, so 47 bytes are read from m + 4 and the CRC-32 of the first 43 must
    // equal the last four. The upper limit 2599 matches the buffer.
    if ((v & 0xFFFF) == 0xEA60) {
        const std::uint32_t size = v >> 16;
        if (size >= 31 && size <= 2599) {
            std::uint8_t body[2599 + 4];
            if (Read(s, m + 4, body, size + 4) &&
                static_cast<std::uint32_t>(crc32(0L, body, size)) == Le32(body + size)) {
                return Found(QInstallerArj, 512, m);
            }
        }
    }
    return Finding{};
}

} // namespace

// Two script-header versions, "EA05" and "EA06", at entry offset 8.
const QScriptVersionEntry kScriptVersionTable[2] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 'E', 'A', '0', '5'}},
    {{0, 0, 0, 0, 0, 0, 0, 0, 'E', 'A', '0', '6'}},
};

// Reads exactly `length` bytes or fails; after a failure `out` may be partly filled. The state's
// window is used but never moved, since the sliding loop is still reading through it while the
// checks run.
OrnCode ScanReadAt(CQInstallerScanState* state, std::uint64_t at, std::uint8_t* out, std::uint64_t length)
{
    if (state == nullptr || state->stream == nullptr || out == nullptr) {
        return rc::BadArgument;
    }
    if (length == 0) {
        return rc::Ok;
    }
    const CQMappedFileWindow* w = state->window;
    // The whole range must lie in the view. With position 1000 and 100 bytes available, 10 bytes
    // at 1090 are copied from it, while 11 go through the temporary window. Testing the distance
    // before subtracting it keeps the last comparison from wrapping.
    if (w != nullptr && w->data != nullptr && at >= w->position && at - w->position <= w->available &&
        length <= w->available - (at - w->position)) {
        std::memcpy(out, w->data + (at - w->position), length);
        return rc::Ok;
    }
    CQMappedFileWindow temporary;
    temporary.Attach(state->stream);
    std::uint64_t done = 0;
    // A mapping may hold less than was asked for, so the copy goes on from where the last piece
    // ended.
    while (done < length) {
        if (at + done > 0x7FFFFFFFFFFFFFFF) {
            return rc::EndOfData;
        }
        const OrnCode code = temporary.Map(static_cast<std::int64_t>(at + done),
                                           static_cast<std::int64_t>(length - done), false);
        if (OrnFailed(code)) {
            return code;
        }
        // An empty view would make no progress and the loop would not end.
        if (temporary.data == nullptr || temporary.available == 0) {
            return rc::EndOfData;
        }
        const std::uint64_t take = std::min(temporary.available, length - done);
        std::memcpy(out + done, temporary.data, take);
        done += take;
    }
    return rc::Ok;
}

// Returns rc::Ok with one finding, qsig::ScannerDone when nothing is left, or the mapping's
// failure. The outputs are written only with rc::Ok. Call it again with the same state for the
// next finding, and leave the state's fields alone in between.
OrnCode ScanInstallerSignature(CQInstallerScanState* state, std::uint16_t* type, std::uint32_t* value,
                               std::uint64_t* offset)
{
    if (state == nullptr || state->stream == nullptr || state->window == nullptr || type == nullptr ||
        value == nullptr || offset == nullptr) {
        return rc::BadArgument;
    }
    CQMappedFileWindow& w = *state->window;
    const auto map = [&]() -> OrnCode {
        if (state->offset > 0x7FFFFFFFFFFFFFFF) {
            return qsig::ScannerDone;
        }
        // Map takes a signed length, so a larger remaining count is clamped to the signed maximum.
        const auto length = static_cast<std::int64_t>(std::min<std::uint64_t>(state->remaining, 0x7FFFFFFFFFFFFFFF));
        const OrnCode code = w.Map(static_cast<std::int64_t>(state->offset), length, true);
        if (code == rc::EndOfData) {
            return qsig::ScannerDone;
        }
        if (OrnFailed(code)) {
            return code;
        }
        // Five bytes are enough for the four-byte reads that follow and for the sliding loop to
        // advance at least once per new view, so the outer loop cannot spin in place.
        if (w.data == nullptr || std::min(state->remaining, w.available) < 5) {
            return qsig::ScannerDone;
        }
        return rc::Ok;
    };
    OrnCode code = map();
    if (code != rc::Ok) {
        return code;
    }

    // The start checks run only while the offset has not moved. A call that resumes after one of
    // their findings comes through here again and continues with the stored stage.
    if (state->offset == state->startOffset && state->stage < 0xFFFF) {
        const std::uint32_t v = Le32(w.data);
        Finding recorded;
        while (state->stage <= 13) {
            // Advanced before the check, so a finding returned below is not found again: after
            // Bzip2 at stage 1 the next call begins at stage 2.
            const std::uint64_t stage = state->stage++;
            bool stop = false;
            const Finding f = StartCheck(state, stage, v, &stop);
            if (stop) {
                return qsig::ScannerDone;
            }
            if (!f.found) {
                continue;
            }
            if (RecordsAndGoesOn(stage)) {
                recorded = f;
                continue;
            }
            *type = f.type;
            *value = f.value;
            *offset = f.offset;
            return rc::Ok;
        }
        // Set before the recorded finding is returned, so the next call goes on with the sliding
        // phase.
        state->stage = CQInstallerScanState::kStartChecksDone;
        if (recorded.found) {
            *type = recorded.type;
            *value = recorded.value;
            *offset = recorded.offset;
            return rc::Ok;
        }
    }

    for (;;) {
        // A call that resumes after a finding may start beyond the view
        // the last call held.
        if (state->offset < w.position || state->offset - w.position >= w.available) {
            code = map();
            if (code != rc::Ok) {
                return code;
            }
        }
        // Tests every position that has four bytes in the view. A 100-byte view at position 0
        // covers offsets 0 to 96, and the next mapping starts at 97, so a marker crossing the
        // border is seen whole.
        while (state->remaining >= 4 && state->offset - w.position + 4 <= w.available) {
            const std::uint64_t m = state->offset;
            const std::uint32_t v = Le32(w.data + (m - w.position));
            const Finding f = SlidingCheck(state, m, v);
            // Offset and remaining move together, keeping the end of the range fixed, and they
            // move before the return so that the next call starts behind this marker. The step is
            // one byte even after a finding, so markers inside a found archive are reported too.
            ++state->offset;
            --state->remaining;
            if (f.found) {
                *type = f.type;
                *value = f.value;
                *offset = f.offset;
                return rc::Ok;
            }
        }
        // Fewer than five bytes could not pass the check in map, and a view marked as reaching the
        // end has nothing behind it to map.
        if (state->remaining < 5 || w.reachesEnd != 0) {
            return qsig::ScannerDone;
        }
        code = map();
        if (code != rc::Ok) {
            return code;
        }
    }
}
