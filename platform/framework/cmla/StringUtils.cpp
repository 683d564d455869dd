/*
 * Turns UTF-16 text into narrow bytes and numbers, turns numbers into text, and splits and joins
 * paths, each call working from its arguments alone. The two narrow conversions share Narrow, so a
 * size asked for first matches the bytes written later. The integer parsers share ParseParts,
 * which yields sign and magnitude, and each then applies the range of its width. FormatV walks the
 * format once, writing through a Sink that counts past the end of the buffer, and decides about
 * the fit at the end. The path functions work on the text only and do not touch the file system.
 */
#include "platform/framework/cmla/StringUtils.h"

#include "platform/sys/OrnUtfCodec.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace {

// Builds the whole narrow form in out. For ASCII and Latin-1 each code unit gives one byte, with
// '?' for what the page lacks: 0xE9 stays a byte in Latin-1 and becomes '?' in ASCII, and a
// surrogate pair gives two '?'.
FwCode Narrow(std::u16string_view text, std::uint32_t codePage, std::string& out)
{
    switch (codePage) {
    case IOrnStringUtils::kCodePageDefault:
    case IOrnStringUtils::kCodePageUtf8:
        out = orn::utf::Utf16ToUtf8(text);
        return fwrc::Ok;
    case IOrnStringUtils::kCodePageAscii:
    case IOrnStringUtils::kCodePageLatin1: {
        const char16_t limit = codePage == IOrnStringUtils::kCodePageAscii ? 0x80 : 0x100;
        out.clear();
        out.reserve(text.size());
        for (char16_t c : text) {
            out.push_back(c < limit ? static_cast<char>(c) : '?');
        }
        return fwrc::Ok;
    }
    default:
        return fwrc::BadArgument;
    }
}

bool IsSeparator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

// "X:" at the start.
bool HasDrive(std::u16string_view p)
{
    // Only two characters are looked at, so C: and C:name count as having a drive too.
    return p.size() >= 2 && p[1] == u':' &&
           ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'));
}

// Reads digits of `radix` into a magnitude; false on an empty run, a stray
// character or overflow of 64 bits.
bool ReadMagnitude(std::u16string_view digits, unsigned radix, std::uint64_t& out)
{
    if (digits.empty()) {
        return false;
    }
    std::uint64_t v = 0;
    for (char16_t c : digits) {
        unsigned d;
        if (c >= u'0' && c <= u'9') {
            d = c - u'0';
        } else if (radix == 16 && c >= u'a' && c <= u'f') {
            d = c - u'a' + 10;
        } else if (radix == 16 && c >= u'A' && c <= u'F') {
            d = c - u'A' + 10;
        } else {
            return false;
        }
        // Tests before multiplying, as the product itself could wrap. In radix 10 with v at
        // 1844674407370955161, a digit 5 gives the 64-bit maximum and passes, while 6 lowers the
        // quotient to 1844674407370955160 and is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / radix) {
            return false;
        }
        v = v * radix + d;
    }
    out = v;
    return true;
}

// Splits sign and prefix off and reads the magnitude.
FwCode ParseParts(std::u16string_view text, std::uint32_t radix, bool& negative, std::uint64_t& magnitude)
{
    if (radix != 0 && radix != 10 && radix != 16) {
        return fwrc::BadArgument;
    }
    negative = false;
    // The sign comes before the prefix, so -0x10 reads as minus 16; a second sign is left for
    // ReadMagnitude to refuse.
    if (!text.empty() && (text[0] == u'-' || text[0] == u'+')) {
        negative = text[0] == u'-';
        text.remove_prefix(1);
    }
    // Radix 16 works with or without the prefix: 10 and 0x10 both give 16. With radix 10 the x is
    // a stray character.
    unsigned base = radix == 16 ? 16 : 10;
    // Only a lower-case "0x" selects hexadecimal; a leading 0 never means octal.
    if ((radix == 0 || radix == 16) && text.size() > 2 && text[0] == u'0' && text[1] == u'x') {
        base = 16;
        text.remove_prefix(2);
    }
    return ReadMagnitude(text, base, magnitude) ? fwrc::Ok : fwrc::BadData;
}

