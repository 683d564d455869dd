/*
 * Reads an OLE compound file through one shared mapped window and either copies a stream's bytes
 * out or feeds them to a digest. Prepare binds the stream and window; Open then derives the sector
 * sizes, collects the DIFAT sectors and reads the root entry, on which the later calls depend. A
 * sector number is resolved step by step: the DIFAT names the FAT sector, the FAT names the next
 * sector, and for small streams the mini FAT and the root entry's chain do the same for mini
 * sectors. These lookups share the window with the data reads, so a lookup may move it; results
 * are therefore kept as numbers or copied tables, not as pointers into the view. Hashing picks the
 * regular or the mini path by the cutoff stored in the header.
 */
#include "codesign/formats/CQOleCompoundReader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The integers are put together byte by byte, so the result depends neither on the alignment of p
// nor on the byte order of the machine; the bytes 09 00 give 9.
std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted
    // left by 24 as a signed int would leave the range of int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t Le64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

bool IsSignatureEngineCode(std::uint32_t low, std::uint32_t from, std::uint32_t to)
{
    return low >= from && low <= to;
}

// The more severe of two results; between two warnings the earlier stays
// unless it is a signature-engine code and the later one is not.
OrnCode MergeCodes(OrnCode earlier, OrnCode later)
{
    // The severity is the top two bits: 0xA0018FD3 gives 2 and 0xE001018B gives 3, so the second
    // wins in either position.
    const auto severity = [](OrnCode c) { return static_cast<std::uint32_t>(c) >> 30; };
    const std::uint32_t a = severity(earlier);
    const std::uint32_t b = severity(later);
    if (a != b) {
        return b > a ? later : earlier;
    }
    // Only severity 2 has a tie-break. For other equal severities, two successes or two errors,
    // the earlier code is kept.
    if (a == 2) {
        const std::uint32_t lowA = static_cast<std::uint32_t>(earlier) & 0xFFFF;
        const std::uint32_t lowB = static_cast<std::uint32_t>(later) & 0xFFFF;
        if (IsSignatureEngineCode(lowA, 0x8FA3, 0x8FFE) && !IsSignatureEngineCode(lowB, 0x8FA2, 0x8FFF)) {
            return later;
        }
    }
    return earlier;
}

} // namespace

// Makes no read. Open empties the mini stream and mini FAT tables again but leaves the FAT and
// DIFAT ranges alone, so a change of file has to come through here, or sectors of the former file
// would still be answered from the cache.
void CQOleCompoundReader::Prepare(IOrnStream* file, CQMappedFileWindow* fileWindow)
{
    stream = file;
    window = fileWindow;
    m_runFeeder.Attach(file);
    // A first index above the last marks a cache range as empty; the lookups test first <= last
    // before they compare an index.
    fatCacheFirst = 1;
    fatCacheLast = 0;
    difatCacheFirst = 1;
    difatCacheLast = 0;
    difatSectorCount = 0;
    m_miniStreamChain.clear();
    m_miniFatChain.clear();
    m_miniFatCacheIndex = 0xFFFFFFFF;
}

