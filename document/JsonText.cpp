/*
 * Turns UTF-16 JSON text into a tree of CQJsonValue and such a tree back into compact text.
 * ParseJson runs a Reader, a recursive descent over one shared cursor, into a private value and
 * swaps it into the caller's only once the whole text has been accepted. In the other direction
 * WriteJson obtains a CQJsonRef and walks the tree recursively through Write, with JsonWriteString
 * quoting both string values and member names. Both directions count nesting from 0 at the root
 * against the same limit. The overloads for the system's strings build a std::u16string first and
 * hand it over whole.
 */
#include "document/JsonText.h"

#include <new>

#include "document/DocLimits.h"

namespace {

// Nothing beyond these six units is skipped. A leading U+FEFF or a no-break space U+00A0 reaches
// Number and is refused there.
bool IsJsonSpace(char16_t unit)
{
    return unit == 0x20 || unit == 0x09 || unit == 0x0A || unit == 0x0B || unit == 0x0C || unit == 0x0D;
}

bool IsDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

// Gives 0 to 15, or -1 for a unit that is no hexadecimal digit, so that a failure differs from the
// digit 0. For example, 'c' gives 99 - 97 + 10 = 12.
int HexValue(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9') {
        return unit - u'0';
    }
    if (unit >= u'a' && unit <= u'f') {
        return unit - u'a' + 10;
    }
    if (unit >= u'A' && unit <= u'F') {
        return unit - u'A' + 10;
    }
    return -1;
}

// Borrows the units from begin up to end, which must outlive it. No terminator is needed, because
// the cursor is compared with m_end before a unit is read. After a failure the cursor stays where
// reading stopped, and ParseJson derives the reported offset from it.
class Reader {
public:
    Reader(const char16_t* begin, const char16_t* end) : m_cursor(begin), m_end(end) {}

    const char16_t* Cursor() const { return m_cursor; }

    void SkipSpace()
    {
        while (m_cursor != m_end && IsJsonSpace(*m_cursor)) {
            ++m_cursor;
        }
    }
    bool AtEnd() const { return m_cursor == m_end; }

    // Chooses the reader by the first unit and expects the caller to have skipped leading space.
    // `depth` is the number of arrays and objects already open around this value.
    OrnCode Value(CQJsonValue& out, std::size_t depth)
    {
        if (AtEnd()) {
            return rc::BadData;
        }
        const char16_t unit = *m_cursor;
        if (unit == u'{' || unit == u'[') {
            // The root is read with depth 0, so the 512th nested bracket arrives with 511 and
            // passes, while the 513th arrives with 512 and is refused. This also bounds the
            // recursion through Array and Object.
            if (depth >= doclimits::kMaxJsonDepth) {
                return rc::BadData;
            }
            return unit == u'{' ? Object(out, depth + 1) : Array(out, depth + 1);
        }
        if (unit == u'"') {
            // The string is collected apart, so a malformed one returns before `out` is given a
            // type.
            std::u16string text;
            const OrnCode result = String(text);
            if (OrnFailed(result)) {
                return result;
            }
            out.SetType(kJsonString, nullptr);
            out.Text().swap(text);
            return rc::Ok;
        }
        if (Literal(u"null")) {
            out.SetType(kJsonNull, nullptr);
            return rc::Ok;
        }
        if (Literal(u"false")) {
            out.SetType(kJsonBool, nullptr);
            out.BoolFlag() = false;
            return rc::Ok;
        }
        if (Literal(u"true")) {
            out.SetType(kJsonBool, nullptr);
            out.BoolFlag() = true;
            return rc::Ok;
        }
        // Whatever matched nothing above ends up here, so a stray letter or comma is refused by
        // Number's check for a digit.
        return Number(out);
    }

