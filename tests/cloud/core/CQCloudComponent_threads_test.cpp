#include "cloud/core/CQCloudComponent.h"

#include "platform/framework/base/OrnBaseAccountRecord.h"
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

// A log-in that waits at an account server which took its request and never
// answers, when the component stops: the stop cancels that exchange too, so
// the log-in's call ends (and with it the host's delivery that the host's
// stop waits for) within the bound, not at the log-in's 30 s time-out. The
// cancelled log-in is no failed one: the log-in saved before it stays,
// nothing goes to the server after it, and the process's next component
// logs in as before.
TEST_F(CloudComponentTest, StopCancelsALogInWaitingAtTheAccountServerAndKeepsTheSavedLogIn)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::chrono::milliseconds kStopBound{5000};
#else
    constexpr std::chrono::milliseconds kStopBound{1000};
#endif
    SilentServer server;
    ASSERT_TRUE(server.Start());
    const std::chrono::milliseconds took = StopWithLogInAtTheAccountServer(server);
    EXPECT_LT(took, kStopBound) << took.count() << " ms";

    std::uint32_t state = 99;
    std::u16string secret;
    OrnBaseAccountRecord::Load(state, secret);
    EXPECT_EQ(state, ornbase::kLoginStateLoggedIn) << "the saved log-in was erased";
    EXPECT_EQ(secret, u"cred-1");
    EXPECT_EQ(m_account->State(), ornbase::kLoginStateLoggedIn);
    EXPECT_EQ(Stored(u"CCQevId"), u"acct-1") << "the link went with the cancelled log-in";
    EXPECT_FALSE(server.WaitForConnection(std::chrono::milliseconds(0))) << "a sign-out after the stop";
    EXPECT_EQ(Backend().Calls(), (Strings{"signin:ann"}));

    // The stop cancelled its own component's calls, not the account's.
    CQCloudComponent* const component = MakeRealComponent();
    ASSERT_NE(component, nullptr);
    ASSERT_EQ(component->Start(), rc::Ok);
    Backend().Push({0, u"cred-2"});
    EXPECT_EQ(component->GetServiceInterface()->Login(u"ann", u"pw"), rc::Ok);
    EXPECT_EQ(component->Stop(), rc::Ok);
    component->Release();
    OrnBaseAccountRecord::Load(state, secret);
    EXPECT_EQ(state, ornbase::kLoginStateLoggedIn);
    EXPECT_EQ(secret, u"cred-2");
}

} // namespace