// Works in a fixed order: file size, header fields, sector sizes, DIFAT chain, root entry. The
// sizes must be set before the chain is walked, since ReadSectorBytes computes its offsets from
// them.
OrnCode CQOleCompoundReader::Open()
{
    if (stream == nullptr || window == nullptr) {
        return rc::BadArgument;
    }
    m_miniStreamChain.clear();
    m_miniFatChain.clear();
    m_miniFatCacheIndex = 0xFFFFFFFF;
    OrnCode code = stream->GetSize(&fileSize);
    if (OrnFailed(code)) {
        return code;
    }
    code = window->Map(0, 76, false);
    if (OrnFailed(code)) {
        return code;
    }
    if (window->data == nullptr || window->available < 76) {
        return ole::BadFormat;
    }
    const std::uint8_t* p = window->data;
    std::memcpy(header.signature, p, 8);
    std::memcpy(header.classId, p + 8, 16);
    header.minorVersion = Le16(p + 24);
    header.majorVersion = Le16(p + 26);
    header.byteOrder = Le16(p + 28);
    header.sectorShift = Le16(p + 30);
    header.miniSectorShift = Le16(p + 32);
    std::memcpy(header.reserved, p + 34, 6);
    header.directorySectorCount = Le32(p + 40);
    header.fatSectorCount = Le32(p + 44);
    header.firstDirectorySector = Le32(p + 48);
    header.transactionSignature = Le32(p + 52);
    header.miniStreamCutoff = Le32(p + 56);
    header.firstMiniFatSector = Le32(p + 60);
    header.miniFatSectorCount = Le32(p + 64);
    header.firstDifatSector = Le32(p + 68);
    header.difatSectorCount = Le32(p + 72);

    // The remainder keeps the shift count below 32, where shifting a 32-bit value is defined. A
    // shift of 9 gives 512-byte sectors, a mask of 511 and 128 FAT entries per sector.
    sectorSize = 1u << ((header.sectorShift & 0xFF) % 32);
    miniSectorSize = 1u << ((header.miniSectorShift & 0xFF) % 32);
    sectorMask = sectorSize - 1;
    miniSectorMask = miniSectorSize - 1;
    fatEntriesPerSector = sectorSize / 4;
    // Sizes are powers of two, so 128 to 4096 pass. The lower bound leaves room for at least one
    // 128-byte directory entry per sector; the upper bound makes a sector fit the 4096-byte local
    // buffers and its 1024 entries fit the cache arrays. Raising it means enlarging all of those.
    if (sectorSize < 80 || sectorSize > 4096 || miniSectorSize > sectorSize) {
        return ole::BadFormat;
    }
    // The format fixes mini sectors at 64 bytes. Smaller ones would multiply
    // the steps spent per byte of a small stream (up to 64 times for 1-byte
    // mini sectors), and any other size reads bytes that no conforming
    // reader would take for the stream.
    if (header.miniSectorShift != ole::kMiniSectorShift) {
        return ole::BadFormat;
    }

    OrnCode walk = rc::Ok;
    difatSectorCount = 0;
    std::uint32_t sector = header.firstDifatSector;
    // Sector 0 and the chain markers both end the walk. The count bound keeps the index inside
    // difatSectors when the chain loops.
    while (sector >= 1 && sector <= 0xFFFFFFFB && difatSectorCount < 1024) {
        difatSectors[difatSectorCount++] = sector;
        std::uint8_t next[4];
        // The last four bytes of a DIFAT sector hold the number of the next one, at offset 508 for
        // 512-byte sectors.
        walk = ReadSectorBytes(sector, sectorSize - 4, 4, next);
        if (OrnFailed(walk)) {
            break;
        }
        sector = Le32(next);
    }
    // A chain of more than 32 sectors is refused, which also catches a loop: it runs on until the
    // count reaches 1024.
    if (OrnSucceeded(walk) && difatSectorCount > 32) {
        return ole::BadFormat;
    }
    // The root entry is read even when the DIFAT walk failed; the merged result then carries the
    // more severe of the two outcomes.
    const OrnCode root = ReadRootEntry(&rootEntry);
    return MergeCodes(walk, root);
}

// Reads the entry at a given slot of a directory sector; id is only stored, not used to find it.
// The fields are copied as stored, with no range check on the name length or on the sibling and
// child numbers. On failure the entry is left unchanged.
OrnCode CQOleCompoundReader::ReadDirEntry(CQOleDirEntry* entry, std::uint32_t sector, std::uint32_t index,
                                          std::uint32_t id)
{
    if (entry == nullptr || window == nullptr) {
        return rc::BadArgument;
    }
    if (ole::IsMarker(sector)) {
        return rc::EndOfData;
    }
    // Sector numbers start after the header, which takes the place of one sector, hence the + 1.
    // With 512-byte sectors, sector 0 and index 1 give 512 + 128 = 640.
    const std::uint32_t offset = (sector + 1) * sectorSize + index * ole::kEntrySize;
    const OrnCode code = window->Map(offset, ole::kEntrySize, false);
    if (OrnFailed(code)) {
        return code;
    }
    if (window->data == nullptr || window->available < ole::kEntrySize) {
        return ole::BadFormat;
    }
    const std::uint8_t* p = window->data;
    std::memcpy(entry->name, p, 64);
    entry->nameLength = Le16(p + 64);
    entry->type = p[66];
    entry->colour = p[67];
    entry->leftSibling = Le32(p + 68);
    entry->rightSibling = Le32(p + 72);
    entry->child = Le32(p + 76);
    std::memcpy(entry->classId, p + 80, 16);
    entry->stateBits = Le32(p + 96);
    entry->creationTime = Le64(p + 100);
    entry->modificationTime = Le64(p + 108);
    entry->startSector = Le32(p + 116);
    entry->size = Le32(p + 120);
    entry->id = id;
    return rc::Ok;
}

