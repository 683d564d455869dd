/*
 * Runs the PE header reader over a PE32 and a PE32+ DLL and over copies patched a few bytes at a
 * time. Each test hands its bytes to the fixture, which builds stream, model and reader anew,
 * parses, and returns the code next to the is-PE flag. The tests then compare the reader's fields
 * with the same bytes read at fixed offsets, or with a table of wanted values. Numbers as stored
 * in the file and numbers after normalisation are checked apart, with the fixup bits telling which
 * repairs were made.
 */
#include "base/streams/OrnMemoryStream.h"
#include "codesign/formats/CQPeImageReader.h"
#include "codesign/QSignatureErrorCode.h"
#include "tests/codesign/PeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using petest::Get16;
using petest::Get32;
using petest::PeOffset;
using petest::Put16;
using petest::Put32;
using petest::SectionTable;

// Keeps the code and the flag apart because code 0 only says that reading went well: bytes that
// are no PE image also give 0, with isPe false.
struct ParseOutcome {
    OrnCode code = 0;
    bool isPe = false;
};

// Parses `bytes` and keeps the reader for the checks of one test.
class PeReaderTest : public ::testing::Test {
protected:
    // Works on a copy held by the fixture, since the stream is given a pointer into m_bytes and
    // the reader stays in use after this returns. The chain is rebuilt from the stream up, so no
    // state of an earlier parse carries over into the next case.
    ParseOutcome Parse(const std::vector<std::uint8_t>& bytes)
    {
        m_bytes = bytes;
        m_stream = std::make_unique<OrnMemoryStream>(m_bytes.data(), m_bytes.size());
        m_model = std::make_unique<CQPeImageModel>(m_stream.get());
        m_reader = std::make_unique<CQPeImageReader>(m_model.get());
        ParseOutcome out;
        out.code = m_reader->Parse(&out.isPe);
        return out;
    }

    // Declared from the bytes up to the reader, so that destruction runs the other way and nothing
    // outlives what it points to.
    std::vector<std::uint8_t> m_bytes;
    std::unique_ptr<OrnMemoryStream> m_stream;
    std::unique_ptr<CQPeImageModel> m_model;
    std::unique_ptr<CQPeImageReader> m_reader;
};

TEST_F(PeReaderTest, RealDllsParseAsTheirLayoutWithHeadersAsTheBytesSay)
{
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        const std::vector<std::uint8_t> dll = petest::Dll(plus);
        ASSERT_GT(dll.size(), 1024u);
        const ParseOutcome r = Parse(dll);
        ASSERT_EQ(r.code, 0);
        ASSERT_TRUE(r.isPe);
        const std::size_t p = PeOffset(dll);
        EXPECT_EQ(m_reader->imageKind, plus ? 2u : 1u);
        EXPECT_EQ(m_reader->PeOffset(), p);
        EXPECT_EQ(m_reader->fileHeader.numberOfSections, Get16(dll, p + 6));
        EXPECT_EQ(m_reader->sections.size(), Get16(dll, p + 6));
        // The optional header starts at p + 24 and its checksum lies 64 bytes in, which gives p +
        // 88 in both layouts.
        EXPECT_EQ(m_reader->stored.checkSum, Get32(dll, p + 88));
        EXPECT_EQ(m_reader->stored.sizeOfImage, Get32(dll, p + 24 + 56));
        // The import directory (entry 1) sits before the certificate
        // directory in both layouts.
        const std::size_t dirs = p + 24 + (plus ? 112 : 96);
        // A directory entry is 8 bytes, address then size, so entry 1 begins at dirs + 8: p + 128
        // for PE32, p + 144 for PE32+.
        EXPECT_EQ(m_reader->stored.dataDirectory[1].virtualAddress, Get32(dll, dirs + 8));
        EXPECT_EQ(m_reader->stored.dataDirectory[1].size, Get32(dll, dirs + 12));
        EXPECT_EQ(m_reader->stored.magic, plus ? 0x20B : 0x10B);
        EXPECT_EQ(m_reader->stored.fileAlignment, 0x200u);
        EXPECT_EQ(m_reader->stored.sectionAlignment, 0x1000u);
        EXPECT_EQ(m_reader->fixups & pefix::Alignment, 0u);
        // A second parse answers from the stored state without reading.
        m_bytes.assign(m_bytes.size(), 0);
        bool again = false;
        // The buffer was zeroed at its old length, so the stream's pointer still holds but there
        // is no MZ left to find; success here can come only from what the first parse kept.
        EXPECT_EQ(m_reader->Parse(&again), 0);
        EXPECT_TRUE(again);
    }
}

