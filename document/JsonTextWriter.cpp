// The compact JSON writer: a value into UTF-16 text.
#include "document/DocLimits.h"
#include "document/JsonText.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool NeedsEscape(char16_t unit)
{
    return unit < 0x20 || unit == u'"' || unit == u'\\';
}

#if defined(__SSE2__)
// Whether any of 8 units needs an escape.
bool BlockNeedsEscape(const char16_t* units)
{
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    const __m128i control = _mm_cmpeq_epi16(_mm_subs_epu16(block, _mm_set1_epi16(0x1F)), _mm_setzero_si128());
    const __m128i quote = _mm_cmpeq_epi16(block, _mm_set1_epi16(u'"'));
    const __m128i backslash = _mm_cmpeq_epi16(block, _mm_set1_epi16(u'\\'));
    return _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))) != 0;
}
#endif

// Units of the quoted, escaped text.
std::size_t QuotedLength(const char16_t* text, std::size_t length)
{
    std::size_t total = length + 2;
    std::size_t i = 0;
    while (i < length) {
#if defined(__SSE2__)
        if (length - i >= 8 && !BlockNeedsEscape(text + i)) {
            i += 8;
            continue;
        }
#endif
        const char16_t unit = text[i++];
        if (NeedsEscape(unit)) {
            const bool shortForm = unit == u'"' || unit == u'\\' || unit == 0x08 || unit == 0x09 ||
                                   unit == 0x0A || unit == 0x0C || unit == 0x0D;
            total += shortForm ? 1 : 5;
        }
    }
    return total;
}

// Writes the quoted, escaped text at the cursor (room for QuotedLength, at
// most six units per unit plus two) and returns the new cursor.
char16_t* QuoteInto(char16_t* cursor, const char16_t* text, std::size_t length)
{
    static const char16_t kHex[] = u"0123456789abcdef";
    *cursor++ = u'"';
    std::size_t i = 0;
    while (i < length) {
#if defined(__SSE2__)
        if (length - i >= 8 && !BlockNeedsEscape(text + i)) {
            std::memcpy(cursor, text + i, 8 * sizeof(char16_t));
            cursor += 8;
            i += 8;
            continue;
        }
#endif
        const char16_t unit = text[i++];
        if (!NeedsEscape(unit)) {
            *cursor++ = unit;
            continue;
        }
        *cursor++ = u'\\';
        switch (unit) {
        case u'"':
        case u'\\':
            *cursor++ = unit;
            break;
        case 0x08:
            *cursor++ = u'b';
            break;
        case 0x09:
            *cursor++ = u't';
            break;
        case 0x0A:
            *cursor++ = u'n';
            break;
        case 0x0C:
            *cursor++ = u'f';
            break;
        case 0x0D:
            *cursor++ = u'r';
            break;
        default:
            *cursor++ = u'u';
            *cursor++ = u'0';
            *cursor++ = u'0';
            *cursor++ = kHex[(unit >> 4) & 0xF];
            *cursor++ = kHex[unit & 0xF];
            break;
        }
    }
    *cursor++ = u'"';
    return cursor;
}

// The writer's output: a chain of blocks written through a cursor, so that
// growing never copies or touches the text already written. Callers ask for
// room before each piece and then store units without checks; the finished
// text is copied once into the caller's string, sized exactly. Growth throws
// std::bad_alloc, which the entry points turn into 0xE0010001 before
// anything reaches the caller's string.
class TextChain {
public:
    static constexpr std::size_t kBlockUnits = 32 * 1024;

    // At least n units of room at the returned cursor; Commit moves the end.
    char16_t* Room(std::size_t n)
    {
        if (static_cast<std::size_t>(m_capEnd - m_cursor) < n) {
            NewBlock(n);
        }
        return m_cursor;
    }
    void Commit(char16_t* cursor) { m_cursor = cursor; }

    std::size_t Size() const { return m_sealed + static_cast<std::size_t>(m_cursor - m_blockBegin); }

    // Calls take(units, count) for each block's text in order.
    template <class Take>
    void ForEachPiece(Take take) const
    {
        for (const Block& block : m_blocks) {
            const std::size_t used =
                &block == &m_blocks.back() ? static_cast<std::size_t>(m_cursor - m_blockBegin) : block.used;
            if (used != 0) {
                take(block.units.get(), used);
            }
        }
    }

    // Copies the text to `target` (room for Size() units).
    void CopyTo(char16_t* target) const
    {
        ForEachPiece([&](const char16_t* units, std::size_t count) {
            std::memcpy(target, units, count * sizeof(char16_t));
            target += count;
        });
    }

private:
    struct Block {
        std::unique_ptr<char16_t[]> units;
        std::size_t used;
    };