bool ValidWidth(std::uint32_t width, std::initializer_list<std::uint32_t> allowed)
{
    for (auto w : allowed) {
        if (w == width) {
            return true;
        }
    }
    return false;
}

// Appends UTF-16 output, remembering whether it still fits.
struct Sink {
    char16_t* buffer;
    std::size_t capacity;
    std::size_t length = 0;
    void Put(char16_t c)
    {
        // Characters past the capacity are counted but not stored, so FormatV can learn from
        // length whether the text fitted.
        if (length < capacity) {
            buffer[length] = c;
        }
        ++length;
    }
    void PutAscii(const char* s, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            Put(static_cast<unsigned char>(s[i]));
        }
    }
};

void Pad(Sink& sink, std::size_t count, char16_t c)
{
    for (std::size_t i = 0; i < count; ++i) {
        sink.Put(c);
    }
}

// For a decimal number text that std::from_chars found out of range:
// whether its magnitude is at least 1, that is too large rather than too
// small for a double. The decimal exponent of its first non-zero digit
// decides; the text's exponent part saturates, far past any double.
bool MagnitudeAtLeastOne(std::string_view text)
{
    std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
    std::size_t firstNonZero = std::string_view::npos;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (firstNonZero == std::string_view::npos && text[i] != '0') {
            firstNonZero = i;
        }
        ++i;
    }
    const std::size_t integerEnd = i;
    std::int64_t lead = 0; // the first non-zero digit stands for 10^lead
    if (firstNonZero != std::string_view::npos) {
        // For 123 the first non-zero digit stands for 10^2, as two more digits follow before the
        // point.
        lead = static_cast<std::int64_t>(integerEnd - firstNonZero - 1);
    } else if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] == '0') {
            ++i;
        }
        // In 0.001 the scan stops two zeros after the point, so i - integerEnd is 3 and lead is
        // -3.
        lead = -static_cast<std::int64_t>(i - integerEnd);
    }
    while (i < text.size() && text[i] != 'e' && text[i] != 'E') {
        ++i;
    }
    std::int64_t exponent = 0;
    bool negative = false;
    if (i < text.size()) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        constexpr std::int64_t kSaturated = std::int64_t{1} << 50;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Below 2^50, ten times the value plus a digit is far from overflowing 64 bits, so a
            // long run of exponent digits cannot wrap to a small number.
            exponent = exponent < kSaturated ? exponent * 10 + (text[i] - '0') : kSaturated;
        }
    }
    // 1e400 gives 0 + 400 and is too large; 0.001e-400 gives -3 - 400 and is too small.
    return lead + (negative ? -exponent : exponent) >= 0;
}

} // namespace

FwCode StringUtils::NarrowSize(std::u16string_view text, std::uint32_t codePage, std::size_t* size)
{
    if (size == nullptr) {
        return fwrc::BadArgument;
    }
    std::string out;
    const FwCode code = Narrow(text, codePage, out);
    if (code == fwrc::Ok) {
        *size = out.size();
    }
    return code;
}

FwCode StringUtils::ToNarrow(std::u16string_view text, std::uint32_t codePage, char* buffer,
                             std::size_t capacity, std::size_t* written)
{
    std::string out;
    const FwCode code = Narrow(text, codePage, out);
    if (code != fwrc::Ok) {
        return code;
    }
    // Checked before copying, so a buffer that is too small is left untouched. No terminator is
    // written, and a null buffer is accepted for an empty result.
    if (out.size() > capacity || (buffer == nullptr && !out.empty())) {
        return fwrc::BufferTooSmall;
    }
    if (!out.empty()) {
        std::memcpy(buffer, out.data(), out.size());
    }
    if (written != nullptr) {
        *written = out.size();
    }
    return fwrc::Ok;
}

