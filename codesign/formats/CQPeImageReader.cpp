/*
 * Parses a PE file in two layers: the model reads raw bytes from the stream and keeps them, and
 * the reader decodes them into fields. Parsing goes from the MZ header to the PE offset and on to
 * the optional header's magic, which selects the PE32 or PE32+ buffer before the full headers and
 * section table are loaded. The optional header is kept both as stored and normalised, so the
 * certificate directory can be answered with its unaltered file values. PeOffset and
 * CertificateDirectory are meaningful once Parse has reported a PE image.
 */
#include "codesign/formats/CQPeImageReader.h"

#include "codesign/QSignatureErrorCode.h"

#include <cstring>
#include <new>

namespace {

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters:
// the bytes 0B 01 give 0x10B, the PE32 magic.
std::uint16_t U16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t U32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t U64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(U32(p)) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
}

bool IsPowerOfTwo(std::uint32_t v)
{
    // v & (v - 1) clears the lowest set bit, so one-bit values leave 0: 512 & 511 is 0, but 768 &
    // 767 is 512. Zero would pass that test too and is excluded first.
    return v != 0 && (v & (v - 1)) == 0;
}

std::uint64_t RoundUp(std::uint64_t v, std::uint64_t a)
{
    // An alignment of 0 returns v unchanged instead of dividing by zero. Rounding 1000 to 512
    // gives 1511 / 512 = 2, so 1024.
    return a == 0 ? v : (v + a - 1) / a * a;
}

// Reads up to `length` bytes at `position`; `got` tells how many arrived.
// The end of the file is no failure here.
OrnCode ReadUpTo(IOrnStream* s, std::uint64_t position, void* buffer, std::uint64_t length, std::uint64_t* got)
{
    *got = 0;
    const OrnCode code = s->ReadAt(static_cast<std::int64_t>(position), buffer, length, got);
    if (OrnIsEndOfData(code)) {
        return rc::Ok;
    }
    return OrnFailed(code) ? code : rc::Ok;
}

// The layouts differ in two places: PE32 has a 4-byte baseOfData and a 4-byte image base where
// PE32+ has one 8-byte base, and the four stack and heap sizes grow from 4 to 8 bytes. That moves
// the directories from 96 to 112. Reading ends at opt + 224 or opt + 240, exactly the end of the
// matching header buffer, so opt must point 24 bytes into it.
void FillOptional(const std::uint8_t* opt, std::uint32_t kind, QPeOptionalHeader* h)
{
    *h = QPeOptionalHeader{};
    h->magic = U16(opt);
    h->majorLinkerVersion = opt[2];
    h->minorLinkerVersion = opt[3];
    h->sizeOfCode = U32(opt + 4);
    h->sizeOfInitializedData = U32(opt + 8);
    h->sizeOfUninitializedData = U32(opt + 12);
    h->addressOfEntryPoint = U32(opt + 16);
    h->baseOfCode = U32(opt + 20);
    std::uint32_t at = 0;
    if (kind == 1) {
        h->baseOfData = U32(opt + 24);
        h->imageBase = U32(opt + 28);
    } else {
        h->imageBase = U64(opt + 24);
    }
    h->sectionAlignment = U32(opt + 32);
    h->fileAlignment = U32(opt + 36);
    h->majorOperatingSystemVersion = U16(opt + 40);
    h->minorOperatingSystemVersion = U16(opt + 42);
    h->majorImageVersion = U16(opt + 44);
    h->minorImageVersion = U16(opt + 46);
    h->majorSubsystemVersion = U16(opt + 48);
    h->minorSubsystemVersion = U16(opt + 50);
    h->win32VersionValue = U32(opt + 52);
    h->sizeOfImage = U32(opt + 56);
    h->sizeOfHeaders = U32(opt + 60);
    h->checkSum = U32(opt + 64);
    h->subsystem = U16(opt + 68);
    h->dllCharacteristics = U16(opt + 70);
    if (kind == 1) {
        h->sizeOfStackReserve = U32(opt + 72);
        h->sizeOfStackCommit = U32(opt + 76);
        h->sizeOfHeapReserve = U32(opt + 80);
        h->sizeOfHeapCommit = U32(opt + 84);
        h->loaderFlags = U32(opt + 88);
        h->numberOfRvaAndSizes = U32(opt + 92);
        at = 96;
    } else {
        h->sizeOfStackReserve = U64(opt + 72);
        h->sizeOfStackCommit = U64(opt + 80);
        h->sizeOfHeapReserve = U64(opt + 88);
        h->sizeOfHeapCommit = U64(opt + 96);
        h->loaderFlags = U32(opt + 104);
        h->numberOfRvaAndSizes = U32(opt + 108);
        at = 112;
    }
    for (std::uint32_t i = 0; i < pe::kDirectoryCount; ++i) {
        h->dataDirectory[i].virtualAddress = U32(opt + at + 8 * i);
        h->dataDirectory[i].size = U32(opt + at + 8 * i + 4);
    }
}

} // namespace

