/*
 * Converts between command-line fields and typed payload records in both directions, with the
 * payload type choosing the route. Fill checks the field count, then walks the fields through one
 * Reader, whose methods each parse the next field and put a reason in the shared error string.
 * Describe goes the other way and builds one line from the record's members with Quote and
 * AppendHex. The casts in both rely on the record really being the class that belongs to the type.
 * The types are listed in four separate switches, so a new type needs a case in each.
 */
#include "host/HostPayloadText.h"

#include "platform/sys/OrnUtfCodec.h"

#include <cstdio>
#include <cstdlib>

namespace payloadtext {
namespace {

// A cursor over the fields. Its methods do not check `next` against the size: Fill settles the
// count beforehand, or tests the cursor itself for a list. Both references must outlive the
// reader. A method steps past its field before parsing it, so `next` is already the one-based
// number that the error messages give.
struct Reader {
    const std::vector<std::string>& fields;
    std::string& error;
    std::size_t next = 0;

    // Decodes into a local first, so a field that is not valid UTF-8 leaves `out` as it was.
    bool Text(OrnWideString& out)
    {
        const std::string& field = fields[next++];
        std::u16string wide;
        if (!orn::utf::Utf8ToUtf16Strict(field, wide)) {
            error = "field " + std::to_string(next) + " is not valid UTF-8";
            return false;
        }
        if (OrnFailed(out.AssignRange(wide.data(), wide.data() + wide.size()))) {
            error = "out of memory";
            return false;
        }
        return true;
    }

    // Reads hexadecimal after 0x or 0X and decimal otherwise; signs and spaces are refused. "0x1F"
    // gives 1 * 16 + 15 = 31, while "1F" fails because letters count as digits only in
    // hexadecimal.
    bool Number(std::uint32_t& out)
    {
        const std::string& field = fields[next++];
        // A bare "0x" is too short to count as hexadecimal, so it is read as decimal and fails on
        // the x.
        const bool hex = field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X');
        const std::string digits = hex ? field.substr(2) : field;
        std::uint64_t value = 0;
        // Ten digits are enough for 4294967295, and ten digits of either base stay far below 64
        // bits, so the range check after the loop sees the true value. Leading zeros count towards
        // the ten.
        bool ok = !digits.empty() && digits.size() <= 10;
        for (char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9') {
                d = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                d = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                d = c - 'A' + 10;
            }
            ok = ok && d >= 0;
            // The loop goes on after a bad digit, taken as 0. A very long field may wrap the
            // unsigned value, but `ok` is already false by then.
            value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d < 0 ? 0 : d);
        }
        if (!ok || value > 0xFFFFFFFFull) {
            error = "field " + std::to_string(next) + " is not a 32-bit number: \"" + field + "\"";
            return false;
        }
        out = static_cast<std::uint32_t>(value);
        return true;
    }

    // The comparison is exact, so "True" or "yes" is refused, and `out` then keeps its value.
    bool Flag(bool& out)
    {
        const std::string& field = fields[next++];
        if (field == "1" || field == "true") {
            out = true;
        } else if (field == "0" || field == "false") {
            out = false;
        } else {
            error = "field " + std::to_string(next) + " is not a flag (1, 0, true, false): \"" + field + "\"";
            return false;
        }
        return true;
    }

    // An empty field is accepted and stands for an empty block.
    bool Block(OrnMemoryStream& out)
    {
        const std::string& field = fields[next++];
        auto digit = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        std::vector<std::uint8_t> bytes;
        // Two digits make one byte, so an odd length is refused before a digit is read. "0aFF"
        // gives (0 << 4) | 10 = 0x0a and (15 << 4) | 15 = 0xff.
        bool ok = field.size() % 2 == 0;
        for (std::size_t i = 0; ok && i < field.size(); i += 2) {
            const int hi = digit(field[i]);
            const int lo = digit(field[i + 1]);
            ok = hi >= 0 && lo >= 0;
            // A bad pair still pushes a byte, but `ok` ends the loop and the whole vector is then
            // dropped.
            bytes.push_back(static_cast<std::uint8_t>((hi << 4) | (lo < 0 ? 0 : lo)));
        }
        if (!ok) {
            error = "field " + std::to_string(next) + " is not hexadecimal bytes: \"" + field + "\"";
            return false;
        }
        // The old content goes only once the whole field has parsed. For an empty field the write
        // is skipped, which leaves the block just reset.
        out.Reset();
        std::uint64_t written = 0;
        if (!bytes.empty() && OrnFailed(out.WriteAt(0, bytes.data(), bytes.size(), &written))) {
            error = "out of memory";
            return false;
        }
        return true;
    }
};

