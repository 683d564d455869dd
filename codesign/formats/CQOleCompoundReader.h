// Reads a compound file (the OLE structured-storage format of MSI
// packages) in place through a mapped window: checks the header, walks the
// directory entry by entry, follows sector chains through the FAT and the
// mini FAT, copies a stream into a buffer or feeds it into a digest context
// (mini sectors straight from the window, runs of regular sectors read
// through one reused buffer, which costs far less than a view per run).
//
// A member of the handler that owns the stream and the window; the reader
// owns neither. One thread, no locks. Nothing in the file is trusted: every
// sector number is tested against the chain markers, every read against
// the window and the file size, and every walk is bounded. Codes:
// 0xA0018FD3 for a malformed header, directory or (mini) FAT, 0xA0018FE0
// for a sector read past its mapped bytes, 0xA0018FF0 at the end of the
// directory, 0xE001018B for a chain that ends where a sector is needed or a
// range beyond the file, 0xE0010042 for a chain that ends before a hashed
// stream's size, 0xE0010045 for a missing context or a failing digest
// update; the window's and the stream's failures pass through.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/crypto/CQStreamDigestFeeder.h"
#include "base/streams/IOrnStream.h"
#include "codesign/der/CQMappedFileWindow.h"

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace ole {
constexpr OrnCode BadFormat = orncode::OleBadFormat;
constexpr OrnCode SectorOverrun = orncode::OleSectorOverrun;
constexpr OrnCode EndOfDirectory = orncode::OleEndOfDirectory;

constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
constexpr std::uint32_t kEntrySize = 128;
constexpr std::uint32_t kHeaderDifatEntries = 109;
constexpr std::uint16_t kMiniSectorShift = 6;

constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;

inline bool IsMarker(std::uint32_t sector)
{
    return sector >= kDifatSector;
}
} // namespace ole

// The first 76 bytes of the file.
struct CQOleHeader {
    std::uint8_t signature[8] = {};
    std::uint8_t classId[16] = {};
    std::uint16_t minorVersion = 0;
    std::uint16_t majorVersion = 0;
    std::uint16_t byteOrder = 0;
    std::uint16_t sectorShift = 0;
    std::uint16_t miniSectorShift = 0;
    std::uint8_t reserved[6] = {};
    std::uint32_t directorySectorCount = 0;
    std::uint32_t fatSectorCount = 0;
    std::uint32_t firstDirectorySector = 0;
    std::uint32_t transactionSignature = 0;
    std::uint32_t miniStreamCutoff = 0;
    std::uint32_t firstMiniFatSector = 0;
    std::uint32_t miniFatSectorCount = 0;
    std::uint32_t firstDifatSector = 0;
    std::uint32_t difatSectorCount = 0;
};

// One directory entry as kept; `id` is its number in directory order.
struct CQOleDirEntry {
    std::uint8_t name[64] = {};
    std::uint16_t nameLength = 0;
    std::uint8_t type = 0;
    std::uint8_t colour = 0;
    std::uint32_t leftSibling = ole::kNoEntry;
    std::uint32_t rightSibling = ole::kNoEntry;
    std::uint32_t child = ole::kNoEntry;
    std::uint8_t classId[16] = {};
    std::uint32_t stateBits = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t modificationTime = 0;
    std::uint32_t startSector = 0;
    std::uint64_t size = 0; // the low 32 bits of the stored size
    std::uint32_t id = 0;
};

class CQOleCompoundReader {
public:
    CQOleCompoundReader() = default;
    CQOleCompoundReader(const CQOleCompoundReader&) = delete;
    CQOleCompoundReader& operator=(const CQOleCompoundReader&) = delete;

