/*
 * Checks the regular expression object behind IOrnRegex: compile flags, group offsets, error codes
 * and the limit on backtracking. A test creates the object through RegexHolder, compiles a pattern
 * and then searches; searching or setting a limit before a compile is refused. "No match" has a
 * code of its own, distinct from bad input and from a search that ran into its limit.
 */
#include "platform/framework/cmla/IOrnRegex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Groups = std::vector<std::pair<std::size_t, std::size_t>>;

// Owns one regex and releases it on leaving the scope, which also covers the early return of a
// failed ASSERT.
struct RegexHolder {
    IOrnRegex* regex = nullptr;
    RegexHolder() { EXPECT_EQ(OrnCreateRegex(&regex), fwrc::Ok); }
    ~RegexHolder() { regex->Release(); }
};

TEST(RegexTest, SearchReportsGroupsInCodeUnits)
{
    RegexHolder h;
    ASSERT_EQ(h.regex->Compile(u"(\\d+)-(x)?(\\w+)", 0), fwrc::Ok);
    Groups g;
    // "\U0001F600" is two code units; offsets count units.
    ASSERT_EQ(h.regex->Search(u"\U0001F600 id 42-abc", 0, &g), fwrc::Ok);
    // Slot 0 is the whole match and slots 1 to 3 are the groups, as pairs of offset and length.
    // The emoji takes units 0 and 1, so " id " ends at 5 and "42" starts at 6. The group that took
    // no part keeps its slot, so later groups do not shift.
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0], (std::pair<std::size_t, std::size_t>{6, 6}));
    EXPECT_EQ(g[1], (std::pair<std::size_t, std::size_t>{6, 2}));
    EXPECT_EQ(g[2].first, static_cast<std::size_t>(-1)) << "unset group";
    EXPECT_EQ(g[3], (std::pair<std::size_t, std::size_t>{9, 3}));
    EXPECT_EQ(h.regex->Search(u"no digits", 0, &g), kOrnRegexNoMatch);
    // The subject has 4 units, so a start of 5 lies past its end.
    EXPECT_EQ(h.regex->Search(u"12-a", 5, &g), fwrc::BadArgument) << "start past the end";
}

TEST(RegexTest, FlagsChangeMatching)
{
    // The whole-match rows show that the flag is more than a check of the first match found: for
    // a|ab on "ab" the search has to go back and try the second branch. It also overrides two
    // freedoms of $ and ^, matching before a final newline and, with the multi-line flag, matching
    // at inner lines.
    struct {
        const char16_t* pattern;
        std::uint32_t flags;
        const char16_t* subject;
        FwCode expected;
    } cases[] = {
        {u"abc", 0, u"xABCx", kOrnRegexNoMatch},
        {u"abc", kOrnRegexIgnoreCase, u"xABCx", fwrc::Ok},
        {u"\u00e4", kOrnRegexIgnoreCase, u"\u00c4", fwrc::Ok},
        {u"^b$", 0, u"a\nb\nc", kOrnRegexNoMatch},
        {u"^b$", kOrnRegexMultiLine, u"a\nb\nc", fwrc::Ok},
        {u"a.b", 0, u"a\nb", kOrnRegexNoMatch},
        {u"a.b", kOrnRegexDotAll, u"a\nb", fwrc::Ok},
        {u"", 0, u"", fwrc::Ok},
        // A whole match: anchored at the start and at the end of the subject.
        {u"[0-9]+", 0, u"12a", fwrc::Ok},
        {u"[0-9]+", kOrnRegexWholeMatch, u"12a", kOrnRegexNoMatch},
        {u"[0-9]+", kOrnRegexWholeMatch, u"a12", kOrnRegexNoMatch},
        {u"[0-9]+", kOrnRegexWholeMatch, u"12", fwrc::Ok},
        {u"a|ab", kOrnRegexWholeMatch, u"ab", fwrc::Ok},
        {u"^b$", kOrnRegexWholeMatch, u"b\n", kOrnRegexNoMatch},
        {u"^b$", kOrnRegexWholeMatch | kOrnRegexMultiLine, u"a\nb", kOrnRegexNoMatch},
        {u"ABC", kOrnRegexWholeMatch | kOrnRegexIgnoreCase, u"abc", fwrc::Ok},
    };
    for (const auto& c : cases) {
        // A new object for each row, so no pattern or flag carries over from the row before.
        RegexHolder h;
        ASSERT_EQ(h.regex->Compile(c.pattern, c.flags), fwrc::Ok);
        Groups g;
        EXPECT_EQ(h.regex->Search(c.subject, 0, &g), c.expected);
    }
}

