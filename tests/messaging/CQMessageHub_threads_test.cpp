#include "messaging/CQMessageHub.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/messaging/FakeBroadcastProxy.h"

namespace {

// A trigger that hands work to another thread which posts through the hub
// and waits for it: the hub must not hold its lock while it calls triggers.
struct PostingTrigger final : IQAppActionsTrigger {
    OrnCode TriggerAppActions(OrnStringRefBase<char16_t>) override
    {
        std::thread worker([this] { result = hub->Post({u"peer", 4}, {u"ping", 4}); });
        worker.join();
        return rc::Ok;
    }
    CQMessageHub* hub = nullptr;
    OrnCode result = rc::BadData;
};

TEST(CQMessageHubThreads, TriggerMaySendThroughTheHubFromAnotherThread)
{
    FakeBroadcastProxy sender;
    CQMessageHub* hub = nullptr;
    ASSERT_EQ(CQMessageHub::Create(&sender, nullptr, &hub), rc::Ok);
    PostingTrigger trigger;
    trigger.hub = hub;
    IQSubscription* handle = nullptr;
    ASSERT_EQ(hub->SubscribeActionsTrigger(&trigger, &handle), rc::Ok);
    const GUID connection{7, 0, 0, {}};
    ASSERT_EQ(hub->Register({u"peer", 4}, &connection), rc::Ok);
    EXPECT_EQ(trigger.result, rc::Ok);
    ASSERT_EQ(sender.calls.size(), 1u);
    EXPECT_EQ(sender.calls[0].text, u"ping");
    handle->Release();
    hub->Release();
}

} // namespace
