// Lines of text over any stream: the encoding is found from a byte-order
// mark, lines end with CR LF, LF or CR, and written line feeds become the
// stream's chosen line end in its encoding.
#pragma once

#include "base/streams/IOrnStream.h"
#include "base/strings/OrnWideString.h"

#include <cstdint>
#include <vector>

// Encodings (0 detect; see OrnTextEncoding for 1 to 5).
constexpr std::uint32_t kOrnTextDetect = 0;

enum OrnNewlineMode : std::uint32_t {
    OrnNewlineUnknown = 0,
    OrnNewlineCrLf = 1,
    OrnNewlineLf = 2,
    OrnNewlineCr = 3,
};

class OrnTextStream {
public:
    // The inner stream is not owned. Every user passes a buffer of 4096 bytes;
    // a buffer below 8 bytes is taken as 8.
    OrnTextStream(IOrnStream* inner, std::uint32_t encoding, std::uint32_t newlineMode,
                  std::uint64_t bufferSize);
    virtual ~OrnTextStream() = default;
    OrnTextStream(const OrnTextStream&) = delete;
    OrnTextStream& operator=(const OrnTextStream&) = delete;

    // The next line without its line end; 0xE001018B when no line is left,
    // 0xE0010045 when the data ends inside a code unit. Four-byte units are
    // not read (0xE001003C).
    [[nodiscard]] virtual OrnCode ReadLine(OrnWideString& line);
    // Write, then one line end.
    [[nodiscard]] virtual OrnCode WriteLine(const char16_t* text, std::uint64_t count);
    // Each U+000A of the text becomes the line end; a count of all ones
    // means up to the terminating zero.
    [[nodiscard]] virtual OrnCode Write(const char16_t* text, std::uint64_t count);

    std::uint32_t Encoding() const { return m_encoding; }
    std::uint32_t NewlineMode() const { return m_newlineMode; }

private:
    [[nodiscard]] OrnCode Refill();
    [[nodiscard]] OrnCode DetectMark();
    std::uint32_t UnitSize() const;
    bool UnitIs(std::uint64_t at, std::uint8_t character) const;
    [[nodiscard]] OrnCode WritePiece(const char16_t* text, std::uint64_t n);
    [[nodiscard]] OrnCode WriteLineEnd();

    IOrnStream* m_inner;
    std::uint32_t m_encoding;
    std::uint32_t m_newlineMode;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_bufferSize;
    std::uint64_t m_readOffset = 0;
    std::uint64_t m_valid = 0;
    bool m_markExamined = false;
};