// Resets the walk position that NextDirEntry advances, so calling it again restarts the walk from
// the first directory sector.
OrnCode CQOleCompoundReader::ReadRootEntry(CQOleDirEntry* entry)
{
    dirSector = header.firstDirectorySector;
    dirIndex = 0;
    dirVisited = 0;
    return ReadDirEntry(entry, dirSector, 0, 0);
}

// Moves dirSector and dirIndex only; the entry at the new position still has to be read with
// ReadDirEntry. A failure of the FAT lookup leaves the position where it was.
OrnCode CQOleCompoundReader::NextDirEntry()
{
    const std::uint64_t before = dirVisited++;
    // A file cannot hold more entries than its size divided by 128, so a directory chain that
    // loops is stopped here instead of being walked without end.
    if (before > fileSize / ole::kEntrySize) {
        return ole::BadFormat;
    }
    // With 512-byte sectors the index runs from 0 to 3; after 3 the walk goes on at index 0 of the
    // next sector in the chain.
    if (dirIndex < sectorSize / ole::kEntrySize - 1) {
        ++dirIndex;
    } else {
        std::uint32_t next = 0;
        const OrnCode code = NextSector(dirSector, &next);
        if (OrnFailed(code)) {
            return code;
        }
        dirSector = next;
        dirIndex = 0;
    }
    return ole::IsMarker(dirSector) ? ole::EndOfDirectory : rc::Ok;
}

// Looks up the successor of a sector in the FAT, loading the FAT sector that covers it on a cache
// miss. The value is returned as stored and may be a chain marker, so callers test it before using
// it as a sector.
OrnCode CQOleCompoundReader::NextSector(std::uint32_t sector, std::uint32_t* next)
{
    if (fatCacheFirst <= fatCacheLast && sector >= fatCacheFirst && sector <= fatCacheLast) {
        *next = fatCache[sector - fatCacheFirst];
        return rc::Ok;
    }
    if (fatEntriesPerSector == 0) {
        return ole::BadFormat;
    }
    // With 128 entries per FAT sector, sector 300 lies in FAT sector k = 2 at entry 44, and the
    // cache then covers sectors 256 to 383.
    const std::uint32_t k = sector / fatEntriesPerSector;
    std::uint32_t fatSector = 0;
    OrnCode code = FatSectorNumber(k, &fatSector);
    if (OrnFailed(code)) {
        return code;
    }
    if (ole::IsMarker(fatSector)) {
        return rc::EndOfData;
    }
    std::uint8_t bytes[4096];
    // Until the new sector is in, the cache holds nothing.
    fatCacheFirst = 1;
    fatCacheLast = 0;
    code = ReadSectorBytes(fatSector, 0, fatEntriesPerSector * 4, bytes);
    if (OrnFailed(code)) {
        return code;
    }
    for (std::uint32_t i = 0; i < fatEntriesPerSector; ++i) {
        fatCache[i] = Le32(bytes + 4 * i);
    }
    fatCacheSector = fatSector;
    fatCacheFirst = k * fatEntriesPerSector;
    fatCacheLast = fatCacheFirst + fatEntriesPerSector - 1;
    *next = fatCache[sector % fatEntriesPerSector];
    return rc::Ok;
}

