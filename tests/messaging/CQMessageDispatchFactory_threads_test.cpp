/*
 * Opens a real channel through a test broker and checks which addresses a routing client made by
 * the factory accepts for handlers and for calls.
 */
#include "messaging/CQMessageDispatchFactory.h"

#include <gtest/gtest.h>

#include "base/core/OrnInterface.h"
#include "messaging/HostMessageIds.h"
#include "tests/messaging/BrokerTestBed.h"

namespace {

struct NoHandler final : IQRequestHandler {
    void Handle(std::uint32_t, const GUID*, const ornmsg::ConstBytes*, std::uint32_t*, ByteVector*) override
    {
    }
};

// The routing client always gets the module's own client id: that address is
// refused for handlers and calls, its neighbours are not.
TEST(CQMessageDispatchFactory, RoutingClientGetsTheOwnClientId)
{
    BrokerTestBed bed;
    ASSERT_EQ(bed.started, 0);
    // Locals are destroyed in reverse order, so the client goes before the channel, the channel
    // before the dispatcher, and the broker's test bed last.
    OrnPtr<ornmsg::IOrnMsgDispatcher> dispatcher;
    ASSERT_EQ(bed.loader->CreateObject({u"Framework", u"1", u"ornmsgdispa", &ornmsg::kIidOrnMsgDispatcher},
                                       reinterpret_cast<void**>(dispatcher.Put())),
              rc::Ok);
    OrnPtr<ornmsg::IOrnMsgChannel> channel;
    ASSERT_EQ(dispatcher->OpenChannel(channel.Put(), u"Qev", 3, 300, nullptr, 1), 0);

    CQMessageDispatchFactory* factory = GetMessageDispatchFactory();
    ASSERT_NE(factory, nullptr);
    // Repeated calls return the same factory, which the test therefore uses through a plain
    // pointer and does not release.
    EXPECT_EQ(factory, GetMessageDispatchFactory());
    OrnPtr<IQRequestRoutingClient> client;
    ASSERT_EQ(factory->CreateRoutingClient(client.Put(), channel.Get(), nullptr), rc::Ok);

    NoHandler handler;
    for (const std::uint32_t address : {kQevOwnClientId - 1, kQevOwnClientId, kQevOwnClientId + 1}) {
        SCOPED_TRACE(address);
        const OrnCode expected = address == kQevOwnClientId ? rc::BadArgument : rc::Ok;
        // Declared inside the loop so that each registration is released at the end of its round,
        // while the handler it was given still exists.
        OrnPtr<IOrnRefCounted> registration;
        EXPECT_EQ(client->RegisterRequestHandler(address, &handler, registration.Put(), 0xFFFFFFFFu, nullptr),
                  expected);
        OrnPtr<IQMessageCall> call;
        EXPECT_EQ(client->CreateCall(call.Put(), address), expected);
    }
}

} // namespace