    // Used for string values and for member names; it skips leading space itself, which Object
    // relies on before a name. Units are appended to `out`, so callers pass an empty string.
    OrnCode String(std::u16string& out)
    {
        SkipSpace();
        if (AtEnd() || *m_cursor != u'"') {
            return rc::BadData;
        }
        ++m_cursor;
        for (;;) {
            // Take a run of plain units in one piece.
            const char16_t* run = m_cursor;
            while (m_cursor != m_end && *m_cursor != u'"' && *m_cursor != u'\\') {
                ++m_cursor;
            }
            out.append(run, m_cursor);
            if (AtEnd()) {
                return rc::BadData;
            }
            if (*m_cursor == u'"') {
                ++m_cursor;
                return rc::Ok;
            }
            ++m_cursor; // the backslash
            if (AtEnd()) {
                return rc::BadData;
            }
            const char16_t escape = *m_cursor++;
            switch (escape) {
            case u'"':
            case u'/':
            case u'\\':
                out.push_back(escape);
                break;
            case u'b':
                out.push_back(0x08);
                break;
            case u'f':
                out.push_back(0x0C);
                break;
            case u'n':
                out.push_back(0x0A);
                break;
            case u'r':
                out.push_back(0x0D);
                break;
            case u't':
                out.push_back(0x09);
                break;
            case u'u': {
                unsigned value = 0;
                for (int i = 0; i < 4; ++i) {
                    if (AtEnd()) {
                        return rc::BadData;
                    }
                    const int digit = HexValue(*m_cursor++);
                    if (digit < 0) {
                        return rc::BadData;
                    }
                    value = value * 16 + static_cast<unsigned>(digit);
                }
                out.push_back(static_cast<char16_t>(value));
                break;
            }
            default:
                // No writer produces other escapes; refuse rather than guess.
                --m_cursor;
                return rc::BadData;
            }
        }
    }

private:
    // Moves the cursor only on a full match, so Value can try one literal after another. It
    // doesn't look at the unit that follows: for "nullx" it accepts the null, and the caller then
    // refuses the x.
    bool Literal(std::u16string_view literal)
    {
        // The remaining length is tested first, so the view built in the second test can't reach
        // past the end.
        if (static_cast<std::size_t>(m_end - m_cursor) < literal.size() ||
            std::u16string_view(m_cursor, literal.size()) != literal) {
            return false;
        }
        m_cursor += literal.size();
        return true;
    }

    void Digits()
    {
        while (m_cursor != m_end && IsDigit(*m_cursor)) {
            ++m_cursor;
        }
    }

    // Takes the longest valid number and leaves the rest for the caller to judge. From "01" it
    // takes "0", and from "1.x" it takes "1"; the unit left over is then neither a comma, a
    // closing bracket nor the end of the text, so parsing fails. Value has checked that at least
    // one unit is there.
    OrnCode Number(CQJsonValue& out)
    {
        const char16_t* start = m_cursor;
        if (*m_cursor == u'-') {
            ++m_cursor;
        }
        if (AtEnd() || !IsDigit(*m_cursor)) {
            return rc::BadData;
        }
        if (*m_cursor == u'0') {
            ++m_cursor;
        } else {
            Digits();
        }
        if (m_end - m_cursor >= 2 && *m_cursor == u'.' && IsDigit(m_cursor[1])) {
            ++m_cursor;
            Digits();
        }
        if (m_cursor != m_end && (*m_cursor == u'e' || *m_cursor == u'E')) {
            // Looks ahead with a separate pointer, so that an "e" without digits, as in "1e+",
            // isn't consumed and the number ends before it.
            const char16_t* p = m_cursor + 1;
            if (p != m_end && (*p == u'+' || *p == u'-')) {
                ++p;
            }
            if (p != m_end && IsDigit(*p)) {
                m_cursor = p;
                Digits();
            }
        }
        out.SetType(kJsonNumber, nullptr);
        out.Text().assign(start, m_cursor);
        return rc::Ok;
    }

    // `depth` already counts this array, and goes unchanged to each item.
    OrnCode Array(CQJsonValue& out, std::size_t depth)
    {
        out.SetType(kJsonArray, nullptr);
        ++m_cursor; // "["
        SkipSpace();
        for (;;) {
            // Tested at the start of each round, this covers both the empty array and a comma
            // before the bracket. A doubled comma still fails, since Value finds no value at the
            // second one.
            if (!AtEnd() && *m_cursor == u']') {
                ++m_cursor;
                return rc::Ok;
            }
            SkipSpace();
            if (AtEnd()) {
                return rc::BadData;
            }
            // The item is created first and read in place. If reading fails it stays behind half
            // filled, which is harmless to the caller of ParseJson because the whole tree is still
            // private there.
            out.Items().emplace_back();
            OrnCode result = Value(out.Items().back(), depth);
            if (OrnFailed(result)) {
                return result;
            }
            SkipSpace();
            // A closing bracket is only recognised here; the next round consumes it.
            if (AtEnd() || (*m_cursor != u',' && *m_cursor != u']')) {
                return rc::BadData;
            }
            if (*m_cursor == u',') {
                ++m_cursor;
                SkipSpace();
            }
        }
    }

