#include "cloud/CQCloudComponent.h"

#include "tests/cloud/ComponentTestBed.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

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

// The component with every real part the module builds over the test
// cloud: it comes up, takes a log-in through its synchronisation, and stops
// and goes cleanly.
TEST_F(CloudComponentTest, RealPartsStartLogInAndStop)
{
    CQCloudComponent* const component = MakeRealComponent();
    ASSERT_NE(component, nullptr);
    ASSERT_EQ(component->Start(), rc::Ok);
    Backend().Push({0});
    EXPECT_EQ(component->GetServiceInterface()->Login(u"ann", u"pw"), rc::Ok);
    const Strings routes = Routes();
    EXPECT_NE(std::find(routes.begin(), routes.end(), "CreateQev"), routes.end());
    EXPECT_EQ(Stored(u"CCQevId"), u"acct-1");
    EXPECT_EQ(component->Stop(), rc::Ok);
    component->Release();
}

// Stop with a cloud call in flight whose reply would come after 20 s: the
// call is cancelled before any part waits for it, so Stop ends within 1 s,
// whatever the call is.
TEST_F(CloudComponentTest, StopEndsWithinASecondWithACloudCallInFlight)
{
    for (const InFlightCall& c : InFlightCalls()) {
        SCOPED_TRACE(c.name);
        const std::chrono::milliseconds took = StopWithCallInFlight(c);
        EXPECT_LT(took, std::chrono::seconds(1)) << took.count() << " ms";
    }
}

} // namespace