// Must agree with the number of reads Fill makes for the type: if it were lower, Reader would
// index past the end of the fields.
std::size_t FieldCount(QevPayloadType type)
{
    switch (type) {
    case QevPayloadType::Empty:
        return 0;
    case QevPayloadType::String:
    case QevPayloadType::StringResult:
    case QevPayloadType::Blob:
    case QevPayloadType::Bool:
        return 1;
    case QevPayloadType::StringPair:
    case QevPayloadType::StringBlob:
    case QevPayloadType::BoolPair:
    case QevPayloadType::U32String:
        return 2;
    case QevPayloadType::StringTriple:
    case QevPayloadType::ScopedValue:
    case QevPayloadType::StringPairEnum:
        return 3;
    case QevPayloadType::StringTripleBool:
        return 4;
    case QevPayloadType::StringPairU32x3:
        return 5;
    case QevPayloadType::StringList:
        // Fill skips the count check for a list, so this value does not act as a limit.
        return 0; // any number
    }
    // There is no default label, so a compiler can warn about a type without a case; only a value
    // outside the cases gets here.
    return 0;
}

// Writes the high four bits first, as Reader::Block reads them: the bytes 0x0a 0xff append "0aff
// (2 bytes)", and an empty block appends just " (0 bytes)".
void AppendHex(std::string& out, const OrnMemoryStream& block)
{
    static const char kDigits[] = "0123456789abcdef";
    for (std::uint64_t i = 0; i < block.Size(); ++i) {
        out.push_back(kDigits[block.Data()[i] >> 4]);
        out.push_back(kDigits[block.Data()[i] & 15]);
    }
    out += " (" + std::to_string(block.Size()) + " bytes)";
}

const char* Bool(bool b)
{
    return b ? "true" : "false";
}

} // namespace

// Returns string literals, so the pointer stays valid and the caller frees nothing. Fill puts the
// same text into its message about a wrong count.
const char* FieldsUsage(QevPayloadType type)
{
    switch (type) {
    case QevPayloadType::Empty:
        return "(no fields)";
    case QevPayloadType::String:
    case QevPayloadType::StringResult:
        return "<text>";
    case QevPayloadType::StringPair:
        return "<first> <second>";
    case QevPayloadType::StringTriple:
        return "<first> <second> <third>";
    case QevPayloadType::ScopedValue:
        return "<scope> <name> <value>";
    case QevPayloadType::StringPairEnum:
        return "<first> <second> <kind 0-3>";
    case QevPayloadType::StringPairU32x3:
        return "<first> <second> <number1 0-3> <number2 0-4> <number3 0>";
    case QevPayloadType::StringTripleBool:
        return "<first> <second> <third> <flag>";
    case QevPayloadType::Blob:
        return "<hex bytes>";
    case QevPayloadType::StringBlob:
        return "<text> <hex bytes>";
    case QevPayloadType::StringList:
        return "[<text>...]";
    case QevPayloadType::Bool:
        return "<flag>";
    case QevPayloadType::BoolPair:
        return "<flag> <flag>";
    case QevPayloadType::U32String:
        return "<number> <text>";
    }
    return "";
}