    void NewBlock(std::size_t n)
    {
        const std::size_t units = n > kBlockUnits ? n : kBlockUnits;
        m_blocks.reserve(m_blocks.size() + 1);
        // Left uninitialised: only written units are ever read.
        std::unique_ptr<char16_t[]> fresh(new char16_t[units]);
        if (!m_blocks.empty()) {
            m_blocks.back().used = static_cast<std::size_t>(m_cursor - m_blockBegin);
            m_sealed += m_blocks.back().used;
        }
        m_blockBegin = fresh.get();
        m_cursor = m_blockBegin;
        m_capEnd = m_blockBegin + units;
        m_blocks.push_back({std::move(fresh), 0});
    }

    std::vector<Block> m_blocks;
    std::size_t m_sealed = 0; // units in the blocks before the current one
    char16_t* m_blockBegin = nullptr;
    char16_t* m_cursor = nullptr;
    char16_t* m_capEnd = nullptr;
};

// Room for a quoted text: the worst case (six units per unit) for short
// texts, the exact count for long ones, where the worst case would be large.
std::size_t QuotedRoom(const char16_t* text, std::size_t length)
{
    return length <= 1024 ? length * 6 + 2 : QuotedLength(text, length);
}

void PutQuoted(TextChain& out, const char16_t* text, std::size_t length)
{
    out.Commit(QuoteInto(out.Room(QuotedRoom(text, length)), text, length));
}

template <std::size_t N>
void PutLiteral(TextChain& out, const char16_t (&literal)[N])
{
    char16_t* cursor = out.Room(N - 1);
    std::memcpy(cursor, literal, (N - 1) * sizeof(char16_t));
    out.Commit(cursor + (N - 1));
}

void PutUnit(TextChain& out, char16_t unit)
{
    char16_t* cursor = out.Room(1);
    *cursor = unit;
    out.Commit(cursor + 1);
}

bool IsScalar(CQJsonType type)
{
    return type == kJsonNull || type == kJsonBool || type == kJsonNumber || type == kJsonString;
}

// Room for the text of a scalar value.
std::size_t ScalarRoom(const CQJsonValue& value)
{
    switch (value.Type()) {
    case kJsonNull:
        return 4;
    case kJsonBool:
        return 5;
    case kJsonNumber:
        return value.Text().size();
    default:
        return QuotedRoom(value.Text().data(), value.Text().size());
    }
}

// Stores the text of a scalar value at the cursor; returns the new cursor.
char16_t* StoreScalar(char16_t* cursor, const CQJsonValue& value)
{
    static const char16_t kNull[] = u"null";
    static const char16_t kTrue[] = u"true";
    static const char16_t kFalse[] = u"false";
    switch (value.Type()) {
    case kJsonNull:
        std::memcpy(cursor, kNull, 4 * sizeof(char16_t));
        return cursor + 4;
    case kJsonBool:
        if (value.BoolFlag()) {
            std::memcpy(cursor, kTrue, 4 * sizeof(char16_t));
            return cursor + 4;
        }
        std::memcpy(cursor, kFalse, 5 * sizeof(char16_t));
        return cursor + 5;
    case kJsonNumber: {
        const std::u16string& text = value.Text();
        if (!text.empty()) {
            std::memcpy(cursor, text.data(), text.size() * sizeof(char16_t));
        }
        return cursor + text.size();
    }
    default:
        return QuoteInto(cursor, value.Text().data(), value.Text().size());
    }
}

