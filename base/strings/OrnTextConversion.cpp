/*
 * Converts between 8-bit and UTF-16 text, as ISO-8859-1 or as UTF-8. Two core functions, one for
 * each direction, choose the path by kind, set the target's length through its writable reference
 * and then fill it. The string functions wrap their target in such a reference and pass a fixed
 * kind. The length must be set before the data pointer is fetched, as sizing can replace the
 * storage.
 */
#include "base/strings/OrnTextConversion.h"

#include "base/core/OrnCallGuarded.h"
#include "base/strings/StringBufferTraits.h"
#include "platform/sys/OrnUtfCodec.h"

#include <string>
#include <string_view>

namespace {

bool IsHighSurrogate(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

OrnCode ConvertWideToNarrowRef(std::uint32_t kind, OrnMutableStringRefBase2& target, OrnWideStringRef text)
{
    const char16_t* units = text.Data();
    const std::uint64_t length = text.Length();
    if (kind == kOrnConvertUtf8) {
        // The codec returns a standard string, whose allocation can throw, while callers expect an
        // OrnCode; hence the work runs inside OrnCallGuarded. The target is resized only after the
        // conversion is complete.
        return OrnCallGuarded([&] {
            const std::string utf8 = orn::utf::Utf16ToUtf8(std::u16string_view(units, length));
            const OrnCode code = target.SetLength(utf8.size());
            if (OrnSucceeded(code) && !utf8.empty()) {
                utf8.copy(target.NarrowData(), utf8.size());
            }
            return code;
        });
    }
    // Both single-byte kinds are accepted in either direction and do the same here.
    if (kind != kOrnConvertSingleByte && kind != kOrnConvertSingleByteToWide) {
        return rc::NotImplemented;
    }
    // The first pass only counts, so the target is sized once. It must treat surrogates exactly as
    // the filling pass does, or the writes would not match the size. Example: "A", the pair D83D
    // DE00 and U+00E9 are four units and give three bytes: 'A', '?' and 0xE9.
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
    char* out = target.NarrowData();
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
        const char16_t u = units[i];
        if (u <= 0xFF) {
            out[at++] = static_cast<char>(u);
            continue;
        }
        // The bound on i + 1 lets a high surrogate at the very end count as unpaired, which also
        // yields one '?'.
        if (IsHighSurrogate(u) && i + 1 < length && IsLowSurrogate(units[i + 1])) {
            ++i;
        }
        out[at++] = '?';
    }
    return code;
}

OrnCode ConvertNarrowToWideRef(std::uint32_t kind, OrnMutableStringRefBase2& target, OrnNarrowStringRef bytes)
{
    const char* data = bytes.Data();
    const std::uint64_t length = bytes.Length();
    if (kind == kOrnConvertUtf8) {
        return OrnCallGuarded([&] {
            const std::u16string wide = orn::utf::Utf8ToUtf16(std::string_view(data, length));
            const OrnCode code = target.SetLength(wide.size());
            if (OrnSucceeded(code) && !wide.empty()) {
                wide.copy(target.WideData(), wide.size());
            }
            return code;
        });
    }
    if (kind != kOrnConvertSingleByte && kind != kOrnConvertSingleByteToWide) {
        return rc::NotImplemented;
    }
    const OrnCode code = target.SetLength(length);
    if (OrnFailed(code)) {
        return code;
    }
    char16_t* out = target.WideData();
    for (std::uint64_t i = 0; i < length; ++i) {
        // The cast to unsigned char prevents sign extension: byte 0xE9 becomes U+00E9, where a
        // signed char would give U+FFE9.
        out[i] = static_cast<unsigned char>(data[i]);
    }
    return code;
}

OrnCode OrnNarrowToWide(const OrnNarrowString& source, OrnWideString& target)
{
    OrnMutableStringRefBase2 reference = MakeMutableStringRef(target);
    return ConvertNarrowToWideRef(kOrnConvertSingleByteToWide, reference, source.AsStringRef());
}

OrnCode OrnUtf8ToWide(const OrnNarrowString& source, OrnWideString& target)
{
    OrnMutableStringRefBase2 reference = MakeMutableStringRef(target);
    return ConvertNarrowToWideRef(kOrnConvertUtf8, reference, source.AsStringRef());
}

OrnCode OrnWideToNarrow(OrnNarrowString& target, const char16_t* text, std::uint64_t n)
{
    OrnMutableStringRefBase2 reference = MakeMutableStringRef(target);
    return ConvertWideToNarrowRef(kOrnConvertSingleByte, reference, OrnWideStringRef::FromPointer(text, n));
}

OrnCode OrnWideToUtf8(OrnNarrowString& target, const char16_t* text, std::uint64_t n)
{
    OrnMutableStringRefBase2 reference = MakeMutableStringRef(target);
    return ConvertWideToNarrowRef(kOrnConvertUtf8, reference, OrnWideStringRef::FromPointer(text, n));
}

// Callers that divide by the width have to rule out 0, the answer for an unknown encoding, first.
std::uint32_t TextEncodingUnitWidth(std::uint32_t encoding)
{
    switch (encoding) {
    case OrnTextEncodingSingleByte:
    case OrnTextEncodingUtf8:
        return 1;
    case OrnTextEncodingUtf16LE:
    case OrnTextEncodingUtf16BE:
        return 2;
    case OrnTextEncodingFourByteUnits:
        return 4;
    default:
        return 0;
    }
}
