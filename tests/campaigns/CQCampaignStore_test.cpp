/*
 * Runs CQCampaignStore against an in-memory test storage and checks the document tree it leaves
 * behind. Campaign records and macoos pairs are written through the store, then read back by path
 * below the local data object's ocm node, where a scalar is itself a child key under its member's
 * node. The storage also counts the changes applied to it, which shows whether a write touched the
 * document or found it already right. Some tests edit the document behind the store's back between
 * two writes to see that the next write repairs it.
 */
#include "campaigns/CQCampaignStore.h"

#include "tests/campaigns/CampaignTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace camptest;

class CampaignStoreTest : public ::testing::Test {
protected:
    // Someone else removes the node at the path, with its subtree.
    void Remove(const std::vector<std::u16string>& keys)
    {
        // The keys become a chain of nested children, so the pattern names exactly one path.
        // Select fills change with what it finds there, and Insert takes that out again because
        // its last argument is false.
        CQDataNode pattern;
        CQDataNode* node = &pattern;
        for (const std::u16string& key : keys) {
            node = &node->children[key];
        }
        CQDataNode change;
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // with the failure recorded.
        ASSERT_EQ(storage.operations.Select(pattern, change), rc::Ok);
        CQDataNode result;
        ASSERT_EQ(storage.operations.Insert(change, result, 0, false), rc::Ok);
    }

    TestDataStorage storage;
    // Declared after storage because it is given pointers into it; members are destroyed in
    // reverse order, so the store goes first.
    CQCampaignStore store{&storage, &storage.store, nullptr, &storage.factory};
};

TEST_F(CampaignStoreTest, RecordsReplaceTheEarlierListAndVersionIsText)
{
    // A null list is accepted as no campaigns: the version and the object's id are still written,
    // and nothing is published.
    ASSERT_EQ(store.WriteCampaigns(u"1", CQJsonRef()), rc::Ok);
    EXPECT_EQ(storage.OcmScalar({u"version"}), "1");
    EXPECT_EQ(storage.OcmScalar({u"id"}), "ocm");
    EXPECT_TRUE(storage.Published().empty());

    // Record "a" has actions and "b" has none, so both forms go through one write. In the document
    // an object sits below its own name or id, hence target/target/title and actions/buy/label in
    // the paths below.
    const CQJsonValue first = Json(R"([{"id": "a", "target": {"name": "popup", "title": "T"},
                                        "actions": [{"id": "buy", "label": "Buy"}]}, {"id": "b", "target": {"name": "t"}}])");
    ASSERT_EQ(store.WriteCampaigns(u"1", CQJsonRef(&first)), rc::Ok);
    EXPECT_EQ(storage.Published(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(storage.OcmScalar({u"campaigns", u"a", u"target", u"target", u"title"}), "T");
    EXPECT_EQ(storage.OcmScalar({u"campaigns", u"a", u"actions", u"buy", u"label"}), "Buy");

    const CQJsonValue second = Json(R"([{"id": "c", "target": {"name": "t"}}])");
    ASSERT_EQ(store.WriteCampaigns(u"2", CQJsonRef(&second)), rc::Ok);
    // Both "a" and "b" must be gone: the new list replaces the old one and is not merged into it.
    EXPECT_EQ(storage.Published(), (std::vector<std::string>{"c"}));
    EXPECT_EQ(storage.OcmScalar({u"version"}), "2");
    // The local data object keeps its id.
    const CQDataNode doc = storage.Document();
    // Find returns a pointer into the tree it is given, so doc has to be a named copy that lives
    // as long as id is used.
    const CQDataNode* id =
        TestDataStorage::Find(doc, {u"qev", u"devices", u"local", u"local_data", u"local_data", u"id"});
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(*id->ScalarText(), u"local_data");
}

TEST_F(CampaignStoreTest, ARecordTheDocumentCannotHoldFailsTheWrite)
{
    // Apart from the number 3 this record has the form that is accepted above. The second one has
    // no id to be keyed by. Each gives DataPartlyRejected, not Ok with the record quietly dropped.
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

    // A pair named "id" or with an empty name is skipped without failing the write, so "other" is
    // still stored. The object's id stays "macoos", since letting a pair replace it would change
    // the object's identity.
    ASSERT_EQ(store.WriteMacoos({{u"id", u"evil"}, {u"", u"empty"}, {u"other", u"2"}}), rc::Ok);
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"id"}), "macoos");
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"other"}), "2");
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"interval"}), "<none>");
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u""}), "<none>");

    // No pairs clears the earlier ones but keeps the object, whose id is then its single child.
    ASSERT_EQ(store.WriteMacoos({}), rc::Ok);
    const CQDataNode doc = storage.Document();
    const CQDataNode* macoos = TestDataStorage::Find(
        doc, {u"qev", u"devices", u"local", u"local_data", u"local_data", u"ocm", u"ocm", u"macoos", u"macoos"});
    ASSERT_NE(macoos, nullptr);
    ASSERT_EQ(macoos->children.size(), 1u);
    EXPECT_EQ(macoos->children.begin()->first, u"id");
}