OrnCode CQPeImageModel::LoadMzHeader(bool* isMz)
{
    *isMz = false;
    if (mzLoaded == 0) {
        std::uint64_t got = 0;
        std::memset(mz, 0, sizeof mz);
        const OrnCode code = ReadUpTo(m_stream, 0, mz, sizeof mz, &got);
        if (OrnFailed(code)) {
            return code;
        }
        // A file of 40 bytes still counts as loaded, and the memset above makes its PE offset
        // field at 60 read as 0. Below 26 bytes the flag stays clear and the file is reported as
        // not MZ.
        if (got < pe::kMzMinimum) {
            return rc::Ok;
        }
        mzLoaded = 1;
    }
    *isMz = mz[0] == 0x4D && mz[1] == 0x5A;
    return rc::Ok;
}

OrnCode CQPeImageModel::ReadMagic(std::uint64_t peOffset, std::uint16_t* magic, bool* present)
{
    *magic = 0;
    *present = false;
    std::uint8_t b[2] = {};
    std::uint64_t got = 0;
    const OrnCode code = m_stream->ReadAt(static_cast<std::int64_t>(peOffset + pe::kOptionalHeaderOffset), b,
                                          sizeof b, &got);
    if (OrnFailed(code)) {
        // The PE offset lies beyond the file, or the read failed: no image.
        return rc::Ok;
    }
    // A read that succeeds with fewer than two bytes is an error, whereas a read that fails
    // outright means no image.
    if (got < sizeof b) {
        return rc::InPageError;
    }
    *magic = U16(b);
    *present = true;
    return rc::Ok;
}

