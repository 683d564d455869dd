/*
 * Turns a byte stream into lines of UTF-16 text and back. For reading, Refill keeps a window of
 * raw bytes, and ReadLine scans it for a line end, gathers the bytes of one line and decodes them
 * once the line is complete. Writing bypasses the window: Write cuts the text at line feeds and
 * sends pieces and line ends straight to the inner stream. Both directions share the encoding and
 * the newline mode. Where these were left open, ReadLine settles them from the data, so such a
 * stream must read before it can write lines.
 */
#include "base/streams/OrnTextStream.h"

#include "base/strings/OrnNarrowString.h"
#include "base/strings/OrnTextConversion.h"

#include <cstring>

namespace {

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
// A line end is looked for with one unit of look-ahead (CR LF), so the
// buffer must hold two units of the widest encoding read; a smaller one
// would never let a line advance.
constexpr std::uint64_t kMinBufferSize = 8;

} // namespace

OrnTextStream::OrnTextStream(IOrnStream* inner, std::uint32_t encoding, std::uint32_t newlineMode,
                             std::uint64_t bufferSize)
    : m_inner(inner), m_encoding(encoding), m_newlineMode(newlineMode),
      m_bufferSize(bufferSize < kMinBufferSize ? kMinBufferSize : bufferSize)
{
}

std::uint32_t OrnTextStream::UnitSize() const
{
    return TextEncodingUnitWidth(m_encoding);
}

// Compares a whole code unit, not one byte: in UTF-16LE the bytes 0A 01 are U+010A and not a line
// feed. The caller makes sure that a full unit lies at `at`, since no bounds are checked here.
bool OrnTextStream::UnitIs(std::uint64_t at, std::uint8_t character) const
{
    const std::uint8_t* p = m_buffer.data() + at;
    switch (m_encoding) {
    case OrnTextEncodingUtf16LE:
        return p[0] == character && p[1] == 0;
    case OrnTextEncodingUtf16BE:
        return p[0] == 0 && p[1] == character;
    case OrnTextEncodingFourByteUnits:
        return p[0] == character && p[1] == 0 && p[2] == 0 && p[3] == 0;
    default:
        return p[0] == character;
    }
}

// The unread bytes lie between m_readOffset and m_valid. When 4 or fewer are left, they move to
// the front and one read of the inner stream fills up behind them. EndOfData can come back with up
// to 4 bytes still unread, so a caller must look at the window before it gives up.
OrnCode OrnTextStream::Refill()
{
    if (m_valid - m_readOffset > 4) {
        return rc::Ok;
    }
    // The buffer is allocated on the first refill, so a stream that is only written never needs
    // it.
    if (m_buffer.size() != m_bufferSize + 4) {
        try {
            std::vector<std::uint8_t> grown(static_cast<std::size_t>(m_bufferSize + 4), 0);
            if (m_valid != 0) {
                std::memcpy(grown.data(), m_buffer.data(), static_cast<std::size_t>(m_valid));
            }
            m_buffer.swap(grown);
        } catch (const std::exception&) {
            return rc::OutOfMemory;
        }
    }
    const std::uint64_t unread = m_valid - m_readOffset;
    if (unread != 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_readOffset, static_cast<std::size_t>(unread));
    }
    m_readOffset = 0;
    m_valid = unread;
    std::memset(m_buffer.data() + m_bufferSize, 0, 4);
    if (m_valid >= m_bufferSize) {
        return rc::Ok;
    }
    std::uint64_t count = 0;
    const OrnCode code = m_inner->Read(m_buffer.data() + m_valid, m_bufferSize - m_valid, &count);
    if (OrnSucceeded(code)) {
        if (count == 0) {
            // Success without bytes: nothing more will come.
            return rc::EndOfData;
        }
        m_valid += count < m_bufferSize - m_valid ? count : m_bufferSize - m_valid;
    }
    return code;
}

// Steps over a mark, then adopts the encoding it shows or compares it with the one given. Data
// without a mark counts as single-byte, so a caller who asks for UTF-8 gets BomMismatch when the
// data carries no mark.
OrnCode OrnTextStream::DetectMark()
{
    const OrnCode code = Refill();
    if (OrnFailed(code)) {
        return code;
    }
    const std::uint8_t* p = m_buffer.data() + m_readOffset;
    const std::uint64_t unread = m_valid - m_readOffset;
    std::uint32_t detected = OrnTextEncodingSingleByte;
    std::uint64_t skip = 0;
    if (unread >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        detected = OrnTextEncodingUtf16LE;
        skip = 2;
    } else if (unread >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        detected = OrnTextEncodingUtf16BE;
        skip = 2;
    } else if (unread >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        detected = OrnTextEncodingUtf8;
        skip = 3;
    }
    m_readOffset += skip;
    // Set before the comparison, so the mark is examined once even when it does not match. A
    // failed refill leaves it unset and the next call tries again.
    m_markExamined = true;
    if (m_encoding == kOrnTextDetect) {
        m_encoding = detected;
        return code;
    }
    return m_encoding != detected ? rc::BomMismatch : code;
}