FwCode StringUtils::FormatV(char16_t* buffer, std::size_t capacity, const char16_t* format, va_list args)
{
    if (format == nullptr || (buffer == nullptr && capacity != 0)) {
        return fwrc::BadArgument;
    }
    va_list ap;
    // The copy keeps the caller's list usable; it must reach va_end, so errors in the loop set
    // code instead of returning.
    va_copy(ap, args);
    Sink sink{buffer, capacity};
    FwCode code = fwrc::Ok;
    for (const char16_t* p = format; *p != 0 && code == fwrc::Ok; ++p) {
        if (*p != u'%') {
            sink.Put(*p);
            continue;
        }
        ++p;
        if (*p == u'%') {
            sink.Put(u'%');
            continue;
        }
        std::string flags;
        // A 0 here is a flag, so %08d gives flag 0 and width 8.
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'0' || *p == u'#') {
            flags.push_back(static_cast<char>(*p++));
        }
        int width = -1;
        if (*p == u'*') {
            width = va_arg(ap, int);
            ++p;
        } else {
            // Stops once the value has six digits, which keeps the int from overflowing; a seventh
            // digit then reaches the switch as an unknown conversion and gives BadArgument.
            while (*p >= u'0' && *p <= u'9' && width < 100000) {
                width = (width < 0 ? 0 : width * 10) + (*p++ - u'0');
            }
        }
        int precision = -1;
        if (*p == u'.') {
            ++p;
            // A point without digits means precision 0, as in printf, so %.s writes nothing.
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(ap, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9' && precision < 100000) {
                    precision = precision * 10 + (*p++ - u'0');
                }
            }
        }
        enum { Int, Long, LongLong, Size, Short } size = Int;
        if (*p == u'h') {
            size = Short;
            ++p;
        } else if (*p == u'l') {
            ++p;
            size = Long;
            if (*p == u'l') {
                size = LongLong;
                ++p;
            }
        } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
            size = LongLong;
            p += 3;
        } else if (*p == u'z') {
            size = Size;
            ++p;
        }
        const bool left = flags.find('-') != std::string::npos;
        switch (*p) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X': {
            // Numbers go through the C library with a conversion we rebuild, so
            // every flag behaves as in printf; the digits are plain ASCII.
            std::string conversion = "%" + flags;
            if (width >= 0) {
                conversion += std::to_string(width);
            }
            if (precision >= 0) {
                // Appended in two steps: "." + string trips a false -Wrestrict in GCC 12's optimiser.
                conversion += '.';
                conversion += std::to_string(precision);
            }
            const bool isSigned = *p == u'd' || *p == u'i';
            // The value is widened to 64 bits below, so one length prefix fits all sizes: %-5hd
            // becomes %-5lld.
            conversion += "ll";
            conversion.push_back(static_cast<char>(*p));
            // Measured first: width and precision may ask for any length.
            std::string digits;
            const auto print = [&](auto v) {
                const int n = std::snprintf(nullptr, 0, conversion.c_str(), v);
                if (n < 0) {
                    return false;
                }
                digits.resize(static_cast<std::size_t>(n) + 1);
                if (std::snprintf(digits.data(), digits.size(), conversion.c_str(), v) != n) {
                    return false;
                }
                digits.resize(static_cast<std::size_t>(n));
                return true;
            };
            bool printed;
            if (isSigned) {
                long long v = size == LongLong ? va_arg(ap, long long)
                              : size == Long   ? va_arg(ap, long)
                              : size == Size   ? static_cast<long long>(va_arg(ap, std::ptrdiff_t))
                                               : va_arg(ap, int);
                // A short travels through the variable arguments as int, so it is read as int and
                // then narrowed: %hd of 65537 prints 1.
                if (size == Short) {
                    v = static_cast<short>(v);
                }
                printed = print(v);
            } else {
                unsigned long long v = size == LongLong ? va_arg(ap, unsigned long long)
                                       : size == Long   ? va_arg(ap, unsigned long)
                                       : size == Size   ? va_arg(ap, std::size_t)
                                                        : va_arg(ap, unsigned int);
                // Without this a negative short given to %hu or %hx would print as a wider value;
                // -1 prints as 65535 under %hu.
                if (size == Short) {
                    v = static_cast<unsigned short>(v);
                }
                printed = print(v);
            }
            if (!printed) {
                code = fwrc::BadArgument;
                break;
            }
            sink.PutAscii(digits.data(), digits.size());
            break;
        }
        case u'c':
        case u's':
        case u'S': {
            std::u16string text;
            if (*p == u'c') {
                text.push_back(static_cast<char16_t>(va_arg(ap, int)));
            } else if (*p == u's') {
                const char16_t* s = va_arg(ap, const char16_t*);
                text = s != nullptr ? std::u16string(s) : std::u16string(u"(null)");
            } else {
                const char* s = va_arg(ap, const char*);
                text = orn::utf::Utf8ToUtf16(s != nullptr ? s : "(null)");
            }
            // Counts UTF-16 code units, for %S too, since the conversion came first.
            if (precision >= 0 && text.size() > static_cast<std::size_t>(precision)) {
                text.resize(static_cast<std::size_t>(precision));
            }
            // Width 6 and the text abc give 3 blanks; text is padded with blanks even under the 0
            // flag.
            const std::size_t pad =
                width > 0 && static_cast<std::size_t>(width) > text.size() ? width - text.size() : 0;
            if (!left) {
                Pad(sink, pad, u' ');
            }
            for (char16_t c : text) {
                sink.Put(c);
            }
            if (left) {
                Pad(sink, pad, u' ');
            }
            break;
        }
        default:
            code = fwrc::BadArgument; // unknown or truncated conversion
            break;
        }
        // A format that ends inside a conversion leaves p on the terminator, and the loop's own
        // step would go past it.
        if (*p == 0) {
            break;
        }
    }
    va_end(ap);
    if (code != fwrc::Ok) {
        return code;
    }
    // One more for the terminator: capacity 4 holds abc but not abcd. This also covers capacity 0,
    // where buffer may be null.
    if (sink.length + 1 > capacity) {
        if (capacity > 0) {
            buffer[0] = 0;
        }
        return fwrc::BufferTooSmall;
    }
    buffer[sink.length] = 0;
    return fwrc::Ok;
}

