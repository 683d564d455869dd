// The JSON reader: UTF-16 text into a value.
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

bool IsJsonSpace(char16_t unit)
{
    return unit == 0x20 || unit == 0x09 || unit == 0x0A || unit == 0x0B || unit == 0x0C || unit == 0x0D;
}

bool IsDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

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

#if defined(__SSE2__)
// Whether any of 8 units ends a run of plain string text (a quotation mark
// or a backslash).
bool BlockEndsRun(const char16_t* units)
{
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    const __m128i quote = _mm_cmpeq_epi16(block, _mm_set1_epi16(u'"'));
    const __m128i backslash = _mm_cmpeq_epi16(block, _mm_set1_epi16(u'\\'));
    return _mm_movemask_epi8(_mm_or_si128(quote, backslash)) != 0;
}
#endif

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

    // Reads one value into the root (a fresh value); on failure the root is
    // left partly read.
    OrnCode Parse(CQJsonValue& root) { return Value(Slot{&root, 0, false}, 0); }

private:
    // Where a value read goes: the root, or a place on the item or member
    // stack. Values are read in place there; an array or object finds its
    // place again when it closes, since what was pushed meanwhile may have
    // moved the stack.
    struct Slot {
        CQJsonValue* root;
        std::size_t index;
        bool member;
    };

    CQJsonValue& At(Slot slot)
    {
        if (slot.root != nullptr) {
            return *slot.root;
        }
        return slot.member ? m_members[slot.index].second : m_items[slot.index];
    }

    OrnCode Value(Slot slot, std::size_t depth)
    {
        if (AtEnd()) {
            return rc::BadData;
        }
        const char16_t unit = *m_cursor;
        if (unit == u'{' || unit == u'[') {
            if (depth >= doclimits::kMaxJsonDepth) {
                return rc::BadData;
            }
            return unit == u'{' ? Object(slot, depth + 1) : Array(slot, depth + 1);
        }
        if (unit == u'"') {
            return StringValue(At(slot));
        }
        if (Literal(u"null")) {
            (void)At(slot).SetType(kJsonNull, nullptr);
            return rc::Ok;
        }
        if (Literal(u"false")) {
            (void)At(slot).SetType(kJsonBool, nullptr);
            At(slot).BoolFlag() = false;
            return rc::Ok;
        }
        if (Literal(u"true")) {
            (void)At(slot).SetType(kJsonBool, nullptr);
            At(slot).BoolFlag() = true;
            return rc::Ok;
        }
        return Number(At(slot));
    }

    // The scalar readers stay out of line: a nesting level then holds only
    // the frames of Value and Array or Object (see there).
    [[gnu::noinline]] OrnCode StringValue(CQJsonValue& out)
    {
        std::u16string text;
        const OrnCode result = String(text);
        if (OrnFailed(result)) {
            return result;
        }
        (void)out.SetType(kJsonString, nullptr);
        out.Text().swap(text);
        return rc::Ok;
    }

    [[gnu::noinline]] OrnCode String(std::u16string& out)
    {
        SkipSpace();
        if (AtEnd() || *m_cursor != u'"') {
            return rc::BadData;
        }
        ++m_cursor;
        for (;;) {
            // Take a run of plain units in one piece.
            const char16_t* run = m_cursor;
#if defined(__SSE2__)
            while (m_end - m_cursor >= 8 && !BlockEndsRun(m_cursor)) {
                m_cursor += 8;
            }
#endif
            while (m_cursor != m_end && *m_cursor != u'"' && *m_cursor != u'\\') {
                ++m_cursor;
            }
            if (AtEnd()) {
                return rc::BadData;
            }
            if (*m_cursor == u'"' && out.empty()) {
                // A text without escapes (most are): allocated exactly.
                out = std::u16string(run, m_cursor);
                ++m_cursor;
                return rc::Ok;
            }
            out.append(run, m_cursor);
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
    bool Literal(std::u16string_view literal)
    {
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

    [[gnu::noinline]] OrnCode Number(CQJsonValue& out)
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
            const char16_t* p = m_cursor + 1;
            if (p != m_end && (*p == u'+' || *p == u'-')) {
                ++p;
            }
            if (p != m_end && IsDigit(*p)) {
                m_cursor = p;
                Digits();
            }
        }
        (void)out.SetType(kJsonNumber, nullptr);
        out.Text() = std::u16string(start, m_cursor);
        return rc::Ok;
    }

    // Items are read onto a stack shared by every array of the text and
    // moved, once the array is closed, into an array sized exactly. Kept
    // out of Value (as are the scalar readers), so that a level of nesting
    // holds only this frame: the deepest text must be read on a small
    // callback stack.
    [[gnu::noinline]] OrnCode Array(Slot slot, std::size_t depth)
    {
        ++m_cursor; // "["
        SkipSpace();
        const std::size_t mark = m_items.size();
        for (;;) {
            if (!AtEnd() && *m_cursor == u']') {
                ++m_cursor;
                CQJsonValue& out = At(slot);
                (void)out.SetType(kJsonArray, nullptr);
                CQJsonArray& items = out.Items();
                items.reserve(m_items.size() - mark);
                for (std::size_t i = mark; i < m_items.size(); ++i) {
                    items.push_back(std::move(m_items[i]));
                }
                m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(mark), m_items.end());
                return rc::Ok;
            }
            SkipSpace();
            if (AtEnd()) {
                return rc::BadData;
            }
            m_items.emplace_back();
            OrnCode result = Value(Slot{nullptr, m_items.size() - 1, false}, depth);
            if (OrnFailed(result)) {
                return result;
            }
            SkipSpace();
            if (AtEnd() || (*m_cursor != u',' && *m_cursor != u']')) {
                return rc::BadData;
            }
            if (*m_cursor == u',') {
                ++m_cursor;
                SkipSpace();
            }
        }
    }

    // Members are read onto a stack in text order, a repeated name refused
    // as soon as it is read; once the object is closed they move into its
    // member array, sized exactly, in key order.
    [[gnu::noinline]] OrnCode Object(Slot slot, std::size_t depth)
    {
        ++m_cursor; // "{"
        SkipSpace();
        MemberNames names(m_members);
        for (;;) {
            if (!AtEnd() && *m_cursor == u'}') {
                ++m_cursor;
                CQJsonValue& out = At(slot);
                (void)out.SetType(kJsonObject, nullptr);
                names.MoveInto(out.Members(), m_order);
                return rc::Ok;
            }
            m_members.emplace_back();
            OrnCode result = String(m_members.back().first);
            if (OrnFailed(result)) {
                return result;
            }
            if (names.TopRepeats()) {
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
            result = Value(Slot{nullptr, m_members.size() - 1, true}, depth);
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

    using MemberStack = std::vector<CQJsonMemberEntry>;

    // The names of the object being read, the top of the member stack from
    // its mark on: finds a repeated name and gives the key order at the end.
    // Names that arrive in key order (as every written text has them) cost
    // one comparison each; a short object out of order is searched through;
    // a long one gets an ordered index, so that no text costs more than
    // n log n comparisons.
    class MemberNames {
    public:
        explicit MemberNames(MemberStack& stack) : m_stack(stack), m_mark(stack.size()) {}

        // Whether the name just read (on top of the stack) is one read
        // before in this object.
        bool TopRepeats()
        {
            const std::size_t top = m_stack.size() - 1;
            if (top == m_mark) {
                return false;
            }
            if (m_ordered) {
                const int order = docorder::CompareUtf16(m_stack[top - 1].first, m_stack[top].first);
                if (order < 0) {
                    return false;
                }
                if (order == 0) {
                    return true;
                }
                m_ordered = false;
            }
            return TopRepeatsOutOfOrder(top);
        }

        // Moves the members into `out` in key order and pops them.
        [[gnu::noinline]] void MoveInto(CQJsonObject& out, std::vector<std::size_t>& order)
        {
            const std::size_t count = m_stack.size() - m_mark;
            out.reserve(count);
            if (m_ordered) {
                for (std::size_t i = m_mark; i < m_stack.size(); ++i) {
                    Take(out, m_stack[i]);
                }
            } else if (m_index) {
                for (std::size_t i : *m_index) {
                    Take(out, m_stack[i]);
                }
            } else {
                order.clear();
                for (std::size_t i = m_mark; i < m_stack.size(); ++i) {
                    order.push_back(i);
                }
                std::sort(order.begin(), order.end(), IndexLess{&m_stack});
                for (std::size_t i : order) {
                    Take(out, m_stack[i]);
                }
            }
            m_stack.erase(m_stack.begin() + static_cast<std::ptrdiff_t>(m_mark), m_stack.end());
        }

    private:
        static constexpr std::size_t kSearchedThrough = 32;

        // Once the names are out of order: searched through while few, then
        // through the index, which takes in every name from then on.
        [[gnu::noinline]] bool TopRepeatsOutOfOrder(std::size_t top)
        {
            if (!m_index && top - m_mark <= kSearchedThrough) {
                const std::u16string& name = m_stack[top].first;
                for (std::size_t i = m_mark; i < top; ++i) {
                    if (m_stack[i].first == name) {
                        return true;
                    }
                }
                return false;
            }
            if (!m_index) {
                m_index = std::make_unique<Index>(IndexLess{&m_stack});
                for (std::size_t i = m_mark; i < top; ++i) {
                    m_index->insert(i);
                }
            }
            return !m_index->insert(top).second;
        }

        // Orders stack positions by the names there; finds a name too.
        struct IndexLess {
            using is_transparent = void;
            const MemberStack* stack;
            bool operator()(std::size_t a, std::size_t b) const noexcept
            {
                return docorder::CompareUtf16((*stack)[a].first, (*stack)[b].first) < 0;
            }
            bool operator()(std::size_t a, std::u16string_view b) const noexcept
            {
                return docorder::CompareUtf16((*stack)[a].first, b) < 0;
            }
            bool operator()(std::u16string_view a, std::size_t b) const noexcept
            {
                return docorder::CompareUtf16(a, (*stack)[b].first) < 0;
            }
        };

        // Appended in order, after room for all was reserved: cannot throw.
        static void Take(CQJsonObject& out, CQJsonMemberEntry& entry)
        {
            out.emplace(std::move(entry.first), std::move(entry.second));
        }

        using Index = std::set<std::size_t, IndexLess>;

        MemberStack& m_stack;
        std::size_t m_mark;
        bool m_ordered = true;
        // Made only for a long object out of order.
        std::unique_ptr<Index> m_index;
    };

    const char16_t* m_cursor;
    const char16_t* m_end;
    // Items and members of the open arrays and objects, innermost last.
    std::vector<CQJsonValue> m_items;
    MemberStack m_members;
    std::vector<std::size_t> m_order;
};

} // namespace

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
            result = reader.Parse(parsed);
            if (OrnSucceeded(result)) {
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
    out.Swap(parsed);
    return rc::Ok;
}
