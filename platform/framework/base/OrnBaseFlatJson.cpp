/*
 * Writes JSON string literals and reads one flat JSON object into a map. FlatJsonParse drives a
 * Reader, a cursor over the caller's text whose methods each consume one token or report failure,
 * and fills a local map that replaces the caller's only when the whole text has passed. Strings go
 * through UTF-16 on the way in, so that escapes and raw bytes meet the same strict checks.
 */
#include "platform/framework/base/OrnBaseFlatJson.h"

#include "platform/framework/base/OrnBaseHexDigits.h"
#include "platform/sys/OrnUtfCodec.h"

namespace ornbase {

namespace {

// Holds a view, not a copy, so the text must outlive it. The position never exceeds the text's
// size, which the subtraction in Hex4 and the substr calls rely on. After a failed token the
// position may have moved, so the caller gives up rather than trying another token.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    void SkipSpace()
    {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r')) {
            ++m_at;
        }
    }
    bool AtEnd() const { return m_at >= m_text.size(); }
    bool Take(char c)
    {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool TakeWord(std::string_view word)
    {
        if (m_text.substr(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }
    // The zero at the end of the text starts no value, so a text cut off after a colon is refused
    // by the parser.
    char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }

    bool Hex4(std::uint32_t& unit)
    {
        // ParseHexDigits would also take fewer digits, and substr shortens its result at the end
        // of the text, so the length is tested first.
        if (m_text.size() - m_at < 4) {
            return false;
        }
        if (!ornbase::ParseHexDigits(m_text.substr(m_at, 4), unit)) {
            return false;
        }
        m_at += 4;
        return true;
    }

    // A string literal, its escapes resolved, as UTF-16 (checked on the way).
    bool String(std::string& out)
    {
        if (!Take('"')) {
            return false;
        }
        std::u16string units;
        std::string raw;
        // Converts the raw bytes gathered since the last escape. Each run must be valid UTF-8 by
        // itself, so an escape cannot stand inside a multi-byte character.
        auto flushRaw = [&] {
            std::u16string part;
            if (!orn::utf::Utf8ToUtf16Strict(raw, part)) {
                return false;
            }
            units += part;
            raw.clear();
            return true;
        };
        while (true) {
            if (AtEnd()) {
                return false;
            }
            const char c = m_text[m_at++];
            if (c == '"') {
                break;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                raw += c;
                continue;
            }
            if (!flushRaw() || AtEnd()) {
                return false;
            }
            const char e = m_text[m_at++];
            switch (e) {
            case '"': units += u'"'; break;
            case '\\': units += u'\\'; break;
            case '/': units += u'/'; break;
            case 'b': units += u'\b'; break;
            case 'f': units += u'\f'; break;
            case 'n': units += u'\n'; break;
            case 'r': units += u'\r'; break;
            case 't': units += u'\t'; break;
            case 'u': {
                std::uint32_t unit = 0;
                if (!Hex4(unit)) {
                    return false;
                }
                units += static_cast<char16_t>(unit);
                break;
            }
            default:
                return false;
            }
        }
        // The strict conversion refuses lone surrogates from \u escapes.
        return flushRaw() && orn::utf::Utf16ToUtf8Strict(units, out);
    }

    // Takes an optional minus and up to 19 digits and keeps them as text, sign included; 19 digits
    // can exceed the signed 64-bit range, so whoever converts them must check. For 1.5 it stops
    // after the 1, and the parser then refuses the point because it expects a comma or a brace.
    bool Integer(std::string& digits)
    {
        const std::size_t start = m_at;
        Take('-');
        const std::size_t first = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
            ++m_at;
        }
        const std::size_t count = m_at - first;
        // No fractions, exponents or leading zeros: the protocol has none.
        if (count == 0 || count > 19 || (count > 1 && m_text[first] == '0')) {
            return false;
        }
        digits.assign(m_text.substr(start, m_at - start));
        return true;
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

// Appends to `out` instead of replacing it, so a caller can build an object piece by piece. The
// text is checked before anything is written, which leaves `out` untouched on failure.
bool FlatJsonQuote(std::string_view utf8, std::string& out)
{
    std::u16string check;
    if (!orn::utf::Utf8ToUtf16Strict(utf8, check)) {
        return false;
    }
    static const char* digits = "0123456789abcdef";
    out += '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\u00";
            out += digits[u >> 4];
            out += digits[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
    return true;
}

// On any failure `members` is left empty, never half filled.
FwCode FlatJsonParse(std::string_view text, std::map<std::string, FlatJsonValue>& members)
{
    members.clear();
    if (text.size() > kFlatJsonMaxBytes) {
        return fwrc::BadData;
    }
    Reader r(text);
    std::map<std::string, FlatJsonValue> out;
    r.SkipSpace();
    if (!r.Take('{')) {
        return fwrc::BadData;
    }
    r.SkipSpace();
    if (!r.Take('}')) {
        while (true) {
            r.SkipSpace();
            std::string name;
            if (!r.String(name)) {
                return fwrc::BadData;
            }
            r.SkipSpace();
            if (!r.Take(':')) {
                return fwrc::BadData;
            }
            r.SkipSpace();
            FlatJsonValue value;
            const char c = r.Peek();
            bool ok = false;
            if (c == '"') {
                value.kind = FlatJsonValue::String;
                ok = r.String(value.text);
            } else if (c == 't' || c == 'f') {
                value.kind = FlatJsonValue::Boolean;
                value.flag = c == 't';
                ok = r.TakeWord(c == 't' ? "true" : "false");
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                value.kind = FlatJsonValue::Integer;
                ok = r.Integer(value.text);
            }
            if (!ok || out.size() >= kFlatJsonMaxMembers || !out.emplace(std::move(name), std::move(value)).second) {
                return fwrc::BadData;
            }
            r.SkipSpace();
            if (r.Take('}')) {
                break;
            }
            // After a comma the loop demands another name, so a trailing comma before the brace is
            // refused.
            if (!r.Take(',')) {
                return fwrc::BadData;
            }
        }
    }
    r.SkipSpace();
    if (!r.AtEnd()) {
        return fwrc::BadData;
    }
    members = std::move(out);
    return fwrc::Ok;
}

} // namespace ornbase
