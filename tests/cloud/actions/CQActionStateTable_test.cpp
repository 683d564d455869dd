/*
 * Drives the table that keeps a state, a payload and delivery codes under an application and
 * action key. The tests write records with Set, whose last two arguments are the state and a code,
 * then read them back through GetState or CollectFinished. Codes add up over several Set calls on
 * one record, while state and payload are replaced, so the order of the calls is part of what is
 * tested. Collected items point into the table's own records, so they are read while its lock is
 * held.
 */
#include "cloud/actions/CQActionStateTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Callers pass string literals, so the text outlives the reference made from it.
OrnWideStringRef S(const char16_t* text)
{
    return OrnWideStringRef::FromCString(text);
}

// Owns copies of an item's texts, so a result can still be compared after the lock is gone. The
// defaulted equality covers kind and all three texts, which lets whole lists be compared in one
// check.
struct Collected {
    CQActionStateTable::ItemKind kind;
    std::u16string app, action, payload;
    bool operator==(const Collected&) const = default;
};

std::vector<Collected> Collect(CQActionStateTable& table)
{
    // Declared before the items so that it stays in scope until their texts have been copied.
    OrnCriticalSectionLock holder;
    EXPECT_EQ(table.Lock(holder), rc::Ok);
    std::vector<CQActionStateTable::Item> items;
    EXPECT_EQ(table.CollectFinished(items), rc::Ok);
    std::vector<Collected> out;
    for (const auto& item : items) {
        // An item holds pointers to the record's strings; dereferencing here makes the copies that
        // leave the function.
        out.push_back({item.kind, *item.appId, *item.actionId, *item.payload});
    }
    return out;
}

using Kind = CQActionStateTable::ItemKind;

TEST(CQActionStateTable, MissingRecordsReadAsStateFour)
{
    CQActionStateTable table;
    ASSERT_EQ(table.ConstructionStatus(), rc::Ok);
    EXPECT_EQ(table.GetState(S(u"app"), S(u"a1")), 4u);
    ASSERT_EQ(table.Set(S(u"app"), S(u"a1"), S(u"{}"), 1, 0), rc::Ok);
    EXPECT_EQ(table.GetState(S(u"app"), S(u"a1")), 1u);
    // An unknown action under a known application and an unknown application read the same, so a
    // caller can't tell them apart by the state.
    EXPECT_EQ(table.GetState(S(u"app"), S(u"a2")), 4u);
    EXPECT_EQ(table.GetState(S(u"other"), S(u"a1")), 4u);
}

// RemoveIfDone keeps exactly the records with codes and a failed delivery;
// of those only state 0 becomes a pending removal.
TEST(CQActionStateTable, RemoveIfDoneFollowsCodesAndFailure)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> codes; // 3 sets the failed flag
        std::uint32_t state;
        bool kept;
        bool removalItem;
    } cases[] = {
        {"failed only, no codes", {3}, 0, false, false},
        {"codes without failure", {0, 1}, 2, false, false},
        {"accepted then failed, state 0", {0, 3}, 0, true, true},
        {"accepted then failed, state 2", {0, 3}, 2, true, false},
    };
    for (const Case& c : cases) {
        CQActionStateTable table;
        for (std::uint32_t code : c.codes) {
            // State and payload repeat, so only the codes build up: {0, 3} is two calls on one
            // record, first accepted, then failed.
            ASSERT_EQ(table.Set(S(u"app"), S(u"a1"), S(u"{\"id\":\"a1\"}"), c.state, code), rc::Ok);
        }
        EXPECT_EQ(table.RemoveIfDone(S(u"app"), S(u"a1")), rc::Ok);
        // The cases use states 0 and 2, so a reading of 4 can only mean that the record is gone.
        EXPECT_EQ(table.GetState(S(u"app"), S(u"a1")) != 4u, c.kept) << c.name;
        const auto items = Collect(table);
        // Kept and listed are separate outcomes: the state 2 case stays in the table but yields no
        // item.
        if (c.removalItem) {
            ASSERT_EQ(items.size(), 1u) << c.name;
            EXPECT_EQ(items[0].kind, Kind::RemovalPending) << c.name;
        } else {
            EXPECT_TRUE(items.empty()) << c.name;
        }
    }
}