// Finds where the FAT sector with the given index is stored. The first 109 numbers come from the
// header, the rest from the sectors Open collected in difatSectors. Both kinds share one cache, so
// going from one to the other reloads it.
OrnCode CQOleCompoundReader::FatSectorNumber(std::uint32_t index, std::uint32_t* sector)
{
    if (difatCacheFirst <= difatCacheLast && index >= difatCacheFirst && index <= difatCacheLast) {
        *sector = difatCache[index - difatCacheFirst];
        return rc::Ok;
    }
    std::uint8_t bytes[4096];
    // The range is emptied before the read, so a failure below leaves no stale range behind.
    difatCacheFirst = 1;
    difatCacheLast = 0;
    if (index < ole::kHeaderDifatEntries) {
        // Sector "-1" is the header: (0xFFFFFFFF + 1) * size wraps to 0.
        const OrnCode code = ReadSectorBytes(0xFFFFFFFF, 76, ole::kHeaderDifatEntries * 4, bytes);
        if (OrnFailed(code)) {
            return code;
        }
        for (std::uint32_t i = 0; i < ole::kHeaderDifatEntries; ++i) {
            difatCache[i] = Le32(bytes + 4 * i);
        }
        difatCacheFirst = 0;
        difatCacheLast = ole::kHeaderDifatEntries - 1;
        *sector = difatCache[index];
        return rc::Ok;
    }
    // One slot of each DIFAT sector is the link to the next, so 512-byte sectors carry 127
    // numbers, not 128. Index 300 is 191 past the header's 109, which gives block 1, entry 64.
    const std::uint32_t perBlock = fatEntriesPerSector - 1;
    const std::uint32_t block = (index - ole::kHeaderDifatEntries) / perBlock;
    const std::uint32_t entry = (index - ole::kHeaderDifatEntries) % perBlock;
    // This test also keeps the index into difatSectors within the part that Open filled.
    if (block >= difatSectorCount) {
        return ole::BadFormat;
    }
    const OrnCode code = ReadSectorBytes(difatSectors[block], 0, sectorSize, bytes);
    if (OrnFailed(code)) {
        return code;
    }
    for (std::uint32_t i = 0; i < fatEntriesPerSector; ++i) {
        difatCache[i] = Le32(bytes + 4 * i);
    }
    difatCacheFirst = ole::kHeaderDifatEntries + block * perBlock;
    // The link slot is copied into the cache but left out of the range: for block 1 of 512-byte
    // sectors the range is 236 to 362, which is 127 indexes.
    difatCacheLast = difatCacheFirst + fatEntriesPerSector - 2;
    *sector = difatCache[entry];
    return rc::Ok;
}