FwCode StringUtils::ParseInteger(std::u16string_view text, std::uint32_t width, std::uint32_t radix,
                                 std::int64_t* value)
{
    if (value == nullptr || !ValidWidth(width, {1, 4, 8})) {
        return fwrc::BadArgument;
    }
    bool negative;
    std::uint64_t magnitude;
    const FwCode code = ParseParts(text, radix, negative, magnitude);
    if (code != fwrc::Ok) {
        return code;
    }
    const unsigned bits = width * 8;
    // Width 1 gives 127; a negative number may reach one more, so -128 passes, while 128 and 0xFF
    // do not.
    const std::uint64_t maxPositive = (std::uint64_t{1} << (bits - 1)) - 1;
    // The negation below is done unsigned, since the magnitude 2^63 has no positive int64 form.
    if (magnitude > maxPositive + (negative ? 1 : 0)) {
        return fwrc::BadData;
    }
    *value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return fwrc::Ok;
}

FwCode StringUtils::ParseUnsigned(std::u16string_view text, std::uint32_t width, std::uint32_t radix,
                                  std::uint64_t* value)
{
    if (value == nullptr || !ValidWidth(width, {1, 4, 8})) {
        return fwrc::BadArgument;
    }
    bool negative;
    std::uint64_t magnitude;
    const FwCode code = ParseParts(text, radix, negative, magnitude);
    if (code != fwrc::Ok) {
        return code;
    }
    // A shift by 64 is undefined, so width 8 has its own case. Any minus sign is refused, even in
    // -0.
    const std::uint64_t max = width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (width * 8)) - 1;
    if (negative || magnitude > max) {
        return fwrc::BadData;
    }
    *value = magnitude;
    return fwrc::Ok;
}

