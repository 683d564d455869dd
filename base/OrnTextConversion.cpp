/*
 * Converts between narrow strings, UTF-16 text and UTF-8. The single-byte functions map the values
 * 0 to 255 one to one, while the UTF-8 functions use the codec and run inside NoThrow, which turns
 * its allocation failures into codes. Each conversion works out the result's length, sizes the
 * target and then fills its storage in place. TextEncodingUnitWidth stands apart and tells how
 * many bytes one unit of an encoding takes.
 */
#include "base/OrnTextConversion.h"

#include "platform/sys/OrnUtfCodec.h"

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// UTF-16 writes a code point above 0xFFFF as a high unit followed by a low one, for example 0xD83D
// 0xDE00 for U+1F600.
bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Calls fn, turning a failed allocation of the codec's temporaries into a code.
template <class Fn>
OrnCode NoThrow(Fn&& fn)
{
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        // Both exceptions mean that a temporary string could not be made; others pass through to
        // the caller.
        return rc::OutOfMemory;
    } catch (const std::length_error&) {
        return rc::OutOfMemory;
    }
}

} // namespace

OrnCode OrnNarrowToWide(const OrnNarrowString& source, OrnWideString& target)
{
    const OrnNarrowStringRef bytes = source.AsStringRef();
    // The target is sized first, so a failure leaves it untouched.
    const OrnCode code = target.SetLength(bytes.length);
    if (OrnFailed(code)) {
        return code;
    }
    char16_t* out = target.StorageBegin();
    for (std::uint64_t i = 0; i < bytes.length; ++i) {
        // Going through unsigned char keeps byte 0xE9 as 0x00E9. Where char is signed, a direct
        // conversion would extend the sign and give 0xFFE9.
        out[i] = static_cast<unsigned char>(bytes.data[i]);
    }
    return rc::Ok;
}

OrnCode OrnUtf8ToWide(const OrnNarrowString& source, OrnWideString& target)
{
    return NoThrow([&] {
        const OrnNarrowStringRef bytes = source.AsStringRef();
        const std::u16string wide = orn::utf::Utf8ToUtf16(std::string_view(bytes.data, bytes.length));
        // The codec has finished by now, so an allocation failure inside it leaves the target
        // unchanged.
        const OrnCode code = target.SetLength(wide.size());
        if (OrnSucceeded(code) && !wide.empty()) {
            wide.copy(target.StorageBegin(), wide.size());
        }
        return code;
    });
}

OrnCode OrnWideToNarrow(OrnNarrowString& target, const char16_t* text, std::uint64_t n)
{
    const OrnWideStringRef view = OrnWideStringRef::FromPointer(text, n);
    const char16_t* units = view.Data();
    const std::uint64_t length = view.Length();
    // The first pass only counts. Its pairing test must match the one in the second pass, or the
    // writes would not fit the size set between them. The units 'a', 0xD83D, 0xDE00 count as 2 and
    // become "a?".
    std::uint64_t size = 0;
    for (std::uint64_t i = 0; i < length; ++i, ++size) {
        if (IsHighSurrogate(units[i]) && i + 1 < length && IsLowSurrogate(units[i + 1])) {
            ++i; // one code point, one '?'
        }
    }
    const OrnCode code = target.SetLength(size);
    if (OrnFailed(code)) {
        return code;
    }
    char* out = target.StorageBegin();
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
        const char16_t u = units[i];
        // 0x00E9 is kept as byte 0xE9, while 0x0100 is the first value that turns into '?'.
        if (u <= 0xFF) {
            out[at++] = static_cast<char>(u);
            continue;
        }
        // The bound is tested before the next unit is read. A high surrogate at the end, or one
        // with no low half after it, becomes a '?' of its own.
        if (IsHighSurrogate(u) && i + 1 < length && IsLowSurrogate(units[i + 1])) {
            ++i;
        }
        out[at++] = '?';
    }
    return rc::Ok;
}

OrnCode OrnWideToUtf8(OrnNarrowString& target, const char16_t* text, std::uint64_t n)
{
    return NoThrow([&] {
        const OrnWideStringRef view = OrnWideStringRef::FromPointer(text, n);
        const std::string utf8 = orn::utf::Utf16ToUtf8(std::u16string_view(view.Data(), view.Length()));
        const OrnCode code = target.SetLength(utf8.size());
        if (OrnSucceeded(code) && !utf8.empty()) {
            utf8.copy(target.StorageBegin(), utf8.size());
        }
        return code;
    });
}

std::uint32_t TextEncodingUnitWidth(std::uint32_t encoding)
{
    switch (encoding) {
    case OrnTextEncodingSingleByte:
    case OrnTextEncodingUtf8:
        // This is the width of a unit, not of a character: one UTF-8 character can take up to four
        // units.
        return 1;
    case OrnTextEncodingUtf16LE:
    case OrnTextEncodingUtf16BE:
        return 2;
    case OrnTextEncodingFourByteUnits:
        return 4;
    default:
        // An unknown encoding gives 0, so test the result before dividing by it.
        return 0;
    }
}
