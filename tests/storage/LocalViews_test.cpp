// The three small accessors over this device: the device copy, the split of
// a change per application and the pending action collector.
#include "storage/CQLocalAppsView.h"
#include "storage/CQLocalDeviceView.h"
#include "storage/CQPendingActionCollector.h"

#include <gtest/gtest.h>

#include "tests/storage/StorageOperationsFixture.h"

namespace {

class LocalViewsTest : public StorageOperationsTest {
protected:
    // A failed ASSERT leaves just this helper, not the calling test, which then goes on with the
    // document as it is.
    void Apply(const std::vector<std::string>& lines)
    {
        CQDataNode result;
        ASSERT_EQ(ops.Insert(TreeOf(lines), result, 0, false), rc::Ok);
    }
};

TEST_F(LocalViewsTest, DeviceCopyUnderItsOwnKeyOrTheAccountsId)
{
    CQLocalDeviceView view(&store, nullptr);
    CQDataNode out = Tree({"stale"});
    // With no account id the device keeps its key "local". The size check below shows that the
    // stale node is gone.
    ASSERT_EQ(view.CopyLocalDeviceAs(out, nullptr), rc::Ok);
    ASSERT_EQ(out.children.size(), 1u);
    CQDataNode local;
    ASSERT_EQ(CQDocNode::ToDataNode(local, CQDocNodeRef(store.root->children.at(u"qev")->children.at(u"devices")
                                                            ->children.at(u"local").Get())),
              rc::Ok);
    EXPECT_EQ(Flatten(out.children.at(u"local")), Flatten(local));

    // Given an id, the copy is renamed in two places: its key and the value below its id node,
    // which must agree.
    ASSERT_EQ(view.CopyLocalDeviceAs(out, u"dev-42"), rc::Ok);
    ASSERT_EQ(out.children.count(u"dev-42"), 1u);
    const CQDataNode& id = out.children.at(u"dev-42").children.at(u"id");
    ASSERT_TRUE(id.IsScalar());
    EXPECT_EQ(*id.ScalarText(), u"dev-42");

    // A copy without an id cannot be re-keyed; nothing is handed out.
    CQDataNode select;
    ASSERT_EQ(ops.Select(Tree({"qev/devices/local/id"}), select), rc::Ok);
    CQDataNode result;
    ASSERT_EQ(ops.Insert(select, result, 0, false), rc::Ok);
    EXPECT_EQ(view.CopyLocalDeviceAs(out, u"dev-42"), rc::BadData);
    // The output still held the dev-42 copy from the earlier call, so being empty now shows that a
    // failure clears it.
    EXPECT_TRUE(out.children.empty());
}

TEST_F(LocalViewsTest, OfflineMarkIsRead)
{
    CQLocalDeviceView view(&store, nullptr);
    EXPECT_FALSE(view.IsOffline());
    // The default document has no network_state, which reads as not offline. The first Apply
    // creates the chain, and the second replaces the scalar offline by online.
    const std::string state = "qev/devices/local/local_data/local_data/network_state/network_state/state/";
    Apply({state + "offline"});
    EXPECT_TRUE(view.IsOffline());
    Apply({state + "online"});
    EXPECT_FALSE(view.IsOffline());
    EXPECT_EQ(CQLocalDeviceView(nullptr, nullptr).ConstructionStatus(), rc::BadArgument);
}

TEST(CQLocalAppsView, SplitsAChangePerApplication)
{
    CQLocalAppsView view(nullptr);
    const CQDataNode change = TreeOf({"qev 2 5", "qev/devices 2 4", "qev/devices/local 2 3",
                                      "qev/devices/local/apps 2 2", "qev/devices/local/apps/a/v/1",
                                      "qev/devices/local/apps/b/w 1 7", "qev/devices/local/local_data/x"});
    CQDataNodeMap apps;
    ASSERT_EQ(view.EnumApps(change, apps, true), rc::Ok);
    ASSERT_EQ(apps.size(), 2u);
    // Each application gets its own change set, starting at qev again. The path nodes keep their
    // kinds and revisions, 5, 4, 3 and 2, while the other application and local_data are left out.
    EXPECT_EQ(Flatten(apps.at(u"a")),
              (std::vector<std::string>{"qev 2 5", "qev/devices 2 4", "qev/devices/local 2 3",
                                        "qev/devices/local/apps 2 2", "qev/devices/local/apps/a 2 1",
                                        "qev/devices/local/apps/a/v 2 1", "qev/devices/local/apps/a/v/1 2 1"}));
    EXPECT_EQ(Paths(apps.at(u"b")).back(), "qev/devices/local/apps/b/w");

    const CQDataNode noApps = TreeOf({"qev/devices/local/local_data/x"});
    apps.emplace(u"stale", CQDataNode{});
    // The last argument decides whether a change without applications is an error: false gives Ok
    // and an empty map, true gives BadData. A change without qev is BadData even with false.
    EXPECT_EQ(view.EnumApps(noApps, apps, false), rc::Ok);
    EXPECT_TRUE(apps.empty());
    EXPECT_EQ(view.EnumApps(noApps, apps, true), rc::BadData);
    EXPECT_EQ(view.EnumApps(TreeOf({"other/x"}), apps, false), rc::BadData);

    CQAppIdSet ids{u"z"};
    ASSERT_EQ(view.CollectAppIds(ids, TreeOf({"qev/devices/local/apps/a/v", "qev/devices/local/apps/z/v",
                                              "other/devices/local/apps/c/v", "qev/devices/d1/apps/n/v"})),
              rc::Ok);
    // Ids are added to the set, so z stays and is not doubled. The top key is not checked, which
    // lets c in, but n belongs to device d1 and is skipped.
    EXPECT_EQ(ids, (CQAppIdSet{u"a", u"c", u"z"}));
}

TEST_F(LocalViewsTest, PendingActionsPerApplication)
{
    // Three states: a and c have one pending action each, b has a pending node without children.
    Apply({"qev/devices/local/apps_actions/a/pending/x/id/x", "qev/devices/local/apps_actions/b/pending 2 1",
           "qev/devices/local/apps_actions/b/id/b", "qev/devices/local/apps_actions/c/pending/y/id/y"});
    CQPendingActionCollector collector(nullptr);
    CQDataNodeMap out;
    ASSERT_EQ(collector.CollectLocked(store, out, nullptr), rc::Ok);
    ASSERT_EQ(out.size(), 2u) << "an empty pending list is not collected";
    // Paths start at the action itself, not at qev.
    EXPECT_EQ(Paths(out.at(u"a")), (std::vector<std::string>{"x", "x/id", "x/id/x"}));
    // Cleared so that the size check counts the next call alone.
    out.clear();
    ASSERT_EQ(collector.CollectLocked(store, out, u"c"), rc::Ok);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.count(u"c"), 1u);
    out.clear();
    // An unknown application is not an error, whereas a store without the default tree is.
    ASSERT_EQ(collector.CollectLocked(store, out, u"missing"), rc::Ok);
    EXPECT_TRUE(out.empty());

    CQDocStore empty;
    EXPECT_EQ(collector.CollectLocked(empty, out, nullptr), rc::BadData);
}

} // namespace
