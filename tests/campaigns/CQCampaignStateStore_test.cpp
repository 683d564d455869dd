/*
 * Exercises the campaign state store on a scratch machine, with free values kept by name and
 * campaign values kept by id and key. The fixture builds one store from a listener and a loader
 * and checks its construction status before each test. Values are written through the store, then
 * read back through it or by sqlite3 from the database file, which shows the exact row names.
 */
#include "campaigns/CQCampaignStateStore.h"

#include "tests/campaigns/CampaignTestSupport.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

namespace {

using namespace camptest;

class CampaignStateStoreTest : public ::testing::Test {
protected:
    // A constructor returns no code, so the status is asked for here; a failure skips the test
    // body.
    void SetUp() override { ASSERT_EQ(store.ConstructionStatus(), rc::Ok); }
    void TearDown() override { loader->Release(); }

    // The statement sits inside double quotes in the shell command, so it must not contain double
    // quotes itself; single quotes are fine.
    std::string Sqlite(const std::string& sql)
    {
        const ToolResult r =
            RunTool("sqlite3 -separator '|' '" + machine.Root() + "/framework/ravoredurer/stores.db' \"" + sql + "\"");
        EXPECT_EQ(r.exitCode, 0);
        return std::string(r.out.begin(), r.out.end());
    }

    ScratchMachine machine;
    CQComponentLoader* loader = MakeLoader();
    CountingListener owner;
    // Declared last because it is built from the owner and the loader above.
    CQCampaignStateStore store{&owner, loader, nullptr};
};

TEST_F(CampaignStateStoreTest, MissingPartsRefuseConstruction)
{
    CQCampaignStateStore noOwner(nullptr, loader, nullptr);
    EXPECT_EQ(noOwner.ConstructionStatus(), rc::BadArgument);
    CQCampaignStateStore noLoader(&owner, nullptr, nullptr);
    EXPECT_EQ(noLoader.ConstructionStatus(), rc::BadArgument);
}

TEST_F(CampaignStateStoreTest, FreeValuesReadZeroWhenAbsentAndListInNameOrder)
{
    // The preset x shows that the 0 was really written.
    std::u16string value = u"x";
    EXPECT_EQ(store.GetValue(u"never", value), rc::Ok);
    EXPECT_EQ(value, u"0");
    ASSERT_EQ(store.SetValue(u"b", u"2"), rc::Ok);
    ASSERT_EQ(store.SetValue(u"a", u"1"), rc::Ok);
    ASSERT_EQ(store.GetValue(u"b", value), rc::Ok);
    EXPECT_EQ(value, u"2");
    std::vector<std::u16string> names;
    ASSERT_EQ(store.ListValueNames(names), rc::Ok);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b"}));
    ASSERT_EQ(store.DeleteValue(u"a"), rc::Ok);
    // Deleting reports absence, whereas GetValue answers Ok and 0, so a reader cannot tell a
    // missing value from a stored 0.
    EXPECT_EQ(store.DeleteValue(u"a"), campaignrc::NoSuchValue);
    ASSERT_EQ(store.GetValue(u"a", value), rc::Ok);
    EXPECT_EQ(value, u"0");
}

TEST_F(CampaignStateStoreTest, CampaignValuesLiveUnderIdBackslashKey)
{
    std::u16string value;
    // Unlike a free value, a missing campaign value is reported as absent.
    EXPECT_TRUE(campaignrc::IsAbsence(store.GetCampaignValue(u"c1", u"show_count", value)));
    ASSERT_EQ(store.SetCampaignValue(u"c1", u"show_count", u"4"), rc::Ok);
    ASSERT_EQ(store.SetCampaignValue(u"c1", u"show_time", u"2026-01-01T10:00:00Z"), rc::Ok);
    ASSERT_EQ(store.SetCampaignValue(u"c10", u"show_count", u"1"), rc::Ok);
    ASSERT_EQ(store.GetCampaignValue(u"c1", u"show_count", value), rc::Ok);
    EXPECT_EQ(value, u"4");
    // c10 sorts before c1 here because the character 0 comes before the backslash.
    EXPECT_EQ(Sqlite("SELECT store, name, value FROM vals ORDER BY store, name"),
              "qev/ocm/state|c10\\show_count|1\nqev/ocm/state|c1\\show_count|4\n"
              "qev/ocm/state|c1\\show_time|2026-01-01T10:00:00Z\n");
}

TEST_F(CampaignStateStoreTest, RemoveCampaignValuesMatchesUpToTheFirstBackslash)
{
    ASSERT_EQ(store.SetCampaignValue(u"c1", u"show_count", u"1"), rc::Ok);
    ASSERT_EQ(store.SetCampaignValue(u"c1", u"show_time", u"t"), rc::Ok);
    ASSERT_EQ(store.SetCampaignValue(u"c10", u"show_count", u"1"), rc::Ok);
    ASSERT_EQ(store.SetCampaignValue(u"c1\\sub", u"show_count", u"1"), rc::Ok);
    ASSERT_EQ(store.RemoveCampaignValues(u"c1"), rc::Ok); // no backslash: nothing
    EXPECT_EQ(Sqlite("SELECT count(*) FROM vals"), "4\n");
    // Takes three of the four rows, c1\sub\show_count among them; c10 stays because its first
    // backslash comes later.
    ASSERT_EQ(store.RemoveCampaignValues(u"c1\\"), rc::Ok);
    EXPECT_EQ(Sqlite("SELECT name FROM vals ORDER BY name"), "c10\\show_count\n");
}

// Names that carry SQL's own characters are only ever bound parameters.
TEST_F(CampaignStateStoreTest, NamesWithSqlMetacharactersRoundTrip)
{
    const std::u16string names[] = {u"a'b", u"x\"; DROP TABLE vals; --", u"50%_off", u"semi;colon"};
    for (const std::u16string& name : names) {
        ASSERT_EQ(store.SetValue(name, u"v" + name), rc::Ok);
    }
    for (const std::u16string& name : names) {
        std::u16string value;
        ASSERT_EQ(store.GetValue(name, value), rc::Ok);
        EXPECT_EQ(value, u"v" + name);
    }
    EXPECT_EQ(Sqlite("SELECT name FROM vals WHERE store = '' ORDER BY name"),
              "50%_off\na'b\nsemi;colon\nx\"; DROP TABLE vals; --\n");
}

TEST_F(CampaignStateStoreTest, AChangeOfAFreeValueTellsTheOwner)
{
    ASSERT_EQ(store.SetValue(u"flag", u"1"), rc::Ok);
    // Waits, since the notice may arrive after SetValue has returned.
    EXPECT_TRUE(owner.WaitFor(1));
}

} // namespace
