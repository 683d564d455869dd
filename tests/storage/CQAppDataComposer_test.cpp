/*
 * Checks that an account document or a reset request becomes a patch which, once inserted into the
 * local document, leaves the right device tree. A test seeds the document with Apply, has the
 * composer build a patch, inserts it with the fixture's ops and looks for paths with Has. The
 * composer works on the same store through its own operations object, so seeds must be in place
 * before composing. The account lists this device under its cloud id, here "me", while the local
 * document keeps it under "local".
 */
#include "storage/CQAppDataComposer.h"

#include <gtest/gtest.h>

#include "storage/CQDataTreeReader.h"
#include "tests/storage/StorageOperationsFixture.h"

#include <algorithm>

namespace {

const std::string kL = "qev/devices/local/local_data/local_data";

class AppDataComposerTest : public StorageOperationsTest {
protected:
    // A failed ASSERT_EQ leaves just this helper, not the calling test, which then goes on.
    void Apply(const CQDataNode& patch)
    {
        CQDataNode result;
        ASSERT_EQ(ops.Insert(patch, result, 0, false), rc::Ok);
    }
    void Mirror(const std::vector<std::string>& account, const char16_t* ownId = u"me")
    {
        CQDataNode patch;
        ASSERT_EQ(composer.ComposeAppData(patch, TreeOf(account), ownId), rc::Ok);
        // A flattened line ends in two numbers, so its last four characters are a blank, a digit,
        // a blank and a digit: "qev/devices/d1 1 1" gives " 1 1". A first number of 1 removes the
        // node, 2 keeps or writes it.
        for (const std::string& line : Flatten(patch)) {
            const std::string tail = line.substr(line.size() - 4);
            EXPECT_TRUE(tail == " 2 1" || tail == " 1 1") << line;
        }
        Apply(patch);
    }
    // Paths lists inner nodes as well as leaves, so a false answer for "qev/old" means that the
    // subtree below it is gone too.
    bool Has(const std::string& path)
    {
        const std::vector<std::string> doc = Paths(Document());
        return std::find(doc.begin(), doc.end(), path) != doc.end();
    }
    // Declared before the composer, which is given its address: members are built in this order
    // and destroyed in reverse.
    CQStorageOperations cloudOps{&store, nullptr, nullptr, &factory};
    CQAppDataComposer composer{&store, nullptr, &cloudOps};
};

TEST_F(AppDataComposerTest, EmptyAccountGivesAnEmptyPatch)
{
    // The stale node shows that the composer empties its output even when there is nothing to
    // mirror.
    CQDataNode patch = Tree({"stale"});
    ASSERT_EQ(composer.ComposeAppData(patch, CQDataNode{}, u"me"), rc::Ok);
    EXPECT_TRUE(patch.children.empty());
    EXPECT_EQ(composer.ComposeAppData(patch, Tree({"a", "b"}), u"me"), rc::BadData);
}

TEST_F(AppDataComposerTest, AccountMembersAndDevicesAreMirrored)
{
    Apply(TreeOf({"qev/local_data/keep/1", "qev/old/x", "qev/devices/gone/id/gone"}));
    // The entry "me" is moved to "local": its shared name ends up as
    // qev/devices/local/shared_data/shared_data/name/cloud-name, while its linked/true under
    // local_data is dropped and the stored false stays.
    Mirror({"qev/id/qev", "qev/plan/gold", "qev/devices/d1/id/d1", "qev/devices/d1/cloud_data/cloud_data/state/active",
            "qev/devices/me/shared_data/shared_data/name/cloud-name", "qev/devices/me/cloud_data/cloud_data/state/x",
            "qev/devices/me/apps/evil/v/1", "qev/devices/me/local_data/local_data/linked/true"});
    EXPECT_TRUE(Has("qev/plan/gold"));
    EXPECT_FALSE(Has("qev/old"));
    EXPECT_TRUE(Has("qev/local_data/keep/1")) << "the account's local_data survives";
    EXPECT_TRUE(Has("qev/devices/d1/cloud_data/cloud_data/state/active"));
    EXPECT_FALSE(Has("qev/devices/gone"));
    EXPECT_FALSE(Has("qev/devices/me")) << "the own cloud id is never a key";
    // The own device's shared name changes; its local name does not.
    EXPECT_TRUE(Has("qev/devices/local/shared_data/shared_data/name/cloud-name"));
    EXPECT_TRUE(Has(kL + "/name/host1"));
    EXPECT_TRUE(Has("qev/devices/local/cloud_data/cloud_data/state/x"));
    // Members other than shared, cloud and action data are not taken.
    EXPECT_FALSE(Has("qev/devices/local/apps/evil"));
    EXPECT_TRUE(Has(kL + "/linked/false"));

    // Listed without cloud data: the own cloud data goes. Not listed: stays.
    Apply(TreeOf({"qev/devices/local/apps_actions/a/id/a"}));
    Mirror({"qev/plan/gold", "qev/devices/d1/id/d1"});
    EXPECT_TRUE(Has("qev/devices/local/cloud_data/cloud_data/state/x"));
    EXPECT_TRUE(Has("qev/devices/local/apps_actions/a/id/a"));
    // This time "me" is listed without cloud data and d1 is missing from the list, so the own
    // cloud data, the stored actions and the whole of d1 are removed.
    Mirror({"qev/plan/gold", "qev/devices/me/shared_data/shared_data/name/n2"});
    EXPECT_FALSE(Has("qev/devices/local/cloud_data"));
    EXPECT_FALSE(Has("qev/devices/local/apps_actions"));
    EXPECT_FALSE(Has("qev/devices/d1")) << "a device the account no longer lists goes";
    EXPECT_TRUE(Has("qev/devices/local/id/local"));
}

TEST_F(AppDataComposerTest, AccountWithoutDevicesLeavesTheDevices)
{
    // No devices node at all differs from a list that lacks d1: here d1 stays, while the list
    // without it in the test above had it removed.
    Apply(TreeOf({"qev/devices/d1/id/d1"}));
    Mirror({"qev/plan/silver"});
    EXPECT_TRUE(Has("qev/devices/d1/id/d1"));
    EXPECT_TRUE(Has("qev/plan/silver"));
}

// A cloud document that keys some device "local" must not write this
// device's local data or applications.
TEST_F(AppDataComposerTest, ReceivedDeviceKeyedLocalIsIgnored)
{
    Apply(TreeOf({"qev/devices/local/apps/mine/v/1"}));
    Mirror({"qev/devices/local/local_data/local_data/linked/true", "qev/devices/local/apps/evil/v/1",
            "qev/devices/d1/id/d1"});
    EXPECT_TRUE(Has(kL + "/linked/false"));
    EXPECT_TRUE(Has("qev/devices/local/apps/mine/v/1"));
    EXPECT_FALSE(Has("qev/devices/local/apps/evil"));
    EXPECT_TRUE(Has("qev/devices/d1/id/d1"));
}

TEST_F(AppDataComposerTest, ResetPatchKeepsApplicationsAndTheDevicesNameAndType)
{
    Apply(TreeOf({kL + "/linked/true", kL + "/admin/true", kL + "/name/my-pc", kL + "/device_type/desktop",
                  kL + "/restartNeeded/true", "qev/devices/local/apps/a/v/1", "qev/devices/d1/id/d1",
                  "qev/plan/gold", "qev/devices/local/cloud_data/cloud_data/state/x"}));
    CQDataNode patch;
    ASSERT_EQ(composer.ComposeResetPatch(patch), rc::Ok);
    Apply(patch);
    CQDataTreeReader* reader = new CQDataTreeReader(&store);
    // Both start as true, so the false values below must have come from the reader.
    bool admin = true;
    bool linked = true;
    ASSERT_EQ(reader->GetLinkState(admin, linked), rc::Ok);
    reader->Release();
    EXPECT_FALSE(admin);
    EXPECT_FALSE(linked);
    EXPECT_TRUE(Has("qev/devices/local/apps/a/v/1"));
    EXPECT_TRUE(Has(kL + "/name/my-pc"));
    EXPECT_TRUE(Has(kL + "/device_type/desktop"));
    // This test writes my-pc to local_data alone: the patch carries name and type over to
    // shared_data.
    EXPECT_TRUE(Has("qev/devices/local/shared_data/shared_data/name/my-pc"));
    EXPECT_TRUE(Has("qev/devices/local/shared_data/shared_data/device_type/desktop"));
    EXPECT_FALSE(Has(kL + "/restartNeeded"));
    EXPECT_FALSE(Has("qev/devices/d1"));
    EXPECT_FALSE(Has("qev/plan"));
    EXPECT_FALSE(Has("qev/devices/local/cloud_data"));
}

TEST_F(AppDataComposerTest, RemoveOtherDevicesRemovesThemOnly)
{
    Apply(TreeOf({"qev/devices/d1/id/d1", "qev/devices/d2/id/d2"}));
    CQDataNode patch;
    ASSERT_EQ(composer.ComposeRemoveOtherDevices(patch), rc::Ok);
    // A removal is one line without children, marked 1, while the nodes on the way to it and the
    // kept local device carry 2.
    EXPECT_EQ(Flatten(patch), (std::vector<std::string>{"qev 2 1", "qev/devices 2 1", "qev/devices/d1 1 1",
                                                        "qev/devices/d2 1 1", "qev/devices/local 2 1",
                                                        "qev/devices/local/id 2 1", "qev/devices/local/id/local 2 1",
                                                        "qev/id 2 1", "qev/id/qev 2 1"}));
    Apply(patch);
    EXPECT_FALSE(Has("qev/devices/d1"));
    EXPECT_TRUE(Has(kL + "/name/host1"));
}

TEST(CQAppDataComposer, NeedsStoreAndOperations)
{
    CQDocStore store;
    // The second argument is null in the fixture's working composer too, so the missing operations
    // cause this failure and the missing store the one below.
    EXPECT_EQ(CQAppDataComposer(&store, nullptr, nullptr).ConstructionStatus(), rc::BadArgument);
    TestOperationsFactory factory;
    CQStorageOperations ops(&store, nullptr, nullptr, &factory);
    EXPECT_EQ(CQAppDataComposer(nullptr, nullptr, &ops).ConstructionStatus(), rc::BadArgument);
}

} // namespace