OrnCode Write(TextChain& out, const CQJsonValue& value, std::size_t depth)
{
    switch (value.Type()) {
    case kJsonNull:
        PutLiteral(out, u"null");
        return rc::Ok;
    case kJsonBool:
        if (value.BoolFlag()) {
            PutLiteral(out, u"true");
        } else {
            PutLiteral(out, u"false");
        }
        return rc::Ok;
    case kJsonNumber: {
        // Callers may set any text, the empty one too.
        const std::u16string& text = value.Text();
        if (!text.empty()) {
            char16_t* cursor = out.Room(text.size());
            std::memcpy(cursor, text.data(), text.size() * sizeof(char16_t));
            out.Commit(cursor + text.size());
        }
        return rc::Ok;
    }
    case kJsonString:
        PutQuoted(out, value.Text().data(), value.Text().size());
        return rc::Ok;
    case kJsonArray: {
        if (depth >= doclimits::kMaxJsonDepth) {
            return rc::BadData;
        }
        PutUnit(out, u'[');
        bool first = true;
        for (const CQJsonValue& item : value.Items()) {
            if (IsScalar(item.Type())) {
                // The comma and a scalar in one piece, without a call down.
                char16_t* cursor = out.Room(ScalarRoom(item) + 1);
                if (!first) {
                    *cursor++ = u',';
                }
                first = false;
                out.Commit(StoreScalar(cursor, item));
                continue;
            }
            if (!first) {
                PutUnit(out, u',');
            }
            first = false;
            const OrnCode result = Write(out, item, depth + 1);
            if (OrnFailed(result)) {
                return result;
            }
        }
        PutUnit(out, u']');
        return rc::Ok;
    }
    case kJsonObject: {
        if (depth >= doclimits::kMaxJsonDepth) {
            return rc::BadData;
        }
        PutUnit(out, u'{');
        bool first = true;
        for (const auto& member : value.Members()) {
            const std::u16string& name = member.first;
            const CQJsonValue& item = member.second;
            const bool scalar = IsScalar(item.Type());
            // The comma, the quoted name, the colon and a scalar value in one
            // piece; other values follow through a call down.
            char16_t* cursor =
                out.Room(QuotedRoom(name.data(), name.size()) + 2 + (scalar ? ScalarRoom(item) : 0));
            if (!first) {
                *cursor++ = u',';
            }
            first = false;
            cursor = QuoteInto(cursor, name.data(), name.size());
            *cursor++ = u':';
            if (scalar) {
                out.Commit(StoreScalar(cursor, item));
                continue;
            }
            out.Commit(cursor);
            const OrnCode result = Write(out, item, depth + 1);
            if (OrnFailed(result)) {
                return result;
            }
        }
        PutUnit(out, u'}');
        return rc::Ok;
    }
    default:
        return rc::IncompatibleBuffer;
    }
}

// The text of the value behind the accessor into the chain.
OrnCode WriteToChain(TextChain& chain, const IQJsonAccess& access)
{
    CQJsonRef ref;
    access.GetRef(ref);
    if (ref.Type() == kJsonAbsent || ref.Value() == nullptr) {
        return rc::IncompatibleBuffer;
    }
    try {
        return Write(chain, *ref.Value(), 0);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

} // namespace

OrnCode JsonWriteString(std::u16string& out, std::u16string_view text)
{
    const std::size_t before = out.size();
    try {
        out.resize(before + QuotedLength(text.data(), text.size()));
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    QuoteInto(out.data() + before, text.data(), text.size());
    return rc::Ok;
}

OrnCode WriteJson(std::u16string& out, const IQJsonAccess& value)
{
    TextChain chain;
    const OrnCode result = WriteToChain(chain, value);
    if (OrnFailed(result)) {
        return result;
    }
    // Grown once to the exact size, then appended (no filling first); a
    // failure can only come from that one growth.
    try {
        out.reserve(out.size() + chain.Size());
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    chain.ForEachPiece([&](const char16_t* units, std::size_t count) { out.append(units, count); });
    return rc::Ok;
}

OrnCode JsonToText(std::u16string& out, const IQJsonAccess& value)
{
    std::u16string text;
    const OrnCode result = WriteJson(text, value);
    if (OrnSucceeded(result)) {
        out.swap(text);
    }
    return result;
}

namespace {

// Appends `units` units to the string and returns where they start; null
// when the string cannot grow (it keeps its text then). Grows like an append,
// by half again, so that repeated appends stay linear.
char16_t* AppendRoom(OrnWideString& out, std::size_t units, OrnCode& result)
{
    const std::uint64_t before = out.Length();
    result = out.Reserve(before + units + 1, false);
    if (OrnSucceeded(result)) {
        result = out.SetLength(before + units);
    }
    return OrnSucceeded(result) ? out.StorageBegin() + before : nullptr;
}

} // namespace

OrnCode WriteJson(OrnWideString& out, const IQJsonAccess& value)
{
    TextChain chain;
    OrnCode result = WriteToChain(chain, value);
    if (OrnFailed(result)) {
        return result;
    }
    char16_t* cursor = AppendRoom(out, chain.Size(), result);
    if (cursor != nullptr) {
        chain.CopyTo(cursor);
    }
    return result;
}

OrnCode JsonWriteString(OrnWideString& out, std::u16string_view text)
{
    OrnCode result = rc::Ok;
    char16_t* cursor = AppendRoom(out, QuotedLength(text.data(), text.size()), result);
    if (cursor != nullptr) {
        QuoteInto(cursor, text.data(), text.size());
    }
    return result;
}

OrnCode JsonToText(OrnMutableStringRefBase2& out, const IQJsonAccess& value)
{
    TextChain chain;
    const OrnCode result = WriteToChain(chain, value);
    if (OrnFailed(result)) {
        return result;
    }
    // The length goes through the descriptor first; the units follow.
    const std::int32_t code = out.SetLength(chain.Size());
    if (OrnFailed(code)) {
        return code;
    }
    chain.CopyTo(out.WideData());
    return code;
}
