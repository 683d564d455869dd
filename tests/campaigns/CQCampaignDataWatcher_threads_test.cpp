/*
 * Checks the campaign data watcher against a running notifier: a change set in the test storage is
 * delivered to the subscribed watcher, which tells its owner, a listener that counts calls. The
 * fixture subscribes before the notifier starts and stops the notifier at the end. Deliveries
 * finish on their own time, so the tests wait for a count with a time limit instead of reading it
 * straight after the change.
 */
#include "campaigns/CQCampaignDataWatcher.h"

#include "tests/campaigns/CampaignTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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
    void TearDown() override { EXPECT_EQ(storage.notifier.Stop(), rc::Ok); }

    TestDataStorage storage;
    CountingListener owner;
    // Declared last so that it is destroyed first, while the notifier and the owner whose pointers
    // it was given still exist.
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
        // One change may lead to more than one call, so the next round counts on from the calls
        // really seen, not from the number of changes.
        expected = owner.Calls();
    }
}

// Counts the notifier's finished deliveries.
class DeliveryCounter final : public IQChangeBatchHook {
public:
    void OnBatchBegin() override {}
    void OnBatchEnd() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_ends;
        m_changed.notify_all();
    }
    int Ends()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ends;
    }
    bool WaitBeyond(int ends)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate is checked under the lock before waiting, so a delivery that ended earlier
        // is not missed; false means 20 seconds passed without one.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_ends > ends; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_ends = 0;
};

// Stopped and started again twice, as the engine does: while stopped no
// change reaches the owner, and after the restarts one change is told once.
TEST_F(CampaignDataWatcherTest, UnsubscribedTellsNothingAndRestartsTellOnce)
{
    DeliveryCounter deliveries;
    ASSERT_EQ(storage.notifier.SetBatchHook(&deliveries), rc::Ok);
    int serial = 0;
    // One change of the linked flag, back once every call for it is done.
    const auto changeAndSettle = [&] {
        // Read before the change is set: taken later, the count could already include this
        // delivery and the wait would run out.
        const int before = deliveries.Ends();
        // The serial gives a new value each time (v1, v2, ...), so no call repeats a path already
        // stored.
        storage.Set({kLocal + "/linked/v" + std::to_string(++serial)});
        ASSERT_TRUE(deliveries.WaitBeyond(before));
    };

    ASSERT_EQ(watcher.Unsubscribe(), rc::Ok);
    changeAndSettle();
    EXPECT_EQ(owner.Calls(), 0);

    ASSERT_EQ(watcher.SubscribeAll(), rc::Ok);
    ASSERT_EQ(watcher.Unsubscribe(), rc::Ok);
    changeAndSettle();
    EXPECT_EQ(owner.Calls(), 0);

    ASSERT_EQ(watcher.SubscribeAll(), rc::Ok);
    changeAndSettle();
    EXPECT_EQ(owner.Calls(), 1);
    changeAndSettle();
    EXPECT_EQ(owner.Calls(), 2);
    // The hook is a local object, so the notifier is stopped and lets go of it before the test
    // returns; TearDown then stops it again and still expects Ok.
    EXPECT_EQ(storage.notifier.Stop(), rc::Ok);
    ASSERT_EQ(storage.notifier.SetBatchHook(nullptr), rc::Ok);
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
