// Compiles a pattern with PCRE2 and searches UTF-16 text with it. The width macro must stand
// before pcre2.h, which uses it to pick the 16-bit functions. Compile fills a code and a match
// context that carries the limits; Search only reads both and keeps its results in match data of
// its own, while Compile and SetMatchLimit change them and so must not run beside a search.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "platform/framework/cmla/IOrnRegex.h"

#include <pcre2.h>

#include <memory>
#include <new>

namespace {

constexpr std::uint32_t kDepthLimit = 10000;

struct MatchDataFree {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

class Regex final : public FwRefCounted<IOrnRegex> {
public:
    ~Regex() override { Reset(); }

    FwCode Compile(std::u16string_view pattern, std::uint32_t flags) override
    {
        if (pattern.size() > kOrnRegexMaxPattern || (flags & ~15u) != 0) {
            return fwrc::BadArgument;
        }
        // The old pattern goes first, so after a failed compile the object is empty: Search gives
        // BadArgument and GroupCount 0. Refused arguments, checked above, leave the old pattern in
        // place.
        Reset();
        std::uint32_t options = PCRE2_UTF;
        options |= (flags & kOrnRegexIgnoreCase) != 0 ? PCRE2_CASELESS : 0;
        options |= (flags & kOrnRegexMultiLine) != 0 ? PCRE2_MULTILINE : 0;
        options |= (flags & kOrnRegexDotAll) != 0 ? PCRE2_DOTALL : 0;
        // Anchoring inside the engine lets it backtrack to a match that reaches the end: a|ab on
        // ab gives ab, where a plain search would stop at a.
        options |= (flags & kOrnRegexWholeMatch) != 0 ? PCRE2_ANCHORED | PCRE2_ENDANCHORED : 0;
        int error = 0;
        PCRE2_SIZE offset = 0;
        m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                               &offset, nullptr);
        if (m_code == nullptr) {
            return error == PCRE2_ERROR_NOMEMORY ? fwrc::OutOfMemory : fwrc::BadData;
        }
        m_context = pcre2_match_context_create(nullptr);
        if (m_context == nullptr) {
            Reset();
            return fwrc::OutOfMemory;
        }
        pcre2_set_match_limit(m_context, kOrnRegexMatchLimit);
        pcre2_set_depth_limit(m_context, kDepthLimit);
        return fwrc::Ok;
    }

    FwCode Search(std::u16string_view subject, std::size_t start,
                  std::vector<std::pair<std::size_t, std::size_t>>* groups) override
    {
        if (m_code == nullptr || groups == nullptr || start > subject.size()) {
            return fwrc::BadArgument;
        }
        groups->clear();
        // An empty view may have no data pointer; PCRE2 wants one.
        static const char16_t empty = 0;
        const char16_t* text = subject.empty() ? &empty : subject.data();
        // Match data per search, so one compiled pattern serves many threads.
        std::unique_ptr<pcre2_match_data, MatchDataFree> data(
            pcre2_match_data_create_from_pattern(m_code, nullptr));
        if (!data) {
            return fwrc::OutOfMemory;
        }
        // The start goes in as an offset, not by cutting the subject, so lookbehind still sees the
        // text before it and the offsets found count from the subject's beginning.
        const int rc = pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(text), subject.size(), start, 0,
                                   data.get(), m_context);
        if (rc == PCRE2_ERROR_NOMATCH) {
            return kOrnRegexNoMatch;
        }
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
            return fwrc::LimitExceeded;
        }
        if (rc == PCRE2_ERROR_NOMEMORY) {
            return fwrc::OutOfMemory;
        }
        if (rc < 0) {
            return fwrc::BadData; // for example a lone surrogate in the subject
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const std::uint32_t count = pcre2_get_ovector_count(data.get());
        // Runs over every group of the pattern, set or not, so the list has GroupCount() + 1
        // entries: (a)|(b) on a gives (0,1), (0,1), (npos,0).
        for (std::uint32_t i = 0; i < count; ++i) {
            const PCRE2_SIZE b = ovector[2 * i];
            const PCRE2_SIZE e = ovector[2 * i + 1];
            if (b == PCRE2_UNSET || e < b) {
                groups->emplace_back(static_cast<std::size_t>(-1), 0);
            } else {
                groups->emplace_back(b, e - b);
            }
        }
        return fwrc::Ok;
    }

    std::size_t GroupCount() override
    {
        std::uint32_t count = 0;
        if (m_code == nullptr || pcre2_pattern_info(m_code, PCRE2_INFO_CAPTURECOUNT, &count) != 0) {
            return 0;
        }
        return count;
    }

    FwCode SetMatchLimit(std::uint32_t limit) override
    {
        if (m_context == nullptr || limit == 0) {
            return fwrc::BadArgument;
        }
        // The limit stays in the context until the next call or Compile, which restores the full
        // one; 5000000 is stored as 1000000.
        pcre2_set_match_limit(m_context, limit < kOrnRegexMatchLimit ? limit : kOrnRegexMatchLimit);
        return fwrc::Ok;
    }

private:
    void Reset()
    {
        // Both functions accept null, and clearing the pointers afterwards lets Reset run again.
        pcre2_match_context_free(m_context);
        pcre2_code_free(m_code);
        m_context = nullptr;
        m_code = nullptr;
    }

    pcre2_code* m_code = nullptr;
    pcre2_match_context* m_context = nullptr;
};

} // namespace

FwCode OrnCreateRegex(IOrnRegex** out)
{
    if (out == nullptr) {
        return fwrc::BadArgument;
    }
    *out = new (std::nothrow) Regex();
    return *out != nullptr ? fwrc::Ok : fwrc::OutOfMemory;
}