    // Sets the stream and window and empties both caches; call before Open.
    void Prepare(IOrnStream* file, CQMappedFileWindow* fileWindow);
    // Header, sector sizes, the DIFAT chain and the root entry.
    [[nodiscard]] OrnCode Open();
    [[nodiscard]] OrnCode ReadDirEntry(CQOleDirEntry* entry, std::uint32_t sector, std::uint32_t index,
                                       std::uint32_t id);
    // Starts a directory walk and reads entry 0.
    [[nodiscard]] OrnCode ReadRootEntry(CQOleDirEntry* entry);
    // Advances the walk: 0, 0xA0018FF0 at its end, or a failure.
    [[nodiscard]] OrnCode NextDirEntry();
    [[nodiscard]] OrnCode NextSector(std::uint32_t sector, std::uint32_t* next);
    [[nodiscard]] OrnCode FatSectorNumber(std::uint32_t index, std::uint32_t* sector);
    [[nodiscard]] OrnCode NextMiniSector(std::uint32_t miniSector, std::uint32_t* next);
    // 0xFFFFFFFE when the mini stream's chain does not reach the sector.
    std::uint32_t MiniSectorOffset(std::uint32_t miniSector);
    [[nodiscard]] OrnCode ReadSectorBytes(std::uint32_t sector, std::uint32_t offset, std::uint32_t length,
                                          std::uint8_t* out);
    [[nodiscard]] OrnCode ReadMiniSectorBytes(std::uint32_t miniSector, std::uint32_t offset,
                                              std::uint32_t length, std::uint8_t* out);
    // Copies up to `capacity` bytes of the stream; a chain that ends early
    // stops the copy without failure (`copied` tells how much).
    [[nodiscard]] OrnCode ReadStream(std::uint32_t start, std::uint64_t size, std::uint8_t* buffer,
                                     std::uint64_t capacity, std::uint64_t* copied);
    [[nodiscard]] OrnCode ReadMiniStream(std::uint32_t start, std::uint64_t size, std::uint8_t* buffer,
                                         std::uint64_t capacity, std::uint64_t* copied);
    // The copy of both: over sectors and the FAT, or mini sectors and the mini FAT.
    [[nodiscard]] OrnCode CopyChain(bool mini, std::uint32_t start, std::uint64_t size, std::uint8_t* buffer,
                                    std::uint64_t capacity, std::uint64_t* copied);
    [[nodiscard]] OrnCode HashStream(const CQOleDirEntry& entry, EVP_MD_CTX* context, std::uint32_t runLimit);
    [[nodiscard]] OrnCode HashStreamSectors(std::uint32_t start, std::uint64_t size, EVP_MD_CTX* context,
                                            std::uint32_t runLimit);
    [[nodiscard]] OrnCode HashMiniStream(std::uint32_t start, std::uint64_t size, EVP_MD_CTX* context);

    std::uint32_t fatCache[1024] = {};
    std::uint32_t fatCacheSector = 0;
    std::uint32_t fatCacheFirst = 1;
    std::uint32_t fatCacheLast = 0;
    std::uint32_t difatCache[1024] = {};
    std::uint32_t difatCacheFirst = 1;
    std::uint32_t difatCacheLast = 0;
    std::uint32_t difatSectors[1024] = {};
    std::uint32_t difatSectorCount = 0;
    std::uint32_t sectorSize = 0;
    std::uint32_t sectorMask = 0;
    std::uint32_t miniSectorSize = 0;
    std::uint32_t miniSectorMask = 0;
    std::uint32_t dirSector = 0;
    std::uint32_t dirIndex = 0;
    std::uint64_t dirVisited = 0;
    std::uint64_t fileSize = 0;
    CQOleHeader header;
    CQOleDirEntry rootEntry;
    std::uint32_t fatEntriesPerSector = 0;
    IOrnStream* stream = nullptr;
    CQMappedFileWindow* window = nullptr;

private:
    // The sectors of the mini stream and of the mini FAT, learnt once as far
    // as asked, so that a stream of n mini sectors costs n steps, not n^2.
    [[nodiscard]] OrnCode ChainSector(std::vector<std::uint32_t>* chain, std::uint32_t first,
                                      std::uint32_t index, std::uint32_t* sector);
    [[nodiscard]] OrnCode Feed(std::uint64_t offset, std::uint64_t length, EVP_MD_CTX* context);

    std::vector<std::uint32_t> m_miniStreamChain;
    std::vector<std::uint32_t> m_miniFatChain;
    // Reads runs of regular sectors for the digest (mini sectors use the window).
    CQStreamDigestFeeder m_runFeeder{rc::BadData};
    // One mini FAT sector, so that following a mini chain does not map the
    // mini FAT and the mini stream in turn for every mini sector.
    std::uint32_t m_miniFatCache[1024] = {};
    std::uint32_t m_miniFatCacheIndex = 0xFFFFFFFF;
};