// Raw bytes are collected over as many refills as the line needs and decoded at the end, because
// the edge of the buffer may cut a multi-byte UTF-8 character. `line` is swapped only after
// success and otherwise keeps its old text.
OrnCode OrnTextStream::ReadLine(OrnWideString& line)
{
    if (m_inner == nullptr) {
        return rc::NotOpened;
    }
    if (!m_markExamined) {
        const OrnCode code = DetectMark();
        if (OrnFailed(code)) {
            return code;
        }
    }
    const std::uint64_t unit = UnitSize();
    if (unit == 0 || unit == 4) {
        // Four-byte units are written only; the refill is sized for units of
        // at most two bytes.
        return rc::NotImplemented;
    }
    std::vector<std::uint8_t> collected;
    for (;;) {
        const OrnCode refill = Refill();
        const bool atEnd = refill == rc::EndOfData;
        if (OrnFailed(refill) && !atEnd) {
            return refill;
        }
        // A last line without a line end is still delivered, since the end is reported only when
        // nothing is unread or collected. For "a\n" the first call gives "a" and the second
        // EndOfData.
        if (atEnd && m_valid == m_readOffset && collected.empty()) {
            return rc::EndOfData;
        }
        std::uint64_t pos = m_readOffset;
        std::uint64_t endLength = 0;
        std::uint32_t kind = OrnNewlineUnknown;
        // Before the end of the data, a unit is examined only when the next one is buffered too.
        // With "ab\r" in the window the scan stops in front of the CR, and the next refill shows
        // whether an LF follows. Without that wait, a CR LF cut by the buffer edge would count as
        // two line ends.
        while (atEnd ? pos + unit <= m_valid : pos + 2 * unit <= m_valid) {
            if (UnitIs(pos, '\r')) {
                kind = OrnNewlineCr;
                endLength = unit;
                if (pos + 2 * unit <= m_valid && UnitIs(pos + unit, '\n')) {
                    kind = OrnNewlineCrLf;
                    endLength = 2 * unit;
                }
                break;
            }
            if (UnitIs(pos, '\n')) {
                kind = OrnNewlineLf;
                endLength = unit;
                break;
            }
            pos += unit;
        }
        try {
            collected.insert(collected.end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_readOffset),
                             m_buffer.begin() + static_cast<std::ptrdiff_t>(pos));
        } catch (const std::exception&) {
            return rc::OutOfMemory;
        }
        m_readOffset = pos + endLength;
        if (kind != OrnNewlineUnknown) {
            // Reading accepts all three line ends whatever the mode; the first one met fixes an
            // open mode, which later writes then use.
            if (m_newlineMode == OrnNewlineUnknown) {
                m_newlineMode = kind;
            }
            break;
        }
        if (atEnd) {
            if (m_readOffset != m_valid) {
                // A partial code unit is left: drop it.
                m_readOffset = m_valid;
                return rc::BadData;
            }
            break;
        }
    }

    const auto* bytes = reinterpret_cast<const char*>(collected.data());
    const std::uint64_t size = collected.size();
    switch (m_encoding) {
    case OrnTextEncodingSingleByte:
    case OrnTextEncodingUtf8: {
        OrnNarrowString narrow;
        OrnCode code = narrow.Assign(bytes, bytes + size);
        if (OrnFailed(code)) {
            return code;
        }
        OrnWideString wide;
        code =
            m_encoding == OrnTextEncodingUtf8 ? OrnUtf8ToWide(narrow, wide) : OrnNarrowToWide(narrow, wide);
        if (OrnSucceeded(code)) {
            OrnWideString::SwapStorage(line, wide);
        }
        return code;
    }
    case OrnTextEncodingUtf16LE:
    case OrnTextEncodingUtf16BE: {
        OrnWideString wide;
        // The scan moves by two bytes, so the size is even. Little-endian 41 00 and big-endian 00
        // 41 both give U+0041.
        const std::uint64_t units = size / 2;
        OrnCode code = wide.SetLength(units);
        if (OrnFailed(code)) {
            return code;
        }
        char16_t* out = units != 0 ? wide.StorageBegin() : nullptr;
        const bool little = m_encoding == OrnTextEncodingUtf16LE;
        for (std::uint64_t i = 0; i < units; ++i) {
            const std::uint8_t a = collected[2 * i];
            const std::uint8_t b = collected[2 * i + 1];
            out[i] = static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b));
        }
        OrnWideString::SwapStorage(line, wide);
        return rc::Ok;
    }
    default:
        return rc::NotImplemented;
    }
}

