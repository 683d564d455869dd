// An endpoint that refuses everything: for tests that need one to exist
// but never send through it.
#pragma once

#include "base/core/OrnInterface.h"
#include "messaging/IQHostMessageEndpoint.h"

#include <cstdint>

// Each method returns rc::NotImplemented at once without looking at its arguments or keeping any
// state, so calls may come in any order. The subscribing methods leave their IQSubscription** out
// parameter unwritten, so a caller has to initialise that pointer itself and check the code before
// using it.
class FakeEndpoint final : public OrnRefCounted<IQHostMessageEndpoint> {
public:
    OrnCode Connect(std::uint32_t, const GUID&, std::uint32_t) override { return rc::NotImplemented; }
    OrnCode SendNotification(IQHostMessage&, const GUID*) override { return rc::NotImplemented; }
    OrnCode SendRequest(IQHostMessage&, const GUID*, ornmsg::IOrnMsgAbort*) override
    {
        return rc::NotImplemented;
    }
    OrnCode SubscribeNotification(std::uint32_t, IQHostNotificationListener*, IQSubscription**) override
    {
        return rc::NotImplemented;
    }
    OrnCode RegisterRequestHandler(std::uint32_t, IQHostRequestHandler*, IQSubscription**) override
    {
        return rc::NotImplemented;
    }
    OrnCode SubscribeChannelEvents(IQChannelEventListener*, IQSubscription**) override
    {
        return rc::NotImplemented;
    }
};
