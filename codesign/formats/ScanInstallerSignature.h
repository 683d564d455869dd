// Recognises archive and installer formats inside a byte range of a file
// and reports them one at a time (type code, value, file offset). At the
// first offset of the range a fixed sequence of start checks runs (formats
// that must begin exactly there); then a 4-byte window slides over the
// range one byte at a time, and a marker that matches is confirmed by
// reading more bytes before it counts as a finding.
//
// The scan is resumable: the caller builds one CQInstallerScanState per
// scan (offset = startOffset, remaining = the range's length, stage = 0)
// and passes it to every call; each call continues where the last one
// stopped. One scan per state, on one thread; the state owns neither the
// stream nor the window. Answers 0 with a finding, 0xA0018FF0 when no
// further finding exists (also for a range shorter than 5 bytes and for
// the stop marker), 0xE0010002 without a stream or window, or a failure of
// the window other than the end of the file. A confirmer never fails the
// scan: a read that fails only means "not confirmed".
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "codesign/der/CQMappedFileWindow.h"

#include <cstdint>

// The type codes a finding reports.
enum QInstallerType : std::uint16_t {
    QInstallerSzdd = 152,
    QInstallerItsf = 290,
    QInstallerTar = 305,
    QInstallerBzip2 = 306,
    QInstallerGzip = 307,
    QInstallerZip = 321,
    QInstallerCabinet = 322,
    QInstallerRar = 323,
    QInstallerArj = 324,
    QInstallerSis = 325,
    QInstallerLha = 326,
    QInstallerNsis = 327,
    QInstallerAce = 329,
    QInstallerSevenZip = 330,
    QInstallerAutoItScript = 331,
    QInstallerWise = 333,
    QInstallerRdlp = 334,
    QInstallerShortMarker = 339,
    QInstallerPdf = 385,
    QInstallerCpio = 389,
    QInstallerAr = 390,
    QInstallerKgb = 394,
    QInstallerSmartInstallMaker = 395,
    QInstallerNanoZip = 396,
    QInstallerStuffIt = 399,
    QInstallerSqx = 400,
    QInstallerSfxConfig = 401,
    QInstallerInstallShield = 405,
    QInstallerZlibImage = 406,
    QInstallerXar = 407,
    QInstallerAutoItScript2 = 411,
};

class CQInstallerScanState {
public:
    CQInstallerScanState() = default;
    virtual ~CQInstallerScanState()
    {
        window = nullptr;
        stream = nullptr;
    }
    CQInstallerScanState(const CQInstallerScanState&) = delete;
    CQInstallerScanState& operator=(const CQInstallerScanState&) = delete;

    static constexpr std::uint64_t kStartChecksDone = ~std::uint64_t{0};

    // 128 from the PE handler; 512 takes the zip, RAR and cabinet markers
    // without confirmation.
    std::uint32_t mode = 128;
    IOrnStream* stream = nullptr;
    std::uint64_t startOffset = 0;
    std::uint64_t offset = 0;
    std::uint64_t remaining = 0;
    std::uint64_t stage = 0;
    CQMappedFileWindow* window = nullptr;
};

[[nodiscard]] OrnCode ScanInstallerSignature(CQInstallerScanState* state, std::uint16_t* type,
                                             std::uint32_t* value, std::uint64_t* offset);

// Copies `length` bytes of the file at `at`: from the scan's window when
// they lie in its current view, else through a temporary window.
[[nodiscard]] OrnCode ScanReadAt(CQInstallerScanState* state, std::uint64_t at, std::uint8_t* out,
                                 std::uint64_t length);

// The script-version table of the script confirmer: two entries of 48
// bytes; the 32-bit version at entry offset 8 is what a script header
// carries 20 bytes after its marker.
struct QScriptVersionEntry {
    std::uint8_t bytes[48];
};
extern const QScriptVersionEntry kScriptVersionTable[2];
