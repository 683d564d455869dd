// The PE image reader: tells whether a stream holds a PE image, which header
// layout it has (PE32 or PE32+), where its PE header lies and what its data
// directories say, and normalises the header values the way a loader takes
// them. Used by the PE signed-file handler and the image digest.
//
// A model and a reader are built on the stack of one operation, parsed once
// and dropped; one thread. They read through the stream's ReadAt, never map
// or change the file. A file that is too short or is no PE image is not a
// failure: Parse answers 0 with isPe false. Failures: 0xE0010042 when the
// optional header's magic cannot be read in full, 0xA0018FD8 for 256 or
// more sections, 0xE0010001 without memory, and a failing read other than
// at the end of the file.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"

#include <cstdint>
#include <vector>

// Layout constants of the headers this reader knows.
namespace pe {
constexpr std::uint32_t kMzHeaderSize = 64;
constexpr std::uint32_t kMzMinimum = 26;
constexpr std::uint32_t kPeOffsetField = 60;
constexpr std::uint32_t kPe32HeadersSize = 248;
constexpr std::uint32_t kPe32PlusHeadersSize = 264;
constexpr std::uint32_t kPe32Minimum = 92;
constexpr std::uint32_t kPe32PlusMinimum = 136;
constexpr std::uint32_t kOptionalHeaderOffset = 24; // from the PE offset
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kSectionLimit = 256;
constexpr std::uint32_t kSectionCapacityStep = 16;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint32_t kSignature = 0x00004550;
constexpr std::uint32_t kDirectoryCount = 16;
constexpr std::uint32_t kCertificateDirectory = 4;
// Offsets from the PE offset of the fields the digest leaves out.
constexpr std::uint32_t kCheckSumOffset = 88;
constexpr std::uint32_t kPe32CertDirOffset = 152;
constexpr std::uint32_t kPe32PlusCertDirOffset = 168;
} // namespace pe

// Bits of CQPeImageReader::fixups.
namespace pefix {
constexpr std::uint32_t Alignment = 0x1;      // alignments reset to 512 / 4096
constexpr std::uint32_t ImageTooSmall = 0x2;  // sections need more than SizeOfImage
constexpr std::uint32_t RawPointer = 0x4;     // PointerToRawData rounded down to 512
constexpr std::uint32_t RawSize = 0x8;        // SizeOfRawData extended to the aligned end
constexpr std::uint32_t VirtualFromRaw = 0x10; // VirtualSize 0 took SizeOfRawData
constexpr std::uint32_t VirtualRounded = 0x20; // VirtualSize rounded up to SectionAlignment
} // namespace pefix

struct QPeDataDirectory {
    std::uint32_t virtualAddress = 0;
    std::uint32_t size = 0;
};

struct QPeFileHeader {
    std::uint16_t machine = 0;
    std::uint16_t numberOfSections = 0;
    std::uint32_t timeDateStamp = 0;
    std::uint32_t pointerToSymbolTable = 0;
    std::uint32_t numberOfSymbols = 0;
    std::uint16_t sizeOfOptionalHeader = 0;
    std::uint16_t characteristics = 0;
};

// Section values; 64-bit so that normalising never wraps.
struct QPeSection {
    std::uint8_t name[8] = {};
    std::uint64_t virtualSize = 0;
    std::uint64_t virtualAddress = 0;
    std::uint64_t sizeOfRawData = 0;
    std::uint64_t pointerToRawData = 0;
    std::uint32_t characteristics = 0;
};