// The reads are joined with &&, so the first failure ends them and its reason is the one left in
// `error`. Fields read before it stay stored, so after a failure the record may be partly filled.
// On success `error` is not touched.
OrnCode Fill(QevPayloadType type, const std::vector<std::string>& fields, CQMsgPayload& record,
             std::string& error)
{
    // One field given for Empty, for instance, is refused with "expected (no fields), got 1
    // field(s)".
    if (type != QevPayloadType::StringList && fields.size() != FieldCount(type)) {
        error = std::string("expected ") + FieldsUsage(type) + ", got " + std::to_string(fields.size()) +
                " field(s)";
        return rc::BadArgument;
    }
    Reader r{fields, error};
    bool ok = true;
    switch (type) {
    case QevPayloadType::Empty:
        break;
    case QevPayloadType::String:
    case QevPayloadType::StringResult:
        // Both types use the same record class, so one cast serves them.
        ok = r.Text(static_cast<CQMsgPayloadString&>(record).text);
        break;
    case QevPayloadType::StringPair: {
        auto& p = static_cast<CQMsgPayloadStringPair&>(record);
        ok = r.Text(p.first) && r.Text(p.second);
        break;
    }
    case QevPayloadType::StringTriple: {
        auto& p = static_cast<CQMsgPayloadStringTriple&>(record);
        ok = r.Text(p.first) && r.Text(p.second) && r.Text(p.third);
        break;
    }
    case QevPayloadType::ScopedValue: {
        auto& p = static_cast<CQMsgPayloadScopedValue&>(record);
        ok = r.Text(p.scope) && r.Text(p.name) && r.Text(p.value);
        break;
    }
    case QevPayloadType::StringPairEnum: {
        auto& p = static_cast<CQMsgPayloadStringPairEnum&>(record);
        ok = r.Text(p.first) && r.Text(p.second) && r.Number(p.kind);
        break;
    }
    case QevPayloadType::StringPairU32x3: {
        auto& p = static_cast<CQMsgPayloadStringPairU32x3&>(record);
        ok = r.Text(p.first) && r.Text(p.second) && r.Number(p.number1) && r.Number(p.number2) &&
             r.Number(p.number3);
        break;
    }
    case QevPayloadType::StringTripleBool: {
        auto& p = static_cast<CQMsgPayloadStringTripleBool&>(record);
        ok = r.Text(p.first) && r.Text(p.second) && r.Text(p.third) && r.Flag(p.flag);
        break;
    }
    case QevPayloadType::Blob:
        ok = r.Block(static_cast<CQMsgPayloadBlob&>(record).block);
        break;
    case QevPayloadType::StringBlob: {
        auto& p = static_cast<CQMsgPayloadStringBlob&>(record);
        ok = r.Text(p.text) && r.Block(p.block);
        break;
    }
    case QevPayloadType::StringList: {
        auto& p = static_cast<CQMsgPayloadStringList&>(record);
        // No fields at all is a valid, empty list. The text is declared anew in each round, so
        // nothing that PushBackSwap leaves in it can reach the next item.
        while (ok && r.next < fields.size()) {
            OrnWideString text;
            ok = r.Text(text);
            if (ok && OrnFailed(p.list.PushBackSwap(text))) {
                error = "out of memory";
                ok = false;
            }
        }
        break;
    }
    case QevPayloadType::Bool:
        ok = r.Flag(static_cast<CQMsgPayloadBool&>(record).flag);
        break;
    case QevPayloadType::BoolPair: {
        auto& p = static_cast<CQMsgPayloadBoolPair&>(record);
        ok = r.Flag(p.first) && r.Flag(p.second);
        break;
    }
    case QevPayloadType::U32String: {
        auto& p = static_cast<CQMsgPayloadU32String&>(record);
        // The order of the reads is the order of the fields on the command line, so it must match
        // what FieldsUsage shows.
        ok = r.Number(p.number) && r.Text(p.text);
        break;
    }
    }
    return ok ? rc::Ok : rc::BadArgument;
}