FwCode StringUtils::ParseDouble(std::u16string_view text, double* value)
{
    if (value == nullptr) {
        return fwrc::BadArgument;
    }
    std::string narrow;
    try {
        narrow.reserve(text.size());
        for (char16_t c : text) {
            // Refused before the cast, which would keep only the low byte and turn U+0131 into the
            // digit 1.
            if (c >= 0x80) {
                return fwrc::BadData;
            }
            narrow.push_back(static_cast<char>(c));
        }
    } catch (const std::bad_alloc&) {
        return fwrc::OutOfMemory;
    }
    const char* first = narrow.data();
    const char* last = narrow.data() + narrow.size();
    // std::from_chars accepts a minus but no plus.
    if (first != last && *first == '+') {
        ++first;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(first, last, v);
    // The first test refuses trailing characters, blanks included; the second catches an empty
    // text, where end equals last as well. Both also work for out-of-range values, since
    // from_chars still reports the end of the number.
    if (end != last || first == end) {
        return fwrc::BadData;
    }
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves v alone here. Too large has no finite stand-in
        // that a caller could not mistake for the real value; too small
        // rounds to the nearest double, a zero.
        if (MagnitudeAtLeastOne(std::string_view(first, static_cast<std::size_t>(last - first)))) {
            return fwrc::BadData;
        }
        v = *first == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || !std::isfinite(v)) {
        return fwrc::BadData; // "inf" and "nan" are no numbers here
    }
    *value = v;
    return fwrc::Ok;
}

FwCode StringUtils::FormatInteger(std::int64_t value, std::uint32_t width, std::u16string* text)
{
    if (text == nullptr || !ValidWidth(width, {2, 4, 8})) {
        return fwrc::BadArgument;
    }
    const unsigned bits = width * 8;
    // Every int64 fits width 8; narrower widths are checked, so width 2 takes -32768 to 32767.
    if (bits < 64) {
        const std::int64_t max = (std::int64_t{1} << (bits - 1)) - 1;
        if (value > max || value < -max - 1) {
            return fwrc::BadArgument;
        }
    }
    const std::string s = std::to_string(value);
    text->assign(s.begin(), s.end());
    return fwrc::Ok;
}

FwCode StringUtils::FormatUnsigned(std::uint64_t value, std::uint32_t width, std::u16string* text)
{
    if (text == nullptr || !ValidWidth(width, {2, 4, 8})) {
        return fwrc::BadArgument;
    }
    // The width test comes first, as a shift by 64 would be undefined; width 2 takes up to 65535.
    if (width < 8 && value >= (std::uint64_t{1} << (width * 8))) {
        return fwrc::BadArgument;
    }
    const std::string s = std::to_string(value);
    text->assign(s.begin(), s.end());
    return fwrc::Ok;
}

FwCode StringUtils::FolderOfPath(std::u16string_view path, std::u16string* folder)
{
    if (folder == nullptr) {
        return fwrc::BadArgument;
    }
    std::size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1])) {
        --end;
    }
    if (end == 0) {
        return fwrc::BadArgument; // a bare name has no folder
    }
    std::size_t keep = end - 1; // drop the separator
    // Keep the separator of a root: "C:\" and "\".
    if (keep == 0 || (keep == 2 && HasDrive(path))) {
        keep = end;
    }
    folder->assign(path.substr(0, keep));
    return fwrc::Ok;
}

FwCode StringUtils::CombinePaths(std::u16string_view first, std::u16string_view second,
                                 std::u16string* combined)
{
    if (combined == nullptr) {
        return fwrc::BadArgument;
    }
    // A second that starts with a drive or a separator replaces first; so does any second when
    // first is empty.
    if (first.empty() || HasDrive(second) || (!second.empty() && IsSeparator(second[0]))) {
        combined->assign(second);
        return fwrc::Ok;
    }
    std::u16string out(first);
    if (!second.empty() && !IsSeparator(out.back())) {
        out.push_back(u'\\');
    }
    out.append(second);
    *combined = std::move(out);
    return fwrc::Ok;
}