// The optional header of either layout in one shape.
struct QPeOptionalHeader {
    std::uint16_t magic = 0;
    std::uint8_t majorLinkerVersion = 0;
    std::uint8_t minorLinkerVersion = 0;
    std::uint32_t sizeOfCode = 0;
    std::uint32_t sizeOfInitializedData = 0;
    std::uint32_t sizeOfUninitializedData = 0;
    std::uint32_t addressOfEntryPoint = 0;
    std::uint32_t baseOfCode = 0;
    std::uint32_t baseOfData = 0; // 0 for PE32+
    std::uint64_t imageBase = 0;
    std::uint32_t sectionAlignment = 0;
    std::uint32_t fileAlignment = 0;
    std::uint16_t majorOperatingSystemVersion = 0;
    std::uint16_t minorOperatingSystemVersion = 0;
    std::uint16_t majorImageVersion = 0;
    std::uint16_t minorImageVersion = 0;
    std::uint16_t majorSubsystemVersion = 0;
    std::uint16_t minorSubsystemVersion = 0;
    std::uint32_t win32VersionValue = 0;
    std::uint32_t sizeOfImage = 0;
    std::uint32_t sizeOfHeaders = 0;
    std::uint32_t checkSum = 0;
    std::uint16_t subsystem = 0;
    std::uint16_t dllCharacteristics = 0;
    std::uint64_t sizeOfStackReserve = 0;
    std::uint64_t sizeOfStackCommit = 0;
    std::uint64_t sizeOfHeapReserve = 0;
    std::uint64_t sizeOfHeapCommit = 0;
    std::uint32_t loaderFlags = 0;
    std::uint32_t numberOfRvaAndSizes = 0;
    QPeDataDirectory dataDirectory[pe::kDirectoryCount];
};

// The header readers over one stream. Each keeps its bytes and a loaded
// flag; a reader that holds the headers of a PE offset does not read them
// again.
class CQPeImageModel {
public:
    explicit CQPeImageModel(IOrnStream* stream) : m_stream(stream) {}

    // The first 64 bytes; isMz false for a short file or another signature.
    [[nodiscard]] OrnCode LoadMzHeader(bool* isMz);
    // The two magic bytes of the optional header at peOffset + 24.
    [[nodiscard]] OrnCode ReadMagic(std::uint64_t peOffset, std::uint16_t* magic, bool* present);
    // The headers of `kind` (1 PE32, 2 PE32+) and the section table.
    [[nodiscard]] OrnCode LoadPeHeaders(std::uint32_t kind, std::uint64_t peOffset);

    IOrnStream* Stream() const { return m_stream; }

    std::uint8_t mz[pe::kMzHeaderSize] = {};
    std::uint8_t mzLoaded = 0;
    std::uint8_t pe32[pe::kPe32HeadersSize] = {};
    std::uint8_t pe32Loaded = 0;
    std::uint8_t pe32Plus[pe::kPe32PlusHeadersSize] = {};
    std::uint8_t pe32PlusLoaded = 0;
    std::uint64_t loadedOffset = 0;
    std::vector<std::uint8_t> sectionTable; // raw 40-byte headers
    std::uint32_t sectionCount = 0;

private:
    IOrnStream* m_stream;
};

class CQPeImageReader {
public:
    explicit CQPeImageReader(CQPeImageModel* model) : model(model) {}

    // Runs once; later calls answer from the stored state.
    [[nodiscard]] OrnCode Parse(bool* isPe);

    // The PE offset from the MZ header.
    std::uint32_t PeOffset() const;
    // The stored (not normalised) certificate-table directory entry.
    QPeDataDirectory CertificateDirectory() const { return stored.dataDirectory[pe::kCertificateDirectory]; }

    CQPeImageModel* model;
    std::uint32_t imageKind = 0; // 0 none, 1 PE32, 2 PE32+
    std::uint32_t fixups = 0;
    std::uint32_t state = 0;
    std::uint32_t isPe = 0;
    std::uint8_t pe32[pe::kPe32HeadersSize] = {};
    std::uint8_t pe32Plus[pe::kPe32PlusHeadersSize] = {};
    QPeFileHeader fileHeader;
    std::vector<QPeSection> sections; // normalised
    QPeOptionalHeader normalised;
    QPeOptionalHeader stored;

private:
    [[nodiscard]] OrnCode ParseOnce(bool* isPe);
    void Normalise();
};