OrnCode CQPeImageModel::LoadPeHeaders(std::uint32_t kind, std::uint64_t peOffset)
{
    std::uint8_t* headers = kind == 1 ? pe32 : pe32Plus;
    std::uint8_t& loaded = kind == 1 ? pe32Loaded : pe32PlusLoaded;
    const std::uint32_t size = kind == 1 ? pe::kPe32HeadersSize : pe::kPe32PlusHeadersSize;
    const std::uint32_t minimum = kind == 1 ? pe::kPe32Minimum : pe::kPe32PlusMinimum;
    if (loaded != 0 && loadedOffset == peOffset) {
        return rc::Ok;
    }
    // The flag is cleared before the buffer is overwritten and set again only once the section
    // table is in, so after a failure midway the next call reads everything anew.
    loaded = 0;
    // A file may end after `minimum` bytes and still be accepted; zeroing makes the fields past
    // its end read as 0.
    std::memset(headers, 0, size);
    std::uint64_t got = 0;
    OrnCode code = ReadUpTo(m_stream, peOffset, headers, size, &got);
    if (OrnFailed(code)) {
        return code;
    }
    if (got < minimum) {
        return rc::EndOfData;
    }
    const std::uint16_t count = U16(headers + 6);
    // The limit keeps the table at no more than 255 * 40 = 10200 bytes, whatever the file claims.
    if (count >= pe::kSectionLimit) {
        return qsig::TableLimit;
    }
    const std::uint64_t tableBytes = std::uint64_t{count} * pe::kSectionHeaderSize;
    const std::uint64_t capacity =
        RoundUp(count, pe::kSectionCapacityStep) * pe::kSectionHeaderSize;
    try {
        sectionTable.reserve(capacity);
        sectionTable.assign(tableBytes, 0);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    if (tableBytes != 0) {
        // The table follows the optional header, whose size is taken from the file rather than
        // from the layout. With a PE offset of 128 and a size of 224 it starts at 128 + 24 + 224 =
        // 376.
        const std::uint64_t at = peOffset + pe::kOptionalHeaderOffset + U16(headers + 20);
        code = ReadUpTo(m_stream, at, sectionTable.data(), tableBytes, &got);
        if (OrnFailed(code)) {
            return code;
        }
        if (got < tableBytes) {
            return rc::EndOfData;
        }
    }
    sectionCount = count;
    loadedOffset = peOffset;
    loaded = 1;
    return rc::Ok;
}

std::uint32_t CQPeImageReader::PeOffset() const
{
    // Reads the model's buffer, so LoadMzHeader must have run; until then the buffer is zero and
    // so is the answer.
    return U32(model->mz + pe::kPeOffsetField);
}

OrnCode CQPeImageReader::Parse(bool* isPeOut)
{
    if ((state & 1) != 0) {
        *isPeOut = (isPe & 1) != 0;
        return rc::Ok;
    }
    bool answer = false;
    const OrnCode code = ParseOnce(&answer);
    *isPeOut = answer;
    // LoadPeHeaders reports headers or a section table cut short as EndOfData. For the caller this
    // is just a file that is no PE image, so the answer stays false and the code becomes Ok.
    if (code == rc::EndOfData) {
        return rc::Ok;
    }
    return code;
}

OrnCode CQPeImageReader::ParseOnce(bool* answer)
{
    *answer = false;
    if (model == nullptr || model->Stream() == nullptr) {
        return rc::BadArgument;
    }
    bool isMz = false;
    OrnCode code = model->LoadMzHeader(&isMz);
    // Without the MZ signature the code is a success, and returning it with the answer still false
    // says "no PE image".
    if (OrnFailed(code) || !isMz) {
        return code;
    }
    const std::uint64_t peOffset = PeOffset();
    std::uint16_t magic = 0;
    bool present = false;
    code = model->ReadMagic(peOffset, &magic, &present);
    if (OrnFailed(code) || !present) {
        return code;
    }
    // imageKind is set before the PE signature is checked, so a nonzero kind alone proves nothing;
    // the isPe bit is set at the very end.
    if (magic == pe::kMagicPe32) {
        imageKind = 1;
    } else if (magic == pe::kMagicPe32Plus) {
        imageKind = 2;
    } else {
        return rc::Ok;
    }
    code = model->LoadPeHeaders(imageKind, peOffset);
    if (OrnFailed(code)) {
        return code;
    }
    const std::uint8_t* headers = imageKind == 1 ? model->pe32 : model->pe32Plus;
    if (U32(headers) != pe::kSignature) {
        return rc::Ok;
    }
    if (imageKind == 1) {
        std::memcpy(pe32, headers, sizeof pe32);
    } else {
        std::memcpy(pe32Plus, headers, sizeof pe32Plus);
    }
    fileHeader.machine = U16(headers + 4);
    fileHeader.numberOfSections = U16(headers + 6);
    fileHeader.timeDateStamp = U32(headers + 8);
    fileHeader.pointerToSymbolTable = U32(headers + 12);
    fileHeader.numberOfSymbols = U32(headers + 16);
    fileHeader.sizeOfOptionalHeader = U16(headers + 20);
    fileHeader.characteristics = U16(headers + 22);
    if (model->sectionCount >= pe::kSectionLimit) {
        return qsig::TableLimit;
    }
    try {
        sections.reserve(RoundUp(model->sectionCount, pe::kSectionCapacityStep));
        sections.assign(model->sectionCount, QPeSection{});
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    for (std::uint32_t i = 0; i < model->sectionCount; ++i) {
        const std::uint8_t* s = model->sectionTable.data() + std::size_t{i} * pe::kSectionHeaderSize;
        QPeSection& out = sections[i];
        // The name is copied as 8 raw bytes and has no terminating zero when it fills them.
        std::memcpy(out.name, s, sizeof out.name);
        out.virtualSize = U32(s + 8);
        out.virtualAddress = U32(s + 12);
        out.sizeOfRawData = U32(s + 16);
        out.pointerToRawData = U32(s + 20);
        out.characteristics = U32(s + 36);
    }
    FillOptional(headers + pe::kOptionalHeaderOffset, imageKind, &stored);
    // The sections are normalised in place, so their raw values survive only in the model's
    // sectionTable.
    normalised = stored;
    Normalise();
    // Set last, so a parse that failed or found no image runs again on the next call.
    state |= 1;
    isPe |= 1;
    *answer = true;
    return rc::Ok;
}

void CQPeImageReader::Normalise()
{
    std::uint32_t& fileAlign = normalised.fileAlignment;
    std::uint32_t& sectionAlign = normalised.sectionAlignment;
    // The alignments are settled first because the steps below round to them. 512 / 4096 and 16 /
    // 16 pass; 256 / 4096 is reset, since unequal alignments need a file alignment that is a
    // multiple of 512.
    if (!IsPowerOfTwo(fileAlign) || !IsPowerOfTwo(sectionAlign) ||
        (fileAlign != sectionAlign && fileAlign % 512 != 0)) {
        fileAlign = 512;
        sectionAlign = 4096;
        fixups |= pefix::Alignment;
    }
    std::uint64_t inMemory = 0;
    for (const QPeSection& s : sections) {
        inMemory += RoundUp(s.virtualSize, sectionAlign);
        // This sums the virtual sizes before the loop below changes them, and only sets a flag;
        // sizeOfImage keeps its value.
        if (inMemory > normalised.sizeOfImage) {
            fixups |= pefix::ImageTooSmall;
            break;
        }
    }
    for (QPeSection& s : sections) {
        // With a section alignment below 4096 the raw pointer and size stay as the file gives
        // them.
        if (sectionAlign >= 4096) {
            if (s.pointerToRawData % 512 != 0) {
                // The start moves down and the size grows by the same amount, so the end stays
                // put: pointer 1000 and size 600 become 512 and 1088, still ending at 1600. With a
                // file alignment of 512 the end then rounds to 2048 and the size to 1536.
                const std::uint64_t down = s.pointerToRawData / 512 * 512;
                if (s.sizeOfRawData != 0) {
                    s.sizeOfRawData += s.pointerToRawData - down;
                }
                s.pointerToRawData = down;
                fixups |= pefix::RawPointer;
            }
            const std::uint64_t end = s.pointerToRawData + s.sizeOfRawData;
            const std::uint64_t alignedEnd = RoundUp(RoundUp(end, 512), fileAlign);
            if (alignedEnd > end) {
                s.sizeOfRawData = alignedEnd - s.pointerToRawData;
                fixups |= pefix::RawSize;
            }
        }
        // Comes after the raw size is settled and before the rounding below: a raw size of 1536 is
        // taken over here and then becomes 4096 under a section alignment of 4096.
        if (s.virtualSize == 0) {
            s.virtualSize = s.sizeOfRawData;
            fixups |= pefix::VirtualFromRaw;
        }
        if (s.virtualSize % sectionAlign != 0) {
            s.virtualSize = RoundUp(s.virtualSize, sectionAlign);
            fixups |= pefix::VirtualRounded;
        }
    }
}