    OrnCode Object(CQJsonValue& out, std::size_t depth)
    {
        out.SetType(kJsonObject, nullptr);
        ++m_cursor; // "{"
        SkipSpace();
        for (;;) {
            if (!AtEnd() && *m_cursor == u'}') {
                ++m_cursor;
                return rc::Ok;
            }
            std::u16string name;
            OrnCode result = String(name);
            if (OrnFailed(result)) {
                return result;
            }
            // The name is tested before its value is read and before it is moved into the member
            // below. For {"a":1,"a":2} the reported offset is 10, just after the second name.
            if (out.Members().find(name) != out.Members().end()) {
                return rc::AlreadyExists;
            }
            SkipSpace();
            if (AtEnd() || *m_cursor != u':') {
                return rc::BadData;
            }
            ++m_cursor;
            SkipSpace();
            if (AtEnd()) {
                return rc::BadData;
            }
            auto member = out.Members().emplace(std::move(name), CQJsonValue()).first;
            result = Value(member->second, depth);
            if (OrnFailed(result)) {
                return result;
            }
            SkipSpace();
            if (AtEnd() || (*m_cursor != u',' && *m_cursor != u'}')) {
                return rc::BadData;
            }
            if (*m_cursor == u',') {
                ++m_cursor;
                SkipSpace();
            }
        }
    }

    const char16_t* m_cursor;
    const char16_t* m_end;
};

OrnCode Write(std::u16string& out, const CQJsonValue& value, std::size_t depth);

// Entry to the recursion: an absent value is refused before any unit is appended.
OrnCode WriteRef(std::u16string& out, const CQJsonRef& ref, std::size_t depth)
{
    if (ref.Type() == kJsonAbsent || ref.Value() == nullptr) {
        return rc::IncompatibleBuffer;
    }
    return Write(out, *ref.Value(), depth);
}

// Appends to `out` as it walks. Running out of memory while appending may throw here, and
// WriteJson turns that into a result code.
OrnCode Write(std::u16string& out, const CQJsonValue& value, std::size_t depth)
{
    switch (value.Type()) {
    case kJsonNull:
        out.append(u"null");
        return rc::Ok;
    case kJsonBool:
        out.append(value.BoolFlag() ? u"true" : u"false");
        return rc::Ok;
    case kJsonNumber:
        // The stored text goes out as it is, so a number read as 1.50 is written as 1.50 and loses
        // no precision.
        out.append(value.Text());
        return rc::Ok;
    case kJsonString:
        return JsonWriteString(out, value.Text());
    case kJsonArray: {
        // The same test as in Reader::Value, so nesting that can be written can also be read back.
        if (depth >= doclimits::kMaxJsonDepth) {
            return rc::BadData;
        }
        out.push_back(u'[');
        bool first = true;
        for (const CQJsonValue& item : value.Items()) {
            if (!first) {
                out.push_back(u',');
            }
            first = false;
            const OrnCode result = Write(out, item, depth + 1);
            if (OrnFailed(result)) {
                return result;
            }
        }
        out.push_back(u']');
        return rc::Ok;
    }
    case kJsonObject: {
        if (depth >= doclimits::kMaxJsonDepth) {
            return rc::BadData;
        }
        out.push_back(u'{');
        bool first = true;
        for (const auto& member : value.Members()) {
            if (!first) {
                out.push_back(u',');
            }
            first = false;
            OrnCode result = JsonWriteString(out, member.first);
            if (OrnFailed(result)) {
                return result;
            }
            out.push_back(u':');
            result = Write(out, member.second, depth + 1);
            if (OrnFailed(result)) {
                return result;
            }
        }
        out.push_back(u'}');
        return rc::Ok;
    }
    default:
        return rc::IncompatibleBuffer;
    }
}

} // namespace

