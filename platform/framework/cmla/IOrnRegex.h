// Regular expressions of "orncmla" over PCRE2 with 16-bit code units. Every
// match runs under a match limit and a depth limit, so a pattern cannot
// backtrack without end.
#pragma once

#include "platform/codes/OrnCodeList.h"
#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

constexpr std::uint32_t kOrnRegexIgnoreCase = 1;
constexpr std::uint32_t kOrnRegexMultiLine = 2;
constexpr std::uint32_t kOrnRegexDotAll = 4;
// A match must start at the search start and end at the end of the subject.
constexpr std::uint32_t kOrnRegexWholeMatch = 8;
// Patterns longer than this are refused (code units).
constexpr std::size_t kOrnRegexMaxPattern = 4096;
// The match limit of a search (the engine's backtracking steps) unless
// lowered with SetMatchLimit.
constexpr std::uint32_t kOrnRegexMatchLimit = 1000000;

// Success code of a search that found nothing.
constexpr FwCode kOrnRegexNoMatch = orncode::NotFound;

class IOrnRegex : public IFwRefCounted {
public:
    // Compiles a pattern (not while another thread searches with this
    // object); a pattern that does not compile gives 0xE0010045.
    [[nodiscard]] virtual FwCode Compile(std::u16string_view pattern, std::uint32_t flags) = 0;
    // Searches from `start`; 0 with the groups' (offset, length) in code
    // units (group 0 the whole match; an unset group is (npos, 0)), or
    // 0x6001004C when nothing matches. Hitting a limit gives 0xE0010073.
    [[nodiscard]] virtual FwCode Search(std::u16string_view subject, std::size_t start,
                                        std::vector<std::pair<std::size_t, std::size_t>>* groups) = 0;
    // Number of capturing groups of the compiled pattern (0 before Compile).
    virtual std::size_t GroupCount() = 0;
    // Lowers the match limit of the following searches of the compiled
    // pattern, so that a caller can share one budget of work among many
    // searches; a value above kOrnRegexMatchLimit is taken as that limit.
    // 0xE0010002 for 0 or before Compile. Not while another thread searches
    // with this object.
    [[nodiscard]] virtual FwCode SetMatchLimit(std::uint32_t limit) = 0;
};

[[nodiscard]] FwCode OrnCreateRegex(IOrnRegex** out);