TEST(CQActionStateTable, CollectFinishedListsUnreportedResultsAndRemovalsInKeyOrder)
{
    CQActionStateTable table;
    // Finished and never reported: kind 0.
    ASSERT_EQ(table.Set(S(u"b"), S(u"x2"), S(u"r2"), 3, 3), rc::Ok);
    // Written out of key order, b before a and x2 before x1, so the expected order must come from
    // the table. Code 0 here and code 3 above both leave a result unreported.
    ASSERT_EQ(table.Set(S(u"b"), S(u"x1"), S(u"r1"), 3, 0), rc::Ok);
    // Finished and reported: nothing, unless a removal is pending too.
    ASSERT_EQ(table.Set(S(u"a"), S(u"done"), S(u"r"), 3, 0), rc::Ok);
    // Code 2 marks the result as reported, which takes a/done off the list although its state is
    // still 3.
    ASSERT_EQ(table.Set(S(u"a"), S(u"done"), S(u"r"), 3, 2), rc::Ok);
    ASSERT_EQ(table.Set(S(u"a"), S(u"c"), S(u"{}"), 0, 0), rc::Ok);
    ASSERT_EQ(table.Set(S(u"a"), S(u"c"), S(u"{}"), 0, 3), rc::Ok);
    // Codes 0 and 3 in state 0 meet the condition for keeping the record, so this call turns it
    // into a pending removal instead of erasing it.
    ASSERT_EQ(table.RemoveIfDone(S(u"a"), S(u"c")), rc::Ok);
    // Started: nothing.
    ASSERT_EQ(table.Set(S(u"a"), S(u"s"), S(u"s"), 2, 1), rc::Ok);

    // Applications sort first, then actions within one: a/c, b/x1, b/x2.
    const std::vector<Collected> expected = {
        {Kind::RemovalPending, u"a", u"c", u"{}"},
        {Kind::FinishedResult, u"b", u"x1", u"r1"},
        {Kind::FinishedResult, u"b", u"x2", u"r2"},
    };
    EXPECT_EQ(Collect(table), expected);
}

TEST(CQActionStateTable, ReportedResultWithPendingRemovalGivesOneRemovalItem)
{
    CQActionStateTable table;
    ASSERT_EQ(table.Set(S(u"a"), S(u"x"), S(u"p"), 0, 0), rc::Ok);
    ASSERT_EQ(table.Set(S(u"a"), S(u"x"), S(u"p"), 0, 3), rc::Ok);
    ASSERT_EQ(table.RemoveIfDone(S(u"a"), S(u"x")), rc::Ok);
    // The pending removal has to survive this change to state 3. Code 2 rules out a finished
    // result, so one item is left, not two.
    ASSERT_EQ(table.Set(S(u"a"), S(u"x"), S(u"p"), 3, 2), rc::Ok);
    const auto items = Collect(table);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, Kind::RemovalPending);
}

