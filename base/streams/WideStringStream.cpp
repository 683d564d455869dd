/*
 * Stores a wide string as a counted run of little-endian code units and reads it back. Bytes are
 * assembled by shifts, so the format does not depend on the machine's byte order. The overloads
 * for OrnWideString and std::u16string go through one writer and one reader.
 */
#include "base/streams/WideStringStream.h"

#include "base/streams/OrnStreamCopy.h"

#include <algorithm>
#include <vector>

// The text "Hi" becomes 02 and seven zero bytes, then 48 00 69 00. Zero units inside the text are
// kept, since the count alone marks its end.
OrnCode WriteWideStringToStream(IOrnStream& stream, std::u16string_view text)
{
    const std::uint64_t count = text.size();
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(count >> (8 * i));
    }
    OrnCode code = stream.Write(bytes, sizeof bytes, nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    // Units in little-endian order, a buffer at a time.
    std::uint8_t buffer[4096];
    std::size_t done = 0;
    while (done < text.size()) {
        const std::size_t n = std::min<std::size_t>(text.size() - done, sizeof buffer / 2);
        for (std::size_t i = 0; i < n; ++i) {
            buffer[2 * i] = static_cast<std::uint8_t>(text[done + i]);
            buffer[2 * i + 1] = static_cast<std::uint8_t>(text[done + i] >> 8);
        }
        code = stream.Write(buffer, 2 * n, nullptr);
        if (OrnFailed(code)) {
            return code;
        }
        done += n;
    }
    return rc::Ok;
}

OrnCode WriteWideStringToStream(IOrnStream& stream, const OrnWideString& text)
{
    return WriteWideStringToStream(stream, std::u16string_view(text.Data(), text.Length()));
}

OrnCode ReadWideStringFromStream(IOrnStream& stream, OrnWideString& out)
{
    std::uint8_t countBytes[8];
    OrnCode code = stream.Read(countBytes, sizeof countBytes, nullptr);
    if (OrnFailed(code)) {
        return code;
    }
    std::uint64_t count = 0;
    for (int i = 7; i >= 0; --i) {
        count = (count << 8) | countBytes[i];
    }
    // Doubling a larger count would wrap: 2^63 units would become 0 bytes and pass as an empty
    // string.
    if (count > UINT64_MAX / 2) {
        return rc::EndOfData;
    }
    std::vector<std::uint8_t> bytes;
    code = OrnReadCountedBytes(stream, count * 2, bytes);
    if (OrnFailed(code)) {
        return code;
    }
    // Filled apart from `out` and swapped in at the end. A count of 0 skips the loop and leaves
    // `out` empty.
    OrnWideString text;
    if (count != 0) {
        code = text.SetLength(count);
        if (OrnFailed(code)) {
            return code;
        }
        char16_t* units = text.StorageBegin();
        for (std::uint64_t i = 0; i < count; ++i) {
            units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
    }
    OrnWideString::SwapStorage(out, text);
    return rc::Ok;
}

OrnCode ReadWideStringFromStream(IOrnStream& stream, std::u16string& out)
{
    OrnWideString text;
    const OrnCode code = ReadWideStringFromStream(stream, text);
    if (OrnFailed(code)) {
        return code;
    }
    try {
        out.assign(text.Data(), text.Length());
    } catch (const std::exception&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}