// Every node of a tree, one line each with its depth, in key order.
void Lines(const CQDataNode& node, int depth, std::vector<std::string>& out)
{
    // The depth keeps different shapes apart: "b" below "a" gives "0 a", "1 b", while siblings
    // give "0 a", "0 b". Values are keys too, so a changed value also changes the lines.
    for (const auto& [key, child] : node.children) {
        out.push_back(std::to_string(depth) + " " + Narrow16(key));
        Lines(child, depth + 1, out);
    }
}

std::vector<std::string> Lines(const CQDataNode& node)
{
    std::vector<std::string> out;
    Lines(node, 0, out);
    return out;
}

// Writing what the document already holds applies nothing; whatever
// someone else changed in the written part is written back, exactly as
// the first write left it.
TEST_F(CampaignStoreTest, AWriteTheDocumentHoldsAppliesNothingAndAnyChangeIsWrittenBack)
{
    const CQJsonValue list = Json(R"([{"id": "a", "target": {"name": "popup", "title": "T"},
                                       "actions": [{"id": "buy", "label": "Buy"}]}, {"id": "b", "target": {"name": "t"}}])");
    ASSERT_EQ(store.WriteMacoos({{u"flag", u"1"}}), rc::Ok);
    ASSERT_EQ(store.WriteCampaigns(u"1", CQJsonRef(&list)), rc::Ok);
    // The reference for the whole test, taken once both parts, macoos and campaigns, are in the
    // document.
    const std::vector<std::string> written = Lines(storage.Document());
    const std::string ocm = "qev/devices/local/local_data/local_data/ocm/ocm/";
    const std::vector<std::u16string> record{u"qev", u"devices", u"local", u"local_data", u"local_data",
                                              u"ocm", u"ocm", u"campaigns", u"b"};
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    // The last part of a Set path is the value, so "title/U" puts a second value beside "T" and
    // does not replace it. The changes run in order on one document, each starting from what the
    // previous round restored.
    const std::vector<Change> changes{
        {"nothing", [] {}},
        {"a record added", [&] { storage.Set({ocm + "campaigns/c/id/c"}); }},
        {"a second title", [&] { storage.Set({ocm + "campaigns/a/target/target/title/U"}); }},
        {"a node below a value", [&] { storage.Set({ocm + "campaigns/a/target/target/title/T/x"}); }},
        {"a second version", [&] { storage.Set({ocm + "version/2"}); }},
        {"a record removed", [&] { Remove(record); }},
        {"the ocm object removed", [&] { Remove({u"qev", u"devices", u"local", u"local_data", u"local_data", u"ocm"}); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        // The expected count comes from the document and not from the table: the "nothing" row
        // leaves it equal and must apply 0 changes, while a row that alters it must be repaired in
        // exactly 1.
        const bool changed = Lines(storage.Document()) != written;
        const int applied = storage.applied.load();
        ASSERT_EQ(store.WriteCampaigns(u"1", CQJsonRef(&list)), rc::Ok);
        EXPECT_EQ(storage.applied.load() - applied, changed ? 1 : 0);
        // Removing the ocm object also takes the macoos pair that WriteMacoos put below it, so the
        // tree is not compared right after WriteCampaigns for that row.
        if (std::string(change.what) != "a second version" && std::string(change.what) != "the ocm object removed") {
            EXPECT_EQ(Lines(storage.Document()), written);
        }
        // The document as written: the same again applies nothing.
        ASSERT_EQ(store.WriteMacoos({{u"flag", u"1"}}), rc::Ok);
        ASSERT_EQ(store.WriteCampaigns(u"1", CQJsonRef(&list)), rc::Ok);
        // Taken after both writes have settled the document, so the two repeats that follow must
        // leave the counter where it is.
        const int settled = storage.applied.load();
        ASSERT_EQ(store.WriteCampaigns(u"1", CQJsonRef(&list)), rc::Ok);
        ASSERT_EQ(store.WriteMacoos({{u"flag", u"1"}}), rc::Ok);
        EXPECT_EQ(storage.applied.load(), settled);
    }
    // What differs from the last write is written, as ever.
    const int applied = storage.applied.load();
    ASSERT_EQ(store.WriteCampaigns(u"2", CQJsonRef(&list)), rc::Ok);
    ASSERT_EQ(store.WriteMacoos({{u"flag", u"2"}}), rc::Ok);
    // One change for version 1 to 2 and one for flag 1 to 2.
    EXPECT_EQ(storage.applied.load() - applied, 2);
    EXPECT_EQ(storage.OcmScalar({u"version"}), "2");
    EXPECT_EQ(storage.OcmScalar({u"macoos", u"macoos", u"flag"}), "2");
}

TEST_F(CampaignStoreTest, TheApplyFailureIsReturned)
{
    // The document has no macoos object yet, so even an empty pair list has something to apply and
    // meets the failure, which the caller gets back unchanged.
    storage.failApply = rc::BadData;
    EXPECT_EQ(store.WriteMacoos({}), rc::BadData);
    // The constructor cannot return a code, so a missing first argument is reported by
    // ConstructionStatus.
    CQCampaignStore none(nullptr, &storage.store, nullptr);
    EXPECT_EQ(none.ConstructionStatus(), rc::BadArgument);
}

} // namespace