TEST_F(PeReaderTest, FilesThatAreNoPeImageAnswerZeroWithIsPeFalse)
{
    const std::vector<std::uint8_t> dll = petest::Dll(false);
    const std::size_t p = PeOffset(dll);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    std::vector<std::uint8_t> mz25(25, 0);
    mz25[0] = 'M';
    mz25[1] = 'Z';
    cases.push_back({"25 bytes of MZ", mz25});
    std::vector<std::uint8_t> zm = dll;
    zm[0] = 'Z';
    zm[1] = 'M';
    cases.push_back({"no MZ", zm});
    std::vector<std::uint8_t> beyond = dll;
    Put32(beyond, 60, static_cast<std::uint32_t>(dll.size() + 100));
    cases.push_back({"PE offset beyond the end", beyond});
    std::vector<std::uint8_t> rom = dll;
    Put16(rom, p + 24, 0x107);
    cases.push_back({"ROM magic", rom});
    std::vector<std::uint8_t> signature = dll;
    signature[p + 2] = 1;
    cases.push_back({"PE signature not followed by zeros", signature});
    // Keeps 91 bytes from the signature on, one short of the end of the checksum field, which
    // covers p + 88 to p + 91.
    std::vector<std::uint8_t> shortHeaders(dll.begin(), dll.begin() + static_cast<long>(p + 91));
    cases.push_back({"headers end before 92 bytes", shortHeaders});
    // Leaves one whole 40-byte section header and 10 bytes of the next.
    std::vector<std::uint8_t> shortTable(dll.begin(), dll.begin() + static_cast<long>(SectionTable(dll) + 50));
    cases.push_back({"section table cut", shortTable});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseOutcome r = Parse(c.bytes);
        EXPECT_EQ(r.code, 0);
        EXPECT_FALSE(r.isPe);
    }
}

TEST_F(PeReaderTest, MagicCutAfterOneByteIsAReadFault)
{
    std::vector<std::uint8_t> bytes(100, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Puts the signature at 75, so the optional header's two-byte magic would begin at 99, the
    // last byte there is. The four signature bytes are zero, yet a read fault is expected, so the
    // magic has to be read before the signature decides.
    Put32(bytes, 60, 100 - 24 - 1);
    const ParseOutcome r = Parse(bytes);
    EXPECT_EQ(r.code, rc::InPageError);
    EXPECT_FALSE(r.isPe);
}

TEST_F(PeReaderTest, SectionCountLimitIs255)
{
    for (const bool plus : {false, true}) {
        std::vector<std::uint8_t> dll = petest::Dll(plus);
        const std::size_t p = PeOffset(dll);
        // 255 headers of 40 bytes take 10200 bytes; they must fit in the file, or a cut table
        // would decide the outcome instead of the count limit.
        ASSERT_LT(SectionTable(dll) + 255 * 40, dll.size());
        Put16(dll, p + 6, 255);
        ParseOutcome r = Parse(dll);
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.isPe);
        EXPECT_EQ(m_reader->sections.size(), 255u);
        Put16(dll, p + 6, 256);
        r = Parse(dll);
        EXPECT_EQ(r.code, qsig::TableLimit);
        EXPECT_FALSE(r.isPe);
    }
}

