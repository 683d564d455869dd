#include "campaigns/CQCampaignDataWatcher.h"

#include "tests/campaigns/CampaignTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace camptest;

const std::string kLocal = "qev/devices/local/local_data/local_data";
const std::string kLicence = "/components/components/license/license/static_data/static_data/";

class CampaignDataWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(watcher.ConstructionStatus(), rc::Ok);
        ASSERT_EQ(watcher.SubscribeAll(), rc::Ok);
        ASSERT_EQ(storage.notifier.Start(), rc::Ok);
    }
    void TearDown() override { storage.notifier.Stop(); }

    TestDataStorage storage;
    CountingListener owner;
    CQCampaignDataWatcher watcher{&storage.notifier, &owner, nullptr};
};

// Each watched fact, the administrator flag among them, reaches the owner.
TEST_F(CampaignDataWatcherTest, EveryWatchedFactTellsTheOwner)
{
    const std::vector<std::string> changes = {
        kLocal + "/linked/true",
        kLocal + "/admin/true",
        "qev/devices/local/apps/installer/components/components/setup/setup/static_data/static_data/state/3",
        "qev/devices/local/apps/abc/id/abc",
        "qev/devices/d2/id/d2",
        "qev/devices/d2/cloud_data/cloud_data/state/active",
        "qev/devices/local/apps/abc" + kLicence + "licType/trial",
        "qev/devices/local/apps/abc" + kLicence + "daysToExpire/5",
    };
    int expected = 0;
    for (const std::string& change : changes) {
        SCOPED_TRACE(change);
        storage.Set({change});
        ++expected;
        EXPECT_TRUE(owner.WaitFor(expected));
        expected = owner.Calls();
    }
}

TEST(CampaignDataWatcher, NeedsANotifierAndAnOwner)
{
    TestDataStorage storage;
    CountingListener owner;
    EXPECT_EQ(CQCampaignDataWatcher(nullptr, &owner, nullptr).ConstructionStatus(), rc::BadArgument);
    EXPECT_EQ(CQCampaignDataWatcher(&storage.notifier, nullptr, nullptr).ConstructionStatus(), rc::BadArgument);
    CQCampaignDataWatcher watcher(&storage.notifier, &owner, nullptr);
    EXPECT_EQ(watcher.Unsubscribe(), rc::Ok);
}

} // namespace
