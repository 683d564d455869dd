#include "cloud/CQCloudComponent.h"

#include "tests/cloud/ComponentTestBed.h"

#include <gtest/gtest.h>

namespace {

// The campaign engine hears "entitlement_change" through the core's
// account-service client.
TEST_F(CloudComponentTest, EntitlementEventsReachTheCampaignEngine)
{
    MakeComponent();
    ASSERT_EQ(m_component->Start(), rc::Ok);
    EnterLoginState(1);
    std::unique_lock<std::mutex> guard(m_events.lock);
    ASSERT_TRUE(m_events.done.wait_for(guard, std::chrono::seconds(10), [&] { return !m_events.events.empty(); }));
    EXPECT_EQ(m_events.events[0], u"entitlement_change");
    guard.unlock();
    EXPECT_EQ(m_component->Stop(), rc::Ok);
}

} // namespace