TEST(RegexTest, WholeMatchReportsTheWholeSubjectAndGroupsAreCounted)
{
    RegexHolder h;
    EXPECT_EQ(h.regex->GroupCount(), 0u) << "nothing compiled";
    // Counts (a), (c) and the named group, but not (?:b). On "abdd" the match covers 4 units and
    // group 2 stays unset.
    ASSERT_EQ(h.regex->Compile(u"(a)(?:b)(c)?(?<n>d)*", kOrnRegexWholeMatch), fwrc::Ok);
    EXPECT_EQ(h.regex->GroupCount(), 3u);
    Groups g;
    ASSERT_EQ(h.regex->Search(u"abdd", 0, &g), fwrc::Ok);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0], (std::pair<std::size_t, std::size_t>{0, 4}));
    EXPECT_EQ(g[2].first, static_cast<std::size_t>(-1));
    ASSERT_EQ(h.regex->Compile(u"(a+)+$", kOrnRegexWholeMatch), fwrc::Ok);
    // The 40 letters can be split among the nested repeats in 2^39 ways, and each of them fails at
    // the "!". The search must give up with an error instead of trying them all.
    EXPECT_EQ(h.regex->Search(std::u16string(40, u'a') + u"!", 0, &g), fwrc::LimitExceeded);
}

TEST(RegexTest, BadPatternsAndRunawayBacktrackingAreRefused)
{
    RegexHolder h;
    EXPECT_EQ(h.regex->Compile(u"(unclosed", 0), fwrc::BadData);
    EXPECT_EQ(h.regex->Compile(u"a", 16), fwrc::BadArgument) << "no such flag";
    EXPECT_EQ(h.regex->Compile(std::u16string(kOrnRegexMaxPattern + 1, u'a'), 0), fwrc::BadArgument);
    Groups g;
    EXPECT_EQ(h.regex->Search(u"x", 0, &g), fwrc::BadArgument) << "nothing compiled";

    ASSERT_EQ(h.regex->Compile(u"(a+)+$", 0), fwrc::Ok);
    const std::u16string subject = std::u16string(40, u'a') + u"!";
    EXPECT_EQ(h.regex->Search(subject, 0, &g), fwrc::LimitExceeded);
}

// A lowered limit stops a search that the default one lets finish; it holds
// until the next compile and can never be raised past the default.
TEST(RegexTest, MatchLimitCanBeLoweredForTheFollowingSearches)
{
    RegexHolder h;
    EXPECT_EQ(h.regex->SetMatchLimit(10), fwrc::BadArgument) << "nothing compiled";
    // Twelve letters can be split in 2^11 = 2048 ways: cheap enough for the default limit, too
    // many for the limit of 100 set below.
    const std::u16string subject = std::u16string(12, u'a') + u"!";
    Groups g;
    ASSERT_EQ(h.regex->Compile(u"(a+)+$", kOrnRegexWholeMatch), fwrc::Ok);
    EXPECT_EQ(h.regex->SetMatchLimit(0), fwrc::BadArgument);
    EXPECT_EQ(h.regex->Search(subject, 0, &g), kOrnRegexNoMatch);
    ASSERT_EQ(h.regex->SetMatchLimit(100), fwrc::Ok);
    EXPECT_EQ(h.regex->Search(subject, 0, &g), fwrc::LimitExceeded);
    EXPECT_EQ(h.regex->Search(u"aaa", 0, &g), fwrc::Ok) << "a cheap search still fits";
    // The largest value is accepted but does not lift the limit above the default, as the
    // 40-letter subject on the next line is still cut off.
    ASSERT_EQ(h.regex->SetMatchLimit(~0u), fwrc::Ok);
    EXPECT_EQ(h.regex->Search(std::u16string(40, u'a') + u"!", 0, &g), fwrc::LimitExceeded);
    // Lowers the limit first, so that the search after the new compile can show that it was reset.
    ASSERT_EQ(h.regex->SetMatchLimit(100), fwrc::Ok);
    ASSERT_EQ(h.regex->Compile(u"(a+)+$", kOrnRegexWholeMatch), fwrc::Ok);
    EXPECT_EQ(h.regex->Search(subject, 0, &g), kOrnRegexNoMatch) << "a new compile starts at the default";
}

TEST(RegexTest, LoneSurrogateInSubjectIsBadData)
{
    RegexHolder h;
    ASSERT_EQ(h.regex->Compile(u"a", 0), fwrc::Ok);
    Groups g;
    // The 0 ends the string. The pattern would already match the 'a' at index 0, so the error
    // shows that the subject is judged as a whole and not just up to the match.
    const char16_t subject[] = {u'a', 0xD800, 0};
    EXPECT_EQ(h.regex->Search(subject, 0, &g), fwrc::BadData);
}

} // namespace