// Returns the sector at a position of a chain, extending the remembered part only as far as
// needed: with three sectors known, index 5 costs three more steps. Sectors learnt before a
// failure stay in the vector and remain valid. One vector must always be used with the same first
// sector, because that number is read only while the vector is empty.
OrnCode CQOleCompoundReader::ChainSector(std::vector<std::uint32_t>* chain, std::uint32_t first,
                                         std::uint32_t index, std::uint32_t* sector)
{
    // A chain longer than the file has sectors loops.
    const std::uint64_t limit = fileSize / sectorSize + 1;
    while (chain->size() <= index) {
        std::uint32_t next = first;
        if (!chain->empty()) {
            const OrnCode code = NextSector(chain->back(), &next);
            if (OrnFailed(code)) {
                return code;
            }
        }
        if (ole::IsMarker(next)) {
            return rc::EndOfData;
        }
        if (chain->size() >= limit) {
            return ole::BadFormat;
        }
        try {
            chain->push_back(next);
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
    }
    *sector = (*chain)[index];
    return rc::Ok;
}

// Mini FAT counterpart of NextSector. The mini FAT is itself a chain of regular sectors, so its
// n-th sector is found through ChainSector; with 128 entries per sector, mini sector 200 is entry
// 72 of mini FAT sector 1.
OrnCode CQOleCompoundReader::NextMiniSector(std::uint32_t miniSector, std::uint32_t* next)
{
    if (window == nullptr || fatEntriesPerSector == 0) {
        return rc::BadArgument;
    }
    const std::uint32_t index = miniSector / fatEntriesPerSector;
    if (index != m_miniFatCacheIndex) {
        std::uint32_t sector = 0;
        OrnCode code = ChainSector(&m_miniFatChain, header.firstMiniFatSector, index, &sector);
        if (OrnFailed(code)) {
            return code;
        }
        // This mapping has to follow ChainSector, which may move the window while it reads the
        // FAT.
        code = window->Map((sector + 1) * sectorSize, sectorSize, false);
        if (OrnFailed(code)) {
            return code;
        }
        if (window->data == nullptr || window->available < sectorSize) {
            return ole::BadFormat;
        }
        for (std::uint32_t i = 0; i < fatEntriesPerSector; ++i) {
            m_miniFatCache[i] = Le32(window->data + 4 * i);
        }
        // Set only after the table is filled, so an earlier failure leaves the old table and its
        // index matching.
        m_miniFatCacheIndex = index;
    }
    *next = m_miniFatCache[miniSector % fatEntriesPerSector];
    return rc::Ok;
}

// Turns a mini sector number into a file offset. The mini stream is stored in the chain that
// starts at the root entry, so Open must have read that entry. Any failure on the way gives
// 0xFFFFFFFE, which cannot be mistaken for an offset, since real results are multiples of 64.
std::uint32_t CQOleCompoundReader::MiniSectorOffset(std::uint32_t miniSector)
{
    if (sectorSize == 0) {
        return ole::kEndOfChain;
    }
    // With 512-byte sectors, mini sector 10 starts at byte 640 of the mini stream: position 1 in
    // the chain, 128 bytes into that sector.
    const std::uint64_t p = std::uint64_t{miniSectorSize} * miniSector;
    if (p / sectorSize > 0xFFFFFFFF) {
        return ole::kEndOfChain;
    }
    std::uint32_t sector = 0;
    if (OrnFailed(ChainSector(&m_miniStreamChain, rootEntry.startSector, static_cast<std::uint32_t>(p / sectorSize),
                              &sector))) {
        return ole::kEndOfChain;
    }
    return (sector + 1) * sectorSize + static_cast<std::uint32_t>(p & sectorMask);
}

OrnCode CQOleCompoundReader::ReadSectorBytes(std::uint32_t sector, std::uint32_t offset, std::uint32_t length,
                                             std::uint8_t* out)
{
    if (length == 0) {
        return rc::Ok;
    }
    if (window == nullptr || out == nullptr) {
        return rc::BadArgument;
    }
    // For sector 0xFFFFFFFF the unsigned sum wraps to 0 and the header is mapped; FatSectorNumber
    // relies on this.
    const OrnCode code = window->Map((sector + 1) * sectorSize, sectorSize, false);
    if (OrnFailed(code)) {
        return code;
    }
    // The view may be shorter than a sector as long as it covers the bytes asked for. The sum is
    // taken in 64 bits so that it cannot wrap.
    if (window->data == nullptr || window->available < std::uint64_t{offset} + length) {
        return ole::SectorOverrun;
    }
    std::memcpy(out, window->data + offset, length);
    return rc::Ok;
}

OrnCode CQOleCompoundReader::ReadMiniSectorBytes(std::uint32_t miniSector, std::uint32_t offset,
                                                 std::uint32_t length, std::uint8_t* out)
{
    if (length == 0) {
        return rc::Ok;
    }
    if (window == nullptr || out == nullptr) {
        return rc::BadArgument;
    }
    // The position must be known before the window is mapped, as finding it may move the window. A
    // failure to find or map it is reported as the end of data; a view that is too short is a
    // format error.
    const std::uint32_t at = MiniSectorOffset(miniSector);
    if (at == ole::kEndOfChain || OrnFailed(window->Map(at, miniSectorSize, false)) || window->data == nullptr) {
        return rc::EndOfData;
    }
    if (window->available < std::uint64_t{offset} + length) {
        return ole::BadFormat;
    }
    std::memcpy(out, window->data + offset, length);
    return rc::Ok;
}

OrnCode CQOleCompoundReader::ReadStream(std::uint32_t start, std::uint64_t size, std::uint8_t* buffer,
                                        std::uint64_t capacity, std::uint64_t* copied)
{
    return CopyChain(false, start, size, buffer, capacity, copied);
}

OrnCode CQOleCompoundReader::ReadMiniStream(std::uint32_t start, std::uint64_t size, std::uint8_t* buffer,
                                            std::uint64_t capacity, std::uint64_t* copied)
{
    return CopyChain(true, start, size, buffer, capacity, copied);
}

// Copies min(size, capacity) bytes, one unit at a time: 1300 bytes in 512-byte sectors go as 512,
// 512 and 276. Each round adds to done, so a chain that loops still ends once the wanted count is
// reached. When a read or lookup fails, copied is not written, though the buffer may already hold
// part of the data.
OrnCode CQOleCompoundReader::CopyChain(bool mini, std::uint32_t start, std::uint64_t size, std::uint8_t* buffer,
                                       std::uint64_t capacity, std::uint64_t* copied)
{
    if (size == 0 || ole::IsMarker(start)) {
        return rc::EndOfData;
    }
    if (buffer == nullptr) {
        return rc::BadArgument;
    }
    const std::uint32_t unit = mini ? miniSectorSize : sectorSize;
    const auto read = mini ? &CQOleCompoundReader::ReadMiniSectorBytes : &CQOleCompoundReader::ReadSectorBytes;
    const auto next = mini ? &CQOleCompoundReader::NextMiniSector : &CQOleCompoundReader::NextSector;
    const std::uint64_t want = std::min(size, capacity);
    std::uint64_t done = 0;
    std::uint32_t sector = start;
    while (done < want) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(want - done, unit));
        const OrnCode code = (this->*read)(sector, 0, chunk, buffer + done);
        if (OrnFailed(code)) {
            return code;
        }
        done += chunk;
        // Stops before the successor of the last unit is looked up, so a bad link after the final
        // needed byte does not fail the copy.
        if (done == want) {
            break;
        }
        const OrnCode advanced = (this->*next)(sector, &sector);
        if (OrnFailed(advanced)) {
            return advanced;
        }
        if (ole::IsMarker(sector)) {
            break;
        }
    }
    if (copied != nullptr) {
        *copied = done;
    }
    return rc::Ok;
}

