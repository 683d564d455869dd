/*
 * Makes components through the main-service factory and uses them over fakes, to show that they
 * come out wired and working. The parts are chained: proxies are made over the endpoint, and their
 * interfaces feed the registry and the hub. Reference counts taken before and after show who holds
 * the endpoint and that it is let go. The other tests leave out needed parts and expect the
 * failure code together with an out pointer that keeps its old value.
 */
#include "plugin/CQMainServiceFactory.h"

#include "base/components/CQComponentLoader.h"
#include "messaging/IQHostMessageEndpoint.h"
#include "tests/plugin/FakeEndpoint.h"

#include <gtest/gtest.h>

#include "tests/messaging/FakeHostState.h"

#include <cstdint>

namespace {

// Counts wakes alone. It lives on the test's stack and is not reference counted, so the
// subscription has to end before it goes out of scope.
class CountingActionHandler final : public IQHubActionHandler {
public:
    OrnCode OnInstallerMessage(OrnStringRefBase<char16_t>) override { return rc::Ok; }
    OrnCode OnWake() override
    {
        ++wakes;
        return rc::Ok;
    }
    OrnCode OnNotify() override { return rc::Ok; }
    int wakes = 0;
};

// The components that exist in this build come out of the factory as the
// real ones: the proxies hold the endpoint while they live, the registry
// keeps names, the hub wakes its subscribed action handler.
TEST(CQMainServiceFactory, BuiltComponentsComeOutWorkingAndAreReleasedWithTheirViews)
{
    CQMainServiceFactory factory;
    auto* endpoint = new FakeEndpoint();

    IQHostPeerProxyComponent* peer = nullptr;
    ASSERT_EQ(factory.CreateHostPeerProxy(&peer, endpoint, nullptr), rc::Ok);
    IQHostBroadcastProxyComponent* broadcast = nullptr;
    ASSERT_EQ(factory.CreateHostBroadcastProxy(&broadcast, endpoint, nullptr), rc::Ok);
    // The test's own reference plus one for each of the two proxies.
    EXPECT_EQ(endpoint->RefCountForTesting(), 3u);

    IQNamedObjectRegistryComponent* names = nullptr;
    ASSERT_EQ(factory.CreateNamedObjectRegistry(&names, peer->GetServiceInterface(), nullptr), rc::Ok);
    const OrnConnectionId id{1, 2, 3};
    EXPECT_EQ(names->GetServiceInterface()->Register(u"ui", &id), rc::Ok);
    EXPECT_EQ(names->GetServiceInterface()->Unregister(u"ui"), rc::Ok);
    // The second attempt shows that the first one really removed the name and did not merely
    // report Ok.
    EXPECT_EQ(names->GetServiceInterface()->Unregister(u"ui"), rc::NameNotFound);

    IQMessageHubComponent* hub = nullptr;
    ASSERT_EQ(factory.CreateMessageHub(&hub, broadcast->GetServiceInterface(), nullptr), rc::Ok);
    CountingActionHandler handler;
    IQSubscription* subscription = nullptr;
    // A missing handler is refused, and the same variable is then used for the valid subscription.
    EXPECT_EQ(hub->SubscribeActionHandler(nullptr, &subscription), rc::BadArgument);
    ASSERT_EQ(hub->SubscribeActionHandler(&handler, &subscription), rc::Ok);
    ASSERT_NE(subscription, nullptr);
    EXPECT_EQ(hub->GetServiceInterface()->WakeActionHandlers(), rc::Ok);
    // Read straight after the call: the hub wakes the handler before WakeActionHandlers returns.
    EXPECT_EQ(handler.wakes, 1);

    // Users go before what they use: the subscription before its hub, and the registry and the hub
    // before the proxies whose interfaces they were given.
    subscription->Release();
    hub->Release();
    names->Release();
    broadcast->Release();
    peer->Release();
    // Both proxies have dropped their references, so 3 is back to 1 and the Release below is the
    // last.
    EXPECT_EQ(endpoint->RefCountForTesting(), 1u);
    endpoint->Release();
}

TEST(CQMainServiceFactory, AHubWithoutSenderFailsAndLeavesTheOutPointer)
{
    CQMainServiceFactory factory;
    // Its address serves as a recognisable out value that is compared but never dereferenced.
    std::uint64_t sentinel = 0;
    auto* untouched = reinterpret_cast<IQMessageHubComponent*>(&sentinel);
    IQMessageHubComponent* hub = untouched;
    EXPECT_EQ(factory.CreateMessageHub(&hub, nullptr, nullptr), rc::BadArgument);
    EXPECT_EQ(hub, untouched);
}

// Between Start and Stop the forwarder listens to the host's on/off service
// and writes its state into the storage it was given.
TEST(CQMainServiceFactory, TheStateForwarderComesOutWorking)
{
    CQMainServiceFactory factory;
    auto* service = new FakeStateService();
    // The state is set before the forwarder exists, so the entry in the storage comes from Start
    // picking up the current state and not from a later change.
    service->Set(1);
    auto* host = new FakeHostContext(service);
    RecordingDataStorage storage;

    IQHostServiceStateForwarderComponent* forwarder = nullptr;
    ASSERT_EQ(factory.CreateHostServiceStateForwarder(&forwarder, host, &storage, nullptr), rc::Ok);
    EXPECT_EQ(forwarder->Start(), rc::Ok);
    EXPECT_TRUE(service->HasListener());
    // Exactly one entry: state 1 is written as "online" once, by the time Start has returned.
    EXPECT_EQ(storage.States(), std::vector<std::u16string>{u"online"});
    EXPECT_EQ(forwarder->Stop(), rc::Ok);
    // Stop has to remove the listener itself. The forwarder is still alive here, so its
    // destruction cannot be what did it.
    EXPECT_FALSE(service->HasListener());
    forwarder->Release();

    // Its construction status comes back and nothing is handed out.
    struct Row {
        const char* what;
        IQHostContext* host;
        IQDataStorage* storage;
        OrnCode expected;
    };
    auto* hostWithoutService = new FakeHostContext(nullptr);
    // The first two rows lack a part and give BadArgument. In the third both parts are there but
    // the host has no such service, which gives NotImplemented.
    const Row rows[] = {{"no host context", nullptr, &storage, rc::BadArgument},
                        {"no data storage", host, nullptr, rc::BadArgument},
                        {"host without the service", hostWithoutService, &storage, rc::NotImplemented}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::uint64_t sentinel = 0;
        auto* const untouched = reinterpret_cast<IQHostServiceStateForwarderComponent*>(&sentinel);
        // Set anew for each row, so one row's outcome cannot hide another's.
        IQHostServiceStateForwarderComponent* out = untouched;
        EXPECT_EQ(factory.CreateHostServiceStateForwarder(&out, row.host, row.storage, nullptr),
                  row.expected);
        EXPECT_EQ(out, untouched);
    }
    // The forwarder and the refused attempts have left no reference behind. The count is 1 even
    // though the host is still alive.
    EXPECT_EQ(service->RefCountForTesting(), 1u);
    hostWithoutService->Release();
    host->Release();
    service->Release();
}

// The operation is called with an out pointer that holds a sentinel.
template <class T, class Call>
void ExpectNothingMade(const char* component, Call call, OrnCode expected = rc::NotImplemented)
{
    SCOPED_TRACE(component);
    // The sentinel lies on this stack frame, so its address cannot match a component the call
    // might have made.
    std::uint64_t sentinel = 0;
    T* const untouched = reinterpret_cast<T*>(&sentinel);
    T* out = untouched;
    EXPECT_EQ(call(&out), expected);
    EXPECT_EQ(out, untouched);
}

TEST(CQMainServiceFactory, CampaignEngineWithoutDependenciesMakesNothing)
{
    CQMainServiceFactory f;
    const CQCampaignEngineDeps engineDeps{};
    // The record and its parts are checked separately: here the record exists but is empty, while
    // the next call passes none at all. Both must be refused before anything is built.
    ExpectNothingMade<IQCampaignEngineComponent>(
        "no dependencies", [&](auto** out) { return f.CreateCampaignEngine(out, &engineDeps); }, rc::BadArgument);
    ExpectNothingMade<IQCampaignEngineComponent>(
        "no record", [&](auto** out) { return f.CreateCampaignEngine(out, nullptr); }, rc::BadArgument);
}

// The cloud link is built: a record with missing parts is refused and
// nothing is handed out.
TEST(CQMainServiceFactory, CloudComponentWithMissingDependenciesIsRefused)
{
    CQMainServiceFactory f;
    const CQCloudComponentDeps cloudDeps{};
    std::uint64_t sentinel = 0;
    IQCloudComponent* const untouched = reinterpret_cast<IQCloudComponent*>(&sentinel);
    IQCloudComponent* out = untouched;
    // The record pointer is valid, so the refusal comes from the parts missing inside it.
    EXPECT_EQ(f.CreateCloudComponent(&out, &cloudDeps, nullptr), rc::BadArgument);
    EXPECT_EQ(out, untouched);
}

} // namespace