// Keys order by the UTF-16LE bytes (the low byte of a unit first), as every
// text-keyed map of the module: U+FF21 (21 FF) before U+D83D (3D D8), before
// "B" (42 00), before "a" (61 00).
// RemoveIfListed removes a record only while it is still the item that was
// collected: same kind, same payload.
TEST(CQActionStateTable, RemoveIfListedKeepsARecordRewrittenSinceCollected)
{
    struct Case {
        const char* name;
        Kind kind;
        const char16_t* payload;
        bool kept;
    } cases[] = {
        {"the result as collected", Kind::FinishedResult, u"{\"v\":1}", false},
        {"another payload", Kind::FinishedResult, u"{\"v\":0}", true},
        {"another kind", Kind::RemovalPending, u"{\"v\":1}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQActionStateTable table;
        // The stored record is the same in each case; only the kind and payload handed to
        // RemoveIfListed differ.
        ASSERT_EQ(table.Set(S(u"app"), S(u"r1"), S(u"{\"v\":1}"), 3, 3), rc::Ok);
        ASSERT_EQ(table.RemoveIfListed(S(u"app"), S(u"r1"), c.kind, S(c.payload)), rc::Ok);
        EXPECT_EQ(table.GetState(S(u"app"), S(u"r1")), c.kept ? 3u : 4u);
    }
    // A result reported meanwhile is no longer listed: it stays as it is.
    CQActionStateTable table;
    ASSERT_EQ(table.Set(S(u"app"), S(u"r1"), S(u"{}"), 3, 3), rc::Ok);
    ASSERT_EQ(table.Set(S(u"app"), S(u"r1"), S(u"{}"), 3, 2), rc::Ok);
    ASSERT_EQ(table.RemoveIfListed(S(u"app"), S(u"r1"), Kind::FinishedResult, S(u"{}")), rc::Ok);
    EXPECT_EQ(table.GetState(S(u"app"), S(u"r1")), 3u);
    // An application the table doesn't know is no error.
    EXPECT_EQ(table.RemoveIfListed(S(u"none"), S(u"r1"), Kind::FinishedResult, S(u"{}")), rc::Ok);
}

TEST(CQActionStateTable, KeysOrderByLittleEndianBytes)
{
    CQActionStateTable table;
    // U+1F600 is stored as the pair D83D DE00, so its first unit decides. Comparing whole 16-bit
    // units would give B, a, U+1F600, U+FF21 instead.
    for (const char16_t* app : {u"a", u"\U0001F600", u"\uFF21", u"B"}) {
        // The action is the same for all four, which leaves the application key alone to decide
        // the order.
        ASSERT_EQ(table.Set(S(app), S(u"x"), S(app), 3, 0), rc::Ok);
    }
    std::vector<std::u16string> order;
    for (const auto& item : Collect(table)) {
        order.push_back(item.app);
    }
    EXPECT_EQ(order, (std::vector<std::u16string>{u"\uFF21", u"\U0001F600", u"B", u"a"}));
}

TEST(CQActionStateTable, LastRemovalDropsApplicationButClearAppKeepsIt)
{
    CQActionStateTable table;
    ASSERT_EQ(table.Set(S(u"a"), S(u"x"), S(u"p"), 3, 0), rc::Ok);
    ASSERT_EQ(table.Set(S(u"a"), S(u"y"), S(u"p"), 3, 0), rc::Ok);
    // While the walk holds the lock, removing one record leaves the other's
    // references intact.
    OrnCriticalSectionLock holder;
    // Remove is called below while this thread holds the lock, so the table must accept calls from
    // the lock's holder.
    ASSERT_EQ(table.Lock(holder), rc::Ok);
    std::vector<CQActionStateTable::Item> items;
    ASSERT_EQ(table.CollectFinished(items), rc::Ok);
    ASSERT_EQ(items.size(), 2u);
    // Key order makes items[0] the record x. Its pointers must not be used after this call;
    // items[1] belongs to y.
    EXPECT_EQ(table.Remove(S(u"a"), S(u"x")), rc::Ok);
    EXPECT_EQ(*items[1].actionId, u"y");
    EXPECT_EQ(*items[1].appId, u"a");
    // The item pointers are not used past this point, as nothing protects them any more.
    holder.Release();

    EXPECT_EQ(table.ClearApp(S(u"a")), rc::Ok);
    EXPECT_EQ(table.GetState(S(u"a"), S(u"y")), 4u);
    // Removing what isn't there succeeds, whether the action or the whole application is missing.
    EXPECT_EQ(table.Remove(S(u"a"), S(u"nothing")), rc::Ok);
    EXPECT_EQ(table.Remove(S(u"none"), S(u"nothing")), rc::Ok);
}

TEST(CQActionStateTable, SetOverwritesStateAndPayloadAndAbsentPayloadEmptiesIt)
{
    CQActionStateTable table;
    ASSERT_EQ(table.Set(S(u"a"), S(u"x"), S(u"first"), 0, 0), rc::Ok);
    // A null pointer counts as no text even with length 5: the payload becomes empty and "first"
    // is not kept.
    ASSERT_EQ(table.Set(S(u"a"), S(u"x"), OrnWideStringRef{nullptr, 5}, 3, 0), rc::Ok);
    const auto items = Collect(table);
    // State 3 with code 0 is an unreported result, which is what makes the payload visible through
    // Collect.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].payload, u"");
    EXPECT_EQ(table.GetState(S(u"a"), S(u"x")), 3u);
}

} // namespace