OrnCode OrnTextStream::WritePiece(const char16_t* text, std::uint64_t n)
{
    if (n == 0) {
        return rc::Ok;
    }
    switch (m_encoding) {
    case OrnTextEncodingSingleByte:
    case OrnTextEncodingUtf8: {
        OrnNarrowString narrow;
        const OrnCode code = m_encoding == OrnTextEncodingUtf8 ? OrnWideToUtf8(narrow, text, n)
                                                               : OrnWideToNarrow(narrow, text, n);
        if (OrnFailed(code)) {
            return code;
        }
        return m_inner->Write(narrow.Data(), narrow.Length(), nullptr);
    }
    case OrnTextEncodingUtf16LE:
    case OrnTextEncodingUtf16BE: {
        std::uint8_t buffer[4096];
        const bool little = m_encoding == OrnTextEncodingUtf16LE;
        std::uint64_t done = 0;
        while (done < n) {
            // At most 2048 units fit the buffer. Each is split on its own, so a surrogate pair may
            // fall across two chunks.
            const std::uint64_t chunk = n - done < sizeof buffer / 2 ? n - done : sizeof buffer / 2;
            for (std::uint64_t i = 0; i < chunk; ++i) {
                const char16_t u = text[done + i];
                buffer[2 * i] = static_cast<std::uint8_t>(little ? u : u >> 8);
                buffer[2 * i + 1] = static_cast<std::uint8_t>(little ? u >> 8 : u);
            }
            const OrnCode code = m_inner->Write(buffer, 2 * chunk, nullptr);
            if (OrnFailed(code)) {
                return code;
            }
            done += chunk;
        }
        return rc::Ok;
    }
    default:
        return rc::NotImplemented;
    }
}

// The longest line end takes 4 bytes: CR LF in UTF-16BE is 00 0D 00 0A. A mode that is still
// unknown gives NotImplemented.
OrnCode OrnTextStream::WriteLineEnd()
{
    std::uint8_t bytes[4];
    std::uint64_t n = 0;
    const bool crlf = m_newlineMode == OrnNewlineCrLf;
    if (m_newlineMode != OrnNewlineCrLf && m_newlineMode != OrnNewlineLf && m_newlineMode != OrnNewlineCr) {
        return rc::NotImplemented;
    }
    const std::uint8_t first = m_newlineMode == OrnNewlineLf ? 0x0A : 0x0D;
    switch (m_encoding) {
    case OrnTextEncodingSingleByte:
    case OrnTextEncodingUtf8:
        bytes[n++] = first;
        if (crlf) {
            bytes[n++] = 0x0A;
        }
        break;
    case OrnTextEncodingUtf16LE:
        bytes[n++] = first;
        bytes[n++] = 0;
        if (crlf) {
            bytes[n++] = 0x0A;
            bytes[n++] = 0;
        }
        break;
    case OrnTextEncodingUtf16BE:
        bytes[n++] = 0;
        bytes[n++] = first;
        if (crlf) {
            bytes[n++] = 0;
            bytes[n++] = 0x0A;
        }
        break;
    default:
        return rc::NotImplemented;
    }
    return m_inner->Write(bytes, n, nullptr);
}

// For "a\nb" this writes "a", the line end, and then "b" by the call after the loop. A CR in the
// text passes through unchanged. After a failure, the pieces written before it stay in the inner
// stream.
OrnCode OrnTextStream::Write(const char16_t* text, std::uint64_t count)
{
    if (count == kAllOnes) {
        count = 0;
        while (text != nullptr && text[count] != 0) {
            ++count;
        }
    }
    if (count == 0) {
        return rc::Ok;
    }
    if (m_inner == nullptr) {
        return rc::NotOpened;
    }
    std::uint64_t start = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (text[i] != u'\n') {
            continue;
        }
        OrnCode code = WritePiece(text + start, i - start);
        if (OrnSucceeded(code)) {
            code = WriteLineEnd();
        }
        if (OrnFailed(code)) {
            return code;
        }
        start = i + 1;
    }
    return WritePiece(text + start, count - start);
}

OrnCode OrnTextStream::WriteLine(const char16_t* text, std::uint64_t count)
{
    const OrnCode code = Write(text, count);
    if (OrnFailed(code)) {
        return code;
    }
    // Write returns Ok for empty text without looking at the inner stream, so the pointer must be
    // tested here.
    if (m_inner == nullptr) {
        return rc::NotOpened;
    }
    return WriteLineEnd();
}