// Sends a directory entry's stream to the matching hash path. The cutoff is the header's value: if
// it is 4096, a stream of 4096 bytes uses regular sectors and one of 4095 uses mini sectors. The
// run limit matters only for regular sectors.
OrnCode CQOleCompoundReader::HashStream(const CQOleDirEntry& entry, EVP_MD_CTX* context, std::uint32_t runLimit)
{
    if (context == nullptr) {
        return rc::BadData;
    }
    // Every byte of a stream lies in the file: a larger size can only come
    // with a chain that loops, which would hash up to 4 GiB per entry.
    if (entry.size > fileSize) {
        return ole::BadFormat;
    }
    if (entry.size >= header.miniStreamCutoff) {
        return HashStreamSectors(entry.startSector, entry.size, context, runLimit);
    }
    return HashMiniStream(entry.startSector, entry.size, context);
}

// Hashes a byte range of the file through the window, which may deliver it in several views. On
// failure the context may already have taken in part of the range, so its digest is then of no
// use.
OrnCode CQOleCompoundReader::Feed(std::uint64_t offset, std::uint64_t length, EVP_MD_CTX* context)
{
    // The offset is compared first so that the subtraction cannot wrap below zero.
    if (offset > fileSize || length > fileSize - offset) {
        return rc::EndOfData;
    }
    std::uint64_t left = length;
    OrnCode code = window->Map(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(left), false);
    while (OrnSucceeded(code)) {
        if (window->data == nullptr || window->available == 0) {
            return rc::EndOfData;
        }
        const std::uint64_t take = std::min(window->available, left);
        if (EVP_DigestUpdate(context, window->data, take) != 1) {
            return rc::BadData;
        }
        left -= take;
        if (left == 0) {
            return rc::Ok;
        }
        if (window->reachesEnd != 0) {
            return rc::EndOfData;
        }
        // Reached only when the whole view was consumed, so the next one starts right behind it:
        // after 40 of 64 bytes, 24 remain to be mapped.
        code = window->Map(static_cast<std::int64_t>(window->position + window->available),
                           static_cast<std::int64_t>(left), false);
    }
    return code;
}

