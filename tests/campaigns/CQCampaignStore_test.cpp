#include "campaigns/CQCampaignStore.h"

#include "tests/campaigns/CampaignTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace camptest;

class CampaignStoreTest : public ::testing::Test {
protected:
    TestDataStorage storage;
    CQCampaignStore store{&storage, &storage.store, nullptr, &storage.factory};
};

TEST_F(CampaignStoreTest, RecordsReplaceTheEarlierListAndVersionIsText)
{
    ASSERT_EQ(store.WriteCampaigns(u"1", CQJsonRef()), rc::Ok);
    EXPECT_EQ(storage.OcmScalar({u"version"}), "1");
    EXPECT_EQ(storage.OcmScalar({u"id"}), "ocm");
    EXPECT_TRUE(storage.Published().empty());

    const CQJsonValue first = Json(R"([{"id": "a", "target": {"name": "popup", "title": "T"},
                                        "actions": [{"id": "buy", "label": "Buy"}]}, {"id": "b", "target": {"name": "t"}}])");
    ASSERT_EQ(store.WriteCampaigns(u"1", CQJsonRef(&first)), rc::Ok);
    EXPECT_EQ(storage.Published(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(storage.OcmScalar({u"campaigns", u"a", u"target", u"target", u"title"}), "T");
    EXPECT_EQ(storage.OcmScalar({u"campaigns", u"a", u"actions", u"buy", u"label"}), "Buy");

    const CQJsonValue second = Json(R"([{"id": "c", "target": {"name": "t"}}])");
    ASSERT_EQ(store.WriteCampaigns(u"2", CQJsonRef(&second)), rc::Ok);
    EXPECT_EQ(storage.Published(), (std::vector<std::string>{"c"}));
    EXPECT_EQ(storage.OcmScalar({u"version"}), "2");
    // The local data object keeps its id.
    const CQDataNode doc = storage.Document();
    const CQDataNode* id =
        TestDataStorage::Find(doc, {u"qev", u"devices", u"local", u"local_data", u"local_data", u"id"});
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(*id->ScalarText(), u"local_data");
}

TEST_F(CampaignStoreTest, ARecordTheDocumentCannotHoldFailsTheWrite)
{
    const CQJsonValue bad = Json(R"([{"id": "a", "target": {"name": "t", "w": 3}}])");
    EXPECT_EQ(store.WriteCampaigns(u"1", CQJsonRef(&bad)), rc::DataPartlyRejected);
    const CQJsonValue noId = Json(R"([{"target": {"name": "t"}}])");
    EXPECT_EQ(store.WriteCampaigns(u"1", CQJsonRef(&noId)), rc::DataPartlyRejected);
}

TEST_F(CampaignStoreTest, MacoosPairsReplaceEarlierPairsAndNeverTheObjectId)
{
    ASSERT_EQ(store.WriteMacoos({{u"interval", u"30"}, {u"flag", u"1"}}), rc::Ok);
    EXPECT_EQ(storage.OcmKeys(u"macoos"), (std::vector<std::string>{"macoos"}));
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"interval"}), "30");
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"flag"}), "1");

    ASSERT_EQ(store.WriteMacoos({{u"id", u"evil"}, {u"", u"empty"}, {u"other", u"2"}}), rc::Ok);
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"id"}), "macoos");
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"other"}), "2");
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"interval"}), "<none>");
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u""}), "<none>");

    ASSERT_EQ(store.WriteMacoos({}), rc::Ok);
    const CQDataNode doc = storage.Document();
    const CQDataNode* macoos = TestDataStorage::Find(
        doc, {u"qev", u"devices", u"local", u"local_data", u"local_data", u"ocm", u"ocm", u"macoos", u"macoos"});
    ASSERT_NE(macoos, nullptr);
    ASSERT_EQ(macoos->children.size(), 1u);
    EXPECT_EQ(macoos->children.begin()->first, u"id");
}

TEST_F(CampaignStoreTest, TheApplyFailureIsReturned)
{
    storage.failApply = rc::BadData;
    EXPECT_EQ(store.WriteMacoos({}), rc::BadData);
    CQCampaignStore none(nullptr, &storage.store, nullptr);
    EXPECT_EQ(none.ConstructionStatus(), rc::BadArgument);
}

} // namespace