std::string Quote(const OrnWideString& text)
{
    const std::string utf8 = orn::utf::Utf16ToUtf8(std::u16string_view(text.Data(), text.Length()));
    std::string out = "\"";
    // The bytes are taken as unsigned: with a signed char, the bytes of a non-ASCII character
    // would be negative, pass the test for control characters and be escaped instead of copied.
    for (unsigned char c : utf8) {
        // The backslash is escaped along with the quote, so one that belongs to the text cannot be
        // taken for the start of an escape.
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F) {
            // An escape takes four characters and the terminator, so eight bytes are enough; a tab
            // becomes \x09.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

// Follows the same cases and casts as Fill. A type outside them gives an empty string, whereas a
// record without fields gives "(empty)".
std::string Describe(QevPayloadType type, const CQMsgPayload& record)
{
    std::string out;
    switch (type) {
    case QevPayloadType::Empty:
        out = "(empty)";
        break;
    case QevPayloadType::String:
    case QevPayloadType::StringResult:
        out = "text=" + Quote(static_cast<const CQMsgPayloadString&>(record).text);
        break;
    case QevPayloadType::StringPair: {
        auto& p = static_cast<const CQMsgPayloadStringPair&>(record);
        out = "first=" + Quote(p.first) + " second=" + Quote(p.second);
        break;
    }
    case QevPayloadType::StringTriple: {
        auto& p = static_cast<const CQMsgPayloadStringTriple&>(record);
        out = "first=" + Quote(p.first) + " second=" + Quote(p.second) + " third=" + Quote(p.third);
        break;
    }
    case QevPayloadType::ScopedValue: {
        auto& p = static_cast<const CQMsgPayloadScopedValue&>(record);
        out = "scope=" + Quote(p.scope) + " name=" + Quote(p.name) + " value=" + Quote(p.value);
        break;
    }
    case QevPayloadType::StringPairEnum: {
        auto& p = static_cast<const CQMsgPayloadStringPairEnum&>(record);
        out = "first=" + Quote(p.first) + " second=" + Quote(p.second) + " kind=" + std::to_string(p.kind);
        break;
    }
    case QevPayloadType::StringPairU32x3: {
        auto& p = static_cast<const CQMsgPayloadStringPairU32x3&>(record);
        out = "first=" + Quote(p.first) + " second=" + Quote(p.second) +
              " number1=" + std::to_string(p.number1) + " number2=" + std::to_string(p.number2) +
              " number3=" + std::to_string(p.number3);
        break;
    }
    case QevPayloadType::StringTripleBool: {
        auto& p = static_cast<const CQMsgPayloadStringTripleBool&>(record);
        out = "first=" + Quote(p.first) + " second=" + Quote(p.second) + " third=" + Quote(p.third) +
              " flag=" + Bool(p.flag);
        break;
    }
    case QevPayloadType::Blob:
        out = "block=";
        AppendHex(out, static_cast<const CQMsgPayloadBlob&>(record).block);
        break;
    case QevPayloadType::StringBlob: {
        auto& p = static_cast<const CQMsgPayloadStringBlob&>(record);
        out = "text=" + Quote(p.text) + " block=";
        AppendHex(out, p.block);
        break;
    }
    case QevPayloadType::StringList: {
        auto& p = static_cast<const CQMsgPayloadStringList&>(record);
        out = "list=[";
        for (std::size_t i = 0; i < p.list.Size(); ++i) {
            // The separator goes before each item but the first: two items give list=["a", "b"],
            // none gives list=[].
            out += (i == 0 ? "" : ", ") + Quote(p.list[i]);
        }
        out += "]";
        break;
    }
    case QevPayloadType::Bool:
        // The std::string is needed because Bool returns a plain pointer, and two character
        // pointers cannot be added.
        out = std::string("flag=") + Bool(static_cast<const CQMsgPayloadBool&>(record).flag);
        break;
    case QevPayloadType::BoolPair: {
        auto& p = static_cast<const CQMsgPayloadBoolPair&>(record);
        out = std::string("first=") + Bool(p.first) + " second=" + Bool(p.second);
        break;
    }
    case QevPayloadType::U32String: {
        auto& p = static_cast<const CQMsgPayloadU32String&>(record);
        out = "number=" + std::to_string(p.number) + " text=" + Quote(p.text);
        break;
    }
    }
    return out;
}

} // namespace payloadtext