// A null `failedAt` is allowed. Empty text, or text of white space alone, is refused as bad data.
OrnCode ParseJson(CQJsonValue& out, std::u16string_view text, std::size_t* failedAt)
{
    Reader reader(text.data(), text.data() + text.size());
    OrnCode result = rc::Ok;
    CQJsonValue parsed;
    try {
        reader.SkipSpace();
        if (reader.AtEnd()) {
            result = rc::BadData;
        } else {
            result = reader.Value(parsed, 0);
            if (OrnSucceeded(result)) {
                // One value must fill the text apart from white space: "[1] x" fails with offset
                // 4.
                reader.SkipSpace();
                if (!reader.AtEnd()) {
                    result = rc::BadData;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        result = rc::OutOfMemory;
    }
    if (OrnFailed(result)) {
        if (failedAt != nullptr) {
            *failedAt = static_cast<std::size_t>(reader.Cursor() - text.data());
        }
        return result;
    }
    // Reached only on success; the caller's previous content goes into `parsed` and is released
    // with it on return.
    out.Swap(parsed);
    return rc::Ok;
}

// Copies stretches of ordinary units in one piece and breaks off only at a unit that needs an
// escape. For a"b it appends a, then the escaped quotation mark with runStart at 2, then b after
// the loop. `text` must not view `out` itself, which may reallocate while `text` is still being
// read.
OrnCode JsonWriteString(std::u16string& out, std::u16string_view text)
{
    static const char16_t kHex[] = u"0123456789abcdef";
    try {
        out.push_back(u'"');
        std::size_t runStart = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t unit = text[i];
            if (unit >= 0x20 && unit != u'"' && unit != u'\\') {
                continue;
            }
            out.append(text.substr(runStart, i - runStart));
            runStart = i + 1;
            switch (unit) {
            case u'"':
                out.append(u"\\\"");
                break;
            case u'\\':
                out.append(u"\\\\");
                break;
            case 0x08:
                out.append(u"\\b");
                break;
            case 0x09:
                out.append(u"\\t");
                break;
            case 0x0A:
                out.append(u"\\n");
                break;
            case 0x0C:
                out.append(u"\\f");
                break;
            case 0x0D:
                out.append(u"\\r");
                break;
            default: {
                const char16_t escape[] = {u'\\',           u'u', u'0', u'0', kHex[(unit >> 4) & 0xF],
                                           kHex[unit & 0xF]};
                // The array has no terminator, hence the explicit length.
                out.append(escape, 6);
                break;
            }
            }
        }
        out.append(text.substr(runStart));
        out.push_back(u'"');
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode WriteJson(std::u16string& out, const IQJsonAccess& value)
{
    CQJsonRef ref;
    value.GetRef(ref);
    try {
        return WriteRef(out, ref, 0);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

OrnCode JsonToText(std::u16string& out, const IQJsonAccess& value)
{
    // Built apart and swapped in at the end, which replaces the old content and keeps it when
    // writing fails.
    std::u16string text;
    const OrnCode result = WriteJson(text, value);
    if (OrnFailed(result)) {
        return result;
    }
    out.swap(text);
    return rc::Ok;
}

namespace {

OrnCode AppendText(OrnWideString& out, const std::u16string& text)
{
    return out.AppendRange(text.data(), text.data() + text.size());
}

} // namespace

OrnCode WriteJson(OrnWideString& out, const IQJsonAccess& value)
{
    std::u16string text;
    // `text` is a std::u16string, so this picks the overload above rather than calling itself.
    const OrnCode result = WriteJson(text, value);
    return OrnFailed(result) ? result : AppendText(out, text);
}

OrnCode JsonWriteString(OrnWideString& out, std::u16string_view text)
{
    std::u16string quoted;
    const OrnCode result = JsonWriteString(quoted, text);
    return OrnFailed(result) ? result : AppendText(out, quoted);
}

OrnCode JsonToText(OrnMutableStringRefBase2& out, const IQJsonAccess& value)
{
    std::u16string text;
    const OrnCode result = WriteJson(text, value);
    if (OrnFailed(result)) {
        return result;
    }
    // The caller's buffer is first touched here, once the full length is known; the result of the
    // assignment is passed on.
    return AssignViewToBuffer(out, text.data(), text.size());
}