// Gathers sectors that lie next to each other in the file into runs and feeds each run with one
// call. For 1300 bytes in 512-byte sectors 5, 6 and 9, the runs are 1024 bytes from sector 5 and
// 276 bytes from sector 9. Where runs are cut does not change the digest, because the bytes arrive
// in the same order.
OrnCode CQOleCompoundReader::HashStreamSectors(std::uint32_t start, std::uint64_t size, EVP_MD_CTX* context,
                                               std::uint32_t runLimit)
{
    if (context == nullptr || window == nullptr) {
        return rc::BadData;
    }
    if (ole::IsMarker(start)) {
        return rc::EndOfData;
    }
    if (m_runFeeder.Stream() != stream) {
        m_runFeeder.Attach(stream);
    }
    std::uint32_t limit = runLimit;
    // A limit of 0 means no cap. A cap below one sector yields runs of a single sector, since a
    // run takes its first sector before the limit is tested.
    if (limit != 0 && limit < sectorSize) {
        limit = sectorSize - 1;
    }
    std::uint64_t left = size;
    std::uint32_t sector = start;
    while (left > 0) {
        // Bytes are still owed here, so a marker means that the chain is shorter than the stream's
        // size.
        if (ole::IsMarker(sector)) {
            return rc::InPageError;
        }
        const std::uint32_t runStart = sector;
        std::uint64_t runLength = 0;
        std::uint32_t next = ole::kEndOfChain;
        for (;;) {
            runLength += std::min<std::uint64_t>(left - runLength, sectorSize);
            // The last sector counts only for the bytes still left, and its successor is not
            // looked up.
            if (runLength == left) {
                break;
            }
            const OrnCode code = NextSector(sector, &next);
            if (OrnFailed(code)) {
                return code;
            }
            // The limit is tested before the next sector is added, so a run can pass it by up to
            // one sector: with a limit of 1024 and 512-byte sectors it grows to 1536 bytes.
            if (next == sector + 1 && !ole::IsMarker(next) && (limit == 0 || runLength <= limit)) {
                sector = next;
                continue;
            }
            break;
        }
        const std::uint64_t runOffset = std::uint64_t{static_cast<std::uint32_t>((runStart + 1) * sectorSize)};
        if (runOffset > fileSize || runLength > fileSize - runOffset) {
            return rc::EndOfData;
        }
        const OrnCode code = m_runFeeder.Feed(context, runOffset, runLength);
        if (OrnFailed(code)) {
            return code;
        }
        left -= runLength;
        sector = next;
    }
    return rc::Ok;
}

// Hashes a small stream one mini sector at a time, since neighbouring mini sectors may lie in
// distant regular sectors. For 100 bytes it feeds 64 and then 36. Feed gets an offset rather than
// a pointer because both lookups can move the window.
OrnCode CQOleCompoundReader::HashMiniStream(std::uint32_t start, std::uint64_t size, EVP_MD_CTX* context)
{
    if (context == nullptr || window == nullptr) {
        return rc::BadData;
    }
    // The start is tested before the size, so a stream of length 0 that starts at a marker gives
    // EndOfData, not Ok.
    if (ole::IsMarker(start)) {
        return rc::EndOfData;
    }
    std::uint64_t left = size;
    std::uint32_t sector = start;
    while (left > 0) {
        if (ole::IsMarker(sector)) {
            return rc::InPageError;
        }
        const std::uint64_t chunk = std::min<std::uint64_t>(left, miniSectorSize);
        const std::uint32_t at = MiniSectorOffset(sector);
        if (at == ole::kEndOfChain) {
            return rc::EndOfData;
        }
        OrnCode code = Feed(at, chunk, context);
        if (OrnFailed(code)) {
            return code;
        }
        left -= chunk;
        if (left == 0) {
            break;
        }
        code = NextMiniSector(sector, &sector);
        if (OrnFailed(code)) {
            return code;
        }
    }
    return rc::Ok;
}