// One section (the first of the real DLL, rewritten) under the given
// alignments, with a SizeOfImage large enough unless the case says not.
TEST_F(PeReaderTest, AlignmentAndSectionNormalisationTable)
{
    struct Case {
        const char* name;
        std::uint32_t fileAlign, sectionAlign, sizeOfImage;
        std::uint32_t pointer, raw, virtualSize;
        std::uint32_t fixups;
        std::uint32_t wantFileAlign, wantSectionAlign;
        std::uint64_t wantPointer, wantRaw, wantVirtual;
    };
    // In the extended row the raw data ends at 0x400 + 0x300 = 0x700, rounded up to 0x800, which
    // leaves a raw size of 0x400; the virtual size of 0 is filled from the raw size and rounded to
    // 0x1000. In the rounded-down row pointer 0x401 becomes 0x400 and the end, 0x501, goes up to
    // 0x600, so the raw size grows from 0x100 to 0x200.
    const Case cases[] = {
        {"clean section kept", 0x200, 0x1000, 0x100000, 0x400, 0x400, 0x1000, 0, 0x200, 0x1000, 0x400, 0x400, 0x1000},
        {"file alignment below 512 reset", 0x100, 0x1000, 0x100000, 0x400, 0x400, 0x1000, pefix::Alignment, 512,
         4096, 0x400, 0x400, 0x1000},
        {"equal small alignments kept", 0x80, 0x80, 0x100000, 0x400, 0x400, 0x400, 0, 0x80, 0x80, 0x400, 0x400,
         0x400},
        {"zero section alignment reset", 0x200, 0, 0x100000, 0x400, 0x400, 0x1000, pefix::Alignment, 512, 4096,
         0x400, 0x400, 0x1000},
        {"alignment not a power of two reset", 0x200, 0x1800, 0x100000, 0x400, 0x400, 0x1000, pefix::Alignment,
         512, 4096, 0x400, 0x400, 0x1000},
        {"virtual size 0 takes raw size then rounds", 0x200, 0x1000, 0x100000, 0x400, 0x400, 0,
         pefix::VirtualFromRaw | pefix::VirtualRounded, 0x200, 0x1000, 0x400, 0x400, 0x1000},
        {"raw size extended to the aligned end", 0x200, 0x1000, 0x100000, 0x400, 0x300, 0,
         pefix::RawSize | pefix::VirtualFromRaw | pefix::VirtualRounded, 0x200, 0x1000, 0x400, 0x400, 0x1000},
        {"raw pointer rounded down", 0x200, 0x1000, 0x100000, 0x401, 0x100, 0x1000,
         pefix::RawPointer | pefix::RawSize, 0x200, 0x1000, 0x400, 0x200, 0x1000},
        {"sections larger than the image", 0x200, 0x1000, 0x1000, 0x400, 0x400, 0x2000, pefix::ImageTooSmall,
         0x200, 0x1000, 0x400, 0x400, 0x2000},
        {"raw data left alone below 4096 section alignment", 0x200, 0x800, 0x100000, 0x401, 0x100, 0x800, 0,
         0x200, 0x800, 0x401, 0x100, 0x800},
    };
    for (const bool plus : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(plus ? "PE32+: " : "PE32: ") + c.name);
            std::vector<std::uint8_t> dll = petest::Dll(plus);
            const std::size_t p = PeOffset(dll);
            const std::size_t s = SectionTable(dll);
            Put16(dll, p + 6, 1);
            // These optional-header offsets are the same in PE32 and PE32+, so one set of patches
            // serves both.
            Put32(dll, p + 24 + 32, c.sectionAlign);
            Put32(dll, p + 24 + 36, c.fileAlign);
            Put32(dll, p + 24 + 56, c.sizeOfImage);
            Put32(dll, s + 8, c.virtualSize);
            Put32(dll, s + 16, c.raw);
            Put32(dll, s + 20, c.pointer);
            const ParseOutcome r = Parse(dll);
            ASSERT_EQ(r.code, 0);
            ASSERT_TRUE(r.isPe);
            EXPECT_EQ(m_reader->fixups, c.fixups);
            EXPECT_EQ(m_reader->normalised.fileAlignment, c.wantFileAlign);
            EXPECT_EQ(m_reader->normalised.sectionAlignment, c.wantSectionAlign);
            // The stored copy has to keep the file's own numbers even where the normalised ones
            // were reset.
            EXPECT_EQ(m_reader->stored.fileAlignment, c.fileAlign);
            EXPECT_EQ(m_reader->stored.sectionAlignment, c.sectionAlign);
            ASSERT_EQ(m_reader->sections.size(), 1u);
            EXPECT_EQ(m_reader->sections[0].pointerToRawData, c.wantPointer);
            EXPECT_EQ(m_reader->sections[0].sizeOfRawData, c.wantRaw);
            EXPECT_EQ(m_reader->sections[0].virtualSize, c.wantVirtual);
        }
    }
}

} // namespace
